#include "vantrel/import/StoreFiles.h"

#include <sys/stat.h>

#include "platform/tool/Tools.h"

namespace vantrel {

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DcmCopyPath(const std::string& path) {
  const std::string::size_type nameStart = FolderOf(path).size();
  const std::string::size_type dot = path.rfind('.');
  const std::string base =
      (dot == std::string::npos || dot < nameStart) ? path : path.substr(0, dot);
  return base + ".dcm";
}

bool CopiesComplete(const std::string& source, const std::vector<std::string>& copies) {
  struct stat src {};
  if (::stat(source.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return false;
  for (const std::string& copy : copies) {
    struct stat st {};
    if (::stat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != src.st_size) {
      return false;
    }
  }
  return true;
}

PendingFiles::~PendingFiles() {
  if (m_kept) return;
  for (const std::string& path : m_paths) CTools::FileRemove(path.c_str());
}

}  // namespace vantrel
