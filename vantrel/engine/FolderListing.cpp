#include "vantrel/engine/FolderListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "vantrel/components/DicomDir.h"

namespace fs = std::filesystem;

namespace vantrel {

namespace {

constexpr const char* kDicomDirName = "DICOMDIR";

bool IsHidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

// The names in a folder, "." and ".." left out, sorted as bytes; empty when it cannot be read.
std::vector<std::string> SortedNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a path points to (links followed); false when nothing (a dangling link, no access).
bool StatOf(const fs::path& path, struct stat& info) { return ::stat(path.c_str(), &info) == 0; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
           return lower(x) == lower(y);
         });
}

std::vector<std::string> DirectFiles(const fs::path& folder) {
  std::vector<std::string> files;
  for (const std::string& name : SortedNames(folder)) {
    struct stat info;
    if (IsHidden(name) || !StatOf(folder / name, info) || !S_ISREG(info.st_mode)) continue;
    files.push_back((folder / name).string());
  }
  return files;
}

// Depth first, each folder's entries by name, so that the files come in path order. Folders are
// known by device and inode: one seen before (through a link) is not entered again.
std::vector<std::string> WalkFiles(const fs::path& root, dev_t rootDevice) {
  std::vector<std::string> files;
  std::set<std::pair<dev_t, ino_t>> entered;
  struct stat rootInfo;
  if (!StatOf(root, rootInfo)) return files;
  entered.insert({rootInfo.st_dev, rootInfo.st_ino});

  struct Folder {
    fs::path path;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Folder> stack;
  stack.push_back({root, SortedNames(root)});
  while (!stack.empty()) {
    Folder& folder = stack.back();
    if (folder.next == folder.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = folder.names[folder.next++];
    if (IsHidden(name)) continue;
    fs::path path = folder.path / name;
    struct stat info;
    if (!StatOf(path, info)) continue;
    if (S_ISREG(info.st_mode)) {
      // A directory of the files, not an image of its own.
      if (!EqualIgnoringAsciiCase(name, kDicomDirName)) files.push_back(path.string());
    } else if (S_ISDIR(info.st_mode) && info.st_dev == rootDevice &&
               entered.insert({info.st_dev, info.st_ino}).second) {
      std::vector<std::string> names = SortedNames(path);
      stack.push_back({std::move(path), std::move(names)});  // folder is not used past here
    }
  }
  return files;
}

// Finds the files that DICOMDIR file IDs name below a root, each component matched exactly or,
// failing that, case-insensitively (CDs written elsewhere differ in case, and some mounts change
// it). Folder contents are read once each.
class FileIdResolver {
 public:
  FileIdResolver(fs::path root, dev_t rootDevice)
      : m_root(std::move(root)), m_rootDevice(rootDevice) {}

  // The path of the regular file id names; empty when there is none.
  std::string Resolve(const dicom::FileId& id) {
    if (id.empty()) return std::string();
    fs::path path = m_root;
    for (std::size_t i = 0; i < id.size(); ++i) {
      const std::string& component = id[i];
      // A file ID names a file below the root, nothing else.
      if (component.empty() || component == "." || component == ".." ||
          component.find('/') != std::string::npos) {
        return std::string();
      }
      const std::string name = Match(path, component);
      if (name.empty()) return std::string();
      path /= name;
      struct stat info;
      if (!StatOf(path, info)) return std::string();
      const bool last = i + 1 == id.size();
      if (last ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode) || info.st_dev != m_rootDevice) {
        return std::string();
      }
    }
    return path.string();
  }

 private:
  std::string Match(const fs::path& folder, const std::string& component) {
    std::vector<std::string>& names = m_names[folder.native()];
    if (names.empty()) names = SortedNames(folder);
    if (std::binary_search(names.begin(), names.end(), component)) return component;
    for (const std::string& name : names) {
      if (EqualIgnoringAsciiCase(name, component)) return name;
    }
    return std::string();
  }

  fs::path m_root;
  dev_t m_rootDevice;
  std::map<std::string, std::vector<std::string>> m_names;
};

// The files the folder's DICOMDIR names, in its order, each once; nullopt when there is no
// DICOMDIR or it cannot be read.
std::optional<std::vector<std::string>> DicomDirFiles(const fs::path& root, dev_t rootDevice) {
  FileIdResolver resolver(root, rootDevice);
  const std::string dicomDir = resolver.Resolve({kDicomDirName});
  if (dicomDir.empty()) return std::nullopt;
  const std::optional<std::vector<dicom::FileId>> ids = dicom::ReadDicomDirFileIds(dicomDir);
  if (!ids) return std::nullopt;
  std::vector<std::string> files;
  std::set<std::string> listed;
  for (const dicom::FileId& id : *ids) {
    std::string path = resolver.Resolve(id);
    if (!path.empty() && listed.insert(path).second) files.push_back(std::move(path));
  }
  return files;
}

}  // namespace

std::vector<std::string> ListFolderFiles(const std::string& folder, bool subfolders) {
  std::error_code ec;
  const fs::path root = fs::absolute(folder, ec);
  if (ec) return {};
  if (!subfolders) return DirectFiles(root);

  struct stat info;
  if (!StatOf(root, info) || !S_ISDIR(info.st_mode)) return {};
  std::optional<std::vector<std::string>> named = DicomDirFiles(root, info.st_dev);
  if (named && !named->empty()) return std::move(*named);
  return WalkFiles(root, info.st_dev);
}

}  // namespace vantrel
