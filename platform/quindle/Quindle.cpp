#include "platform/quindle/Quindle.h"

#include <unistd.h>

#include <string_view>

#include "platform/quindle/PrivateFolder.h"
#include "platform/tool/MorvathPaths.h"
#include "platform/tool/Tools.h"

namespace {

// The callers keep store paths in buffers of this size; a longer path would come out cut.
constexpr std::size_t kPathBuffer = 260;
// The only kind of store file the callers ask for: the picture itself.
constexpr int kPictureFile = 1;

bool IsNumber(const char* text) {
  if (!text || !*text) return false;
  for (char c : std::string_view(text)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// <root>/<regNo>/<photoNo>.png; "" when there is no root, a number is not all digits (so nothing
// but digits ever reaches the path), the kind is unknown, or the path would not fit.
std::string StorePath(std::string root, const char* regNo, const char* photoNo, int kind) {
  if (root.empty() || kind != kPictureFile || !IsNumber(regNo) || !IsNumber(photoNo)) return "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string path = root + "/" + regNo + "/" + photoNo + ".png";
  return path.size() < kPathBuffer ? path : std::string();
}

}  // namespace

std::string CQuindle::GetPhotoFile(const char* regNo, const char* photoNo, int kind) {
  const std::string root =
      tool::MorvathPathSetting("IMAGE_STORE", tool::MorvathDataFolder() + "/images");
  return StorePath(root, regNo, photoNo, kind);
}

std::string CQuindle::GetDoublePhotoFile(const char* regNo, const char* photoNo, int kind) {
  return StorePath(tool::MorvathPathSetting("IMAGE_STORE2", ""), regNo, photoNo, kind);
}

std::string CQuindle::GetTempFolder() {
  std::string folder = tool::MorvathPathSetting("TEMP", "");
  if (folder.empty()) {
    folder = "/tmp/morvath-" + std::to_string(::geteuid());
    if (!quindle::EnsurePrivateFolder(folder)) return "";
  } else {
    CTools::MkDir(folder.c_str());
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}
