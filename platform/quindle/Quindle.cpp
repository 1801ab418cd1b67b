#include "platform/quindle/Quindle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// <root>/<regNo>/<photoNo>.png; "" when there is no root, a number is not all digits (so nothing
// but digits ever reaches the path), the kind is unknown, or the path would not fit.
std::string StorePath(const std::string& root, const char* regNo, const char* photoNo, int kind) {
  if (root.empty() || kind != kPictureFile || !IsNumber(regNo) || !IsNumber(photoNo)) return "";
  std::string path = WithoutTrailingSlash(root) + "/" + regNo + "/" + photoNo + ".png";
  return path.size() < kPathBuffer ? path : std::string();
}

std::string DefaultStoreRoot() { return tool::MorvathDataFolder() + "/images"; }

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string CQuindle::GetPhotoFile(const char* regNo, const char* photoNo, int kind) {
  return StorePath(tool::MorvathPathSetting("IMAGE_STORE", DefaultStoreRoot()), regNo, photoNo,
                   kind);
}

std::string CQuindle::GetDoublePhotoFile(const char* regNo, const char* photoNo, int kind) {
  return StorePath(tool::MorvathPathSetting("IMAGE_STORE2", ""), regNo, photoNo, kind);
}

std::string CQuindle::GetPhotoFileIn(const StoreRoot& root, const char* regNo, const char* photoNo,
                                     int kind) {
  return StorePath(root.folder, regNo, photoNo, kind);
}

std::vector<CQuindle::StoreRoot> CQuindle::GetStoreRoots() {
  const std::string named = tool::MorvathPathSetting("IMAGE_STORE", "");
  return {
      {"IMAGE_STORE", WithoutTrailingSlash(named.empty() ? DefaultStoreRoot() : named),
       !named.empty()},
      {"IMAGE_STORE2", WithoutTrailingSlash(tool::MorvathPathSetting("IMAGE_STORE2", "")), true},
  };
}

CQuindle::StoreState CQuindle::CheckStoreRoot(const StoreRoot& root) {
  if (root.folder.empty()) return kStoreMissing;
  if (!root.named) CTools::MkDir(root.folder.c_str());
  if (!IsFolder(root.folder)) return kStoreMissing;
  return ::access(root.folder.c_str(), W_OK | X_OK) == 0 ? kStoreReady : kStoreNotWritable;
}

int CQuindle::MakeStoreFolder(const std::string& folder) {
  const std::string target = WithoutTrailingSlash(folder);
  if (target.empty()) return ENOENT;
  if (IsFolder(target)) return 0;
  const std::string root = std::filesystem::path(target).parent_path().string();
  if (!IsFolder(root)) {
    for (const StoreRoot& store : GetStoreRoots()) {
      if (!store.named && store.folder == root) CheckStoreRoot(store);
    }
  }
  // The process's umask decides who else may file into it; under a setgid store folder the
  // folder is the practice group's.
  if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return IsFolder(target) ? 0 : ENOTDIR;
}

std::string CQuindle::GetTempFolder() { return GetTempFolder(nullptr); }

std::string CQuindle::GetTempFolder(std::string* refusal) {
  std::string folder = tool::MorvathPathSetting("TEMP", "");
  if (folder.empty()) {
    folder = quindle::DefaultPrivateFolder();
    if (!quindle::EnsurePrivateFolder(folder, refusal)) return "";
  } else {
    CTools::MkDir(folder.c_str());
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}
