/*
 * Reads section RECEIVER of the settings file into ReceiverSettings and parses its ALLOWED list.
 * Values are trimmed of blanks and tabs, and relative paths are taken from the settings file's
 * folder. A bad ALLOWED list does not stop the reading: its reason is kept in allowedProblem
 * rather than returned.
 */
#include "vantrel/receiver/ReceiverSettings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/sys/IniFile.h"

namespace vantrel {

namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A path from the settings: a relative one is taken from the settings file's folder.
std::string SettingPath(const std::string& value) {
  // An empty value stays empty, so an unset TLS or hold setting is not turned into the settings
  // folder.
  if (value.empty() || value.front() == '/') return value;
  return (std::filesystem::path(sys::GetProfileName()).parent_path() / value).string();
}

}  // namespace

bool ParseAllowed(const std::string& text, std::vector<AllowedDevice>& devices, std::string& why) {
  devices.clear();
  std::size_t start = 0;
  // The <= test, with start set to size()+1 after the last entry, lets the text after the final
  // comma be read exactly once; "A@h1,,B@h2" reads A@h1, skips the empty middle entry, then reads
  // B@h2.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string entry =
        Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    // The last '@' splits the entry, so "X@Y@host" gives the title "X@Y" and the host "host".
    const std::size_t at = entry.rfind('@');
    AllowedDevice device;
    if (at != std::string::npos) {
      device.aeTitle = Trimmed(entry.substr(0, at));
      device.host = Trimmed(entry.substr(at + 1));
    }
    // One bad entry empties the whole list, so the caller never gets a partial set of devices.
    if (device.aeTitle.empty() || device.host.empty() || device.aeTitle.size() > 16) {
      why = "ALLOWED の \"" + entry + "\" は AEタイトル@ホスト の形ではありません。";
      devices.clear();
      return false;
    }
    devices.push_back(device);
  }
  if (devices.empty()) {
    why = "[RECEIVER] の ALLOWED に受け付ける装置 (AEタイトル@ホスト) がありません。";
    return false;
  }
  return true;
}

ReceiverSettings ReadReceiverSettings(const ImportSettings& import) {
  ReceiverSettings settings;
  // An empty or blank AE_TITLE keeps the default title.
  const std::string title = Trimmed(sys::GetProfileString(kReceiverSection, "AE_TITLE", ""));
  if (!title.empty()) settings.aeTitle = title;
  const unsigned int port = sys::GetProfileInt(kReceiverSection, "PORT", settings.port);
  // A key of 0 or one above 65535 becomes port 0, while an absent key keeps 104.
  settings.port = port > 0 && port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
  ParseAllowed(sys::GetProfileString(kReceiverSection, "ALLOWED", ""), settings.allowed,
               settings.allowedProblem);
  settings.holdFolder =
      SettingPath(Trimmed(sys::GetProfileString(kReceiverSection, "HOLD_FOLDER", "")));
  // With no HOLD_FOLDER set, the folder "hold" goes beside the IMAGE_STORE root: a root of
  // /data/images gives /data/hold. If several such roots are listed, the last non-empty one wins.
  if (settings.holdFolder.empty()) {
    for (const CQuindle::StoreRoot& root : import.storeRoots) {
      if (std::string(root.key) == "IMAGE_STORE" && !root.folder.empty()) {
        settings.holdFolder = (std::filesystem::path(root.folder).parent_path() / "hold").string();
      }
    }
  }
  settings.tlsCertificate =
      SettingPath(sys::GetProfileString(kReceiverSection, "TLS_CERTIFICATE", ""));
  settings.tlsKey = SettingPath(sys::GetProfileString(kReceiverSection, "TLS_KEY", ""));
  settings.tlsTrusted = SettingPath(sys::GetProfileString(kReceiverSection, "TLS_CA", ""));
  return settings;
}

}  // namespace vantrel
