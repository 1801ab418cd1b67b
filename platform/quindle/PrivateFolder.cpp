/*
 * Makes or checks one user's private temp folder; DefaultPrivateFolder only picks the path and
 * checks nothing of its own, so a caller hands its result to EnsurePrivateFolder before using it.
 */
#include "platform/quindle/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quindle {
namespace {

bool Refuse(std::string* refusal, const std::string& path, const std::string& reason) {
  if (refusal) *refusal = "一時フォルダ " + path + " を使用できません。" + reason;
  return false;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path, std::string* refusal) {
  const bool made = ::mkdir(path.c_str(), 0700) == 0;
  // An existing folder leaves made false, so it is only checked and never chmodded.
  if (!made && errno != EEXIST) {
    return Refuse(refusal, path, std::string("作成できません: ") + std::strerror(errno));
  }
  struct stat st {};
  // lstat rather than stat: a link at path is seen as a link and refused by S_ISDIR instead of
  // being followed to some other folder.
  if (::lstat(path.c_str(), &st) != 0) {
    return Refuse(refusal, path, std::string("調べられません: ") + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Refuse(refusal, path, "フォルダではありません（リンクかファイルです）。");
  }
  if (st.st_uid != ::geteuid()) return Refuse(refusal, path, "他のユーザーのフォルダです。");
  // Keeps the setuid, setgid and sticky bits too, so 01700 is refused as well as 0750.
  const unsigned mode = st.st_mode & 07777;
  if (mode == 0700) return true;
  // Only a folder made just now, which nobody else can have touched, is set right (a umask may
  // have taken the owner's own bits).
  if (made && ::chmod(path.c_str(), 0700) == 0) return true;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  return Refuse(refusal, path, std::string("アクセス権が 0700 ではありません（") + octal + "）。");
}

std::string DefaultPrivateFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // A relative, unset or non-folder value falls back to /tmp; "/run/user/1000//" gives
  // "/run/user/1000/morvath".
  if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string folder(runtime);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + (folder == "/" ? "" : "/") + "morvath";
  }
  return "/tmp/morvath-" + std::to_string(::geteuid());
}

}  // namespace quindle
