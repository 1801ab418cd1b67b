#include "vantrel/engine/StoreSharing.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string StoreSharingProblem(const std::vector<CQuindle::StoreRoot>& roots) {
  std::string problems;
  const mode_t mask = CurrentUmask();
  for (const CQuindle::StoreRoot& root : roots) {
    struct stat st {};
    if (root.folder.empty() || ::stat(root.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      continue;  // missing roots are named when an import needs them
    }
    // A store of the user's own, not marked for a group, is nobody else's business.
    const bool shared = st.st_uid != ::geteuid() || (st.st_mode & S_ISGID) != 0;
    if (!shared) continue;
    std::string why;
    if ((st.st_mode & S_IWGRP) == 0) {
      why = "はグループで書き込めません";
    } else if ((mask & S_IWGRP) != 0) {
      why = "に作る患者フォルダは、このユーザーの umask のためグループで書き込めません";
    } else {
      continue;
    }
    if (!problems.empty()) problems += '\n';
    problems += "画像の保存先 " + std::string(root.key) + "（" + root.folder + "）" + why +
                "。ほかのユーザーが画像を保存できなくなります（グループ、setgid、umask 007 の設定を"
                "確かめてください）。";
  }
  return problems;
}

}  // namespace vantrel
