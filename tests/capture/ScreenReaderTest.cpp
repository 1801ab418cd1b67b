// Reading the screen through shared memory with the X server and without it gives the same
// pixels: each read against an X server of its own, one offering MIT-SHM and one started without.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CaptureSupport.h"
#include "TargetPattern.h"
#include "TestSupport.h"
#include "platform/marrowet/ScreenReader.h"
#include "platform/marrowet/X11Display.h"

using namespace capture_test;

namespace {

wxImage Read(marrowet::ScreenReader& reader, const wxRect& r) {
  wxImage out(r.width, r.height, false);
  if (!reader.Read(r.x, r.y, r.width, r.height, out.GetData())) return wxImage();
  return out;
}

}  // namespace

TEST(ScreenReader, SharedMemoryOnAndOffGiveTheSamePixels) {
  struct Case {
    const char* what;
    std::vector<std::string> serverArgs;
    bool shared;
  } cases[] = {
      {"server offering MIT-SHM", {}, true},
      {"server without MIT-SHM", {"-extension", "MIT-SHM"}, false},
  };
  // The target's window and child, then areas whose widths are no multiple of four pixels.
  const wxRect window(30, 20, 320, 240);
  const wxRect child(30 + 200, 20 + 150, 100, 80);
  const wxRect odd(30 + 3, 20 + 5, 317, 7);
  const wxRect narrow(30 + 1, 20 + 1, 3, 2);
  for (const Case& c : cases) {
    PrivateXServer server(c.serverArgs);
    ASSERT_TRUE(server.ok()) << c.what;
    std::unique_ptr<Target> target;
    {
      testing_support::ScopedEnv display("DISPLAY", server.name());
      target = std::make_unique<Target>(std::vector<std::string>{"--override", "30", "20", "320",
                                                                 "240", "200", "150", "100", "80"});
    }
    ASSERT_TRUE(target->ok()) << c.what;
    XConnection connection(server.name());
    ASSERT_TRUE(connection.get()) << c.what;
    EXPECT_EQ(connection.HasExtension("MIT-SHM"), c.shared) << c.what;
    marrowet::ScreenReader reader(connection.get());

    wxImage expected = Pattern(wxRect(0, 0, 320, 240));
    expected.SetRGB(wxRect(200, 150, 100, 80), 0x20, 0x80, 0xff);
    EXPECT_EQ(FirstDifference(Read(reader, window), expected), "") << c.what;
    EXPECT_EQ(reader.SharedMemory(), c.shared) << c.what;
    // Later reads reuse what the first set up.
    EXPECT_EQ(FirstDifference(Read(reader, child), Solid(100, 80, capture_target::kChildRgb)), "")
        << c.what;
    EXPECT_EQ(FirstDifference(Read(reader, odd), Pattern(wxRect(3, 5, 317, 7))), "") << c.what;
    EXPECT_EQ(FirstDifference(Read(reader, narrow), Pattern(wxRect(1, 1, 3, 2))), "") << c.what;
    // The whole screen, the largest read there is.
    const wxImage screen = Read(reader, wxRect(0, 0, 1024, 768));
    ASSERT_TRUE(screen.IsOk()) << c.what;
    EXPECT_EQ(FirstDifference(screen.GetSubImage(window), expected), "") << c.what;
    EXPECT_EQ(reader.SharedMemory(), c.shared) << c.what;
  }
}

TEST(ScreenReader, ProgramReadsThroughSharedMemoryWhenTheServerOffersIt) {
  // The capture tests run once more against a server without MIT-SHM: the program's reader must
  // then fall back, and use shared memory otherwise.
  ASSERT_NE(marrowet::ProgramDisplay(), nullptr);
  const bool offered = XConnection().HasExtension("MIT-SHM");
  marrowet::ScreenReader* reader = marrowet::ProgramScreenReader();
  ASSERT_NE(reader, nullptr);
  unsigned char pixel[3];
  ASSERT_TRUE(reader->Read(0, 0, 1, 1, pixel));
  EXPECT_EQ(reader->SharedMemory(), offered);
}
