// The "ALLOWED" list and the device check, apart from the network.
#include <gtest/gtest.h>

#include "vantrel/app/CommandLine.h"
#include "vantrel/receiver/DeviceCheck.h"
#include "vantrel/receiver/ReceiverSettings.h"

namespace {

using vantrel::AllowedDevice;

TEST(AllowedList, EntriesAreSplitAndBadOnesNamed) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t devices;
  } cases[] = {
      {"PANO@192.168.1.20,CBCT@cbct.local", true, 2},
      {" PANO @ 192.168.1.20 , ", true, 1},
      {"", false, 0},
      {"PANO", false, 0},
      {"@host", false, 0},
      {"PANO@", false, 0},
      {"A_TITLE_LONGER_THAN_16@host", false, 0},
  };
  for (const Case& c : cases) {
    std::vector<AllowedDevice> devices;
    std::string why;
    EXPECT_EQ(vantrel::ParseAllowed(c.text, devices, why), c.ok) << c.text;
    EXPECT_EQ(devices.size(), c.devices) << c.text;
    // A reason must be given exactly when the list is refused, so a rejected entry never goes
    // unexplained.
    EXPECT_EQ(why.empty(), c.ok) << c.text;
  }
}

TEST(AllowedList, TitleAndAddressMustMatchTheSameEntry) {
  const std::vector<AllowedDevice> allowed = {
      {"PANO", "127.0.0.1"}, {"CBCT", "localhost"}, {"SENSOR", "192.0.2.7"}};
  struct Case {
    const char* title;
    const char* peer;
    bool allowed;
  } cases[] = {
      {"PANO", "127.0.0.1", true},
      {"PANO", "::ffff:127.0.0.1", true},  // IPv4 mapped into IPv6
      {"CBCT", "127.0.0.1", true},         // a host name, resolved
      {"SENSOR", "127.0.0.1", false},      // a known title from another host
      {"OTHER", "127.0.0.1", false},
      {"pano", "127.0.0.1", false},  // AE titles compare exactly
      {"PANO", "not an address", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vantrel::IsAllowedDevice(allowed, c.title, c.peer), c.allowed)
        << c.title << "@" << c.peer;
  }
}

// The only option --receive takes is --verbose, in either order; any other option or a second
// --receive gives no value and a reason. A lone --verbose is refused too. The mode in failing
// cases is never checked, because the loop skips them before comparing.
TEST(ReceiveOption, GoesAloneOrWithVerbose) {
  using Mode = vantrel::CommandLine::Mode;
  struct Case {
    std::vector<std::string> args;
    bool ok;
    Mode mode;
    bool verbose;
  } cases[] = {
      {{"--receive"}, true, Mode::kReceive, false},
      {{"--receive", "--verbose"}, true, Mode::kReceive, true},
      {{"--verbose", "--receive"}, true, Mode::kReceive, true},
      {{"--receive", "--subdir"}, false, Mode::kReceive, false},
      {{"--receive", "--match", "3"}, false, Mode::kReceive, false},
      {{"--receive", "--import", "x"}, false, Mode::kReceive, false},
      {{"--import", "x", "--receive"}, false, Mode::kReceive, false},
      {{"--receive", "--receive"}, false, Mode::kReceive, false},
      {{"--import", "x", "--verbose"}, true, Mode::kImport, true},
      {{"--verbose"}, false, Mode::kDialog, false},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto line = vantrel::ParseCommandLine(c.args, why);
    std::string joined;
    // The joined arguments only label a failed expectation.
    for (const std::string& arg : c.args) joined += arg + " ";
    // ASSERT leaves the whole test on a mismatch, so line is never dereferenced when it holds no
    // value.
    ASSERT_EQ(line.has_value(), c.ok) << joined;
    EXPECT_EQ(why.empty(), c.ok) << joined;
    if (!line) continue;
    EXPECT_EQ(line->mode, c.mode) << joined;
    EXPECT_EQ(line->verbose, c.verbose) << joined;
  }
}

}  // namespace
