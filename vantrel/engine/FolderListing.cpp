#include "vantrel/engine/FolderListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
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

// The names in a folder as SortedNames gives them, each with what the folder says it is (DT_REG,
// DT_DIR, DT_LNK, DT_UNKNOWN where the file system does not say): a plain file needs no stat of
// its own, which in a folder of thousands is most of the time a listing takes.
struct Entry {
  std::string name;
  unsigned char type;
};

std::vector<Entry> SortedEntries(const fs::path& folder) {
  std::vector<Entry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::move(name), entry->d_type});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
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

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// The real path of path (every link resolved); empty when it cannot be had (a dangling link).
std::string RealPath(const fs::path& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : std::string();
}

// Tells the paths inside the chosen folder from those outside, by their real paths, and counts
// the links passed over for leading outside.
class Boundary {
 public:
  explicit Boundary(std::string realRoot) : m_root(std::move(realRoot)) {}

  const std::string& Root() const { return m_root; }

  bool Inside(const std::string& real) const {
    if (real.empty()) return false;
    if (m_root == "/") return true;
    return real.compare(0, m_root.size(), m_root) == 0 &&
           (real.size() == m_root.size() || real[m_root.size()] == '/');
  }

  // What the entry at path, whose real folder is realFolder, is: its stat (links followed) and
  // real path. False for a dangling link, and for one that leads outside; such a link is counted
  // when it leads to a file, or to a folder and folders are entered.
  bool Follow(const fs::path& path, const std::string& realFolder, const std::string& name,
              bool entersFolders, struct stat& info, std::string& real) {
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISLNK(info.st_mode)) {
      real = realFolder == "/" ? "/" + name : realFolder + "/" + name;
      return true;
    }
    real = RealPath(path);
    if (real.empty() || !StatOf(path, info)) return false;
    if (!Inside(real)) {
      if (S_ISREG(info.st_mode) || (entersFolders && S_ISDIR(info.st_mode))) ++m_linksSkipped;
      return false;
    }
    return true;
  }

  int LinksSkipped() const { return m_linksSkipped; }

 private:
  std::string m_root;
  int m_linksSkipped = 0;
};

// The regular files directly in folder, a link listed as the file it points to when that lies
// inside; no folder is entered, so a link to one outside is not counted.
std::vector<std::string> DirectFiles(const fs::path& folder, Boundary& boundary) {
  std::vector<std::string> files;
  for (const std::string& name : SortedNames(folder)) {
    if (IsHidden(name)) continue;
    struct stat info;
    std::string real;
    if (!boundary.Follow(folder / name, boundary.Root(), name, false, info, real) ||
        !S_ISREG(info.st_mode))
      continue;
    files.push_back((folder / name).string());
  }
  return files;
}

// Depth first, each folder's entries by name, so that the files come in path order. Folders are
// known by device and inode: one seen before (through a link) is not entered again. Each folder
// carries its real path, so that only links need resolving.
std::vector<std::string> WalkFiles(const fs::path& root, dev_t rootDevice, Boundary& boundary) {
  std::vector<std::string> files;
  std::set<std::pair<dev_t, ino_t>> entered;
  struct stat rootInfo;
  if (!StatOf(root, rootInfo)) return files;
  entered.insert({rootInfo.st_dev, rootInfo.st_ino});

  struct Folder {
    fs::path path;
    std::string real;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Folder> stack;
  stack.push_back({root, boundary.Root(), SortedEntries(root)});
  while (!stack.empty()) {
    Folder& folder = stack.back();
    if (folder.next == folder.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = folder.entries[folder.next++];
    const std::string& name = entry.name;
    if (IsHidden(name)) continue;
    fs::path path = folder.path / name;
    if (entry.type == DT_REG) {
      // A plain file, no link: inside, as its folder is.
      if (!EqualIgnoringAsciiCase(name, kDicomDirName)) files.push_back(path.string());
      continue;
    }
    struct stat info;
    std::string real;
    if (!boundary.Follow(path, folder.real, name, true, info, real)) continue;
    if (S_ISREG(info.st_mode)) {
      // A directory of the files, not an image of its own.
      if (!EqualIgnoringAsciiCase(name, kDicomDirName)) files.push_back(path.string());
    } else if (S_ISDIR(info.st_mode) && info.st_dev == rootDevice &&
               entered.insert({info.st_dev, info.st_ino}).second) {
      std::vector<Entry> entries = SortedEntries(path);
      // folder is not used past here
      stack.push_back({std::move(path), std::move(real), std::move(entries)});
    }
  }
  return files;
}

// Finds the files that DICOMDIR file IDs name below a root, each component matched exactly or,
// failing that, case-insensitively (CDs written elsewhere differ in case, and some mounts change
// it). Each folder is read and indexed once, so that a lookup costs the same in a folder of a
// hundred thousand names as in one of ten.
class FileIdResolver {
 public:
  FileIdResolver(fs::path root, dev_t rootDevice, Boundary& boundary)
      : m_rootPath(std::move(root)), m_rootDevice(rootDevice), m_boundary(boundary) {}

  // The path of the regular file id names; empty when there is none.
  std::string Resolve(const dicom::FileId& id) {
    // A file ID has at most eight components; one of many more is taken for damage, not followed.
    constexpr std::size_t kMaxComponents = 64;
    if (id.empty() || id.size() > kMaxComponents) return std::string();
    for (const std::string& component : id) {
      // A file ID names a file below the root, nothing else.
      if (component.empty() || component == "." || component == ".." ||
          component.find('/') != std::string::npos) {
        return std::string();
      }
    }
    const Found* folder = FolderOf(id, id.size() - 1);
    if (!folder) return std::string();
    bool plainFile = false;
    const std::string* name = Match(folder->path, id.back(), &plainFile);
    if (!name) return std::string();
    fs::path path = folder->path / *name;
    if (plainFile) return path.string();  // a regular file and no link: inside, as its folder is
    struct stat info;
    std::string real;
    if (!m_boundary.Follow(path, folder->real, *name, true, info, real) || !S_ISREG(info.st_mode))
      return std::string();
    return path.string();
  }

 private:
  struct FolderIndex {
    std::vector<std::string> names;  // sorted as bytes
    std::vector<char> plainFiles;    // by name: a regular file, no link
    // Lower-cased name to the first name (in byte order) of that spelling.
    std::unordered_map<std::string, const std::string*> byLowerCase;
  };

  struct Found {
    fs::path path;
    std::string real;
  };

  // The folder the first count components of id name, found once for all the files in it (a
  // CD's series folder holds hundreds); null when there is none.
  const Found* FolderOf(const dicom::FileId& id, std::size_t count) {
    if (count == 0) {
      if (!m_root.has_value()) m_root = Found{m_rootPath, m_boundary.Root()};
      return &*m_root;
    }
    std::string key;
    for (std::size_t i = 0; i < count; ++i) (key += id[i]) += '/';
    const auto known = m_found.find(key);
    if (known != m_found.end()) return known->second ? &*known->second : nullptr;
    std::optional<Found> found;
    if (const Found* parent = FolderOf(id, count - 1)) {
      const std::string& component = id[count - 1];
      if (const std::string* name = Match(parent->path, component)) {
        fs::path path = parent->path / *name;
        struct stat info;
        std::string real;
        if (m_boundary.Follow(path, parent->real, *name, true, info, real) &&
            S_ISDIR(info.st_mode) && info.st_dev == m_rootDevice) {
          found = Found{std::move(path), std::move(real)};
        }
      }
    }
    const auto added = m_found.emplace(std::move(key), std::move(found)).first;
    return added->second ? &*added->second : nullptr;
  }

  // The name in folder that component names; plainFile, when given, tells whether the folder
  // says it is a regular file (no link).
  const std::string* Match(const fs::path& folder, const std::string& component,
                           bool* plainFile = nullptr) {
    auto [at, added] = m_folders.try_emplace(folder.native());
    FolderIndex& index = at->second;
    if (added) {
      for (Entry& entry : SortedEntries(folder)) {
        index.names.push_back(std::move(entry.name));
        index.plainFiles.push_back(entry.type == DT_REG);
      }
      index.byLowerCase.reserve(index.names.size());
      for (const std::string& name : index.names)
        index.byLowerCase.emplace(LowerAscii(name), &name);
    }
    const std::string* found = nullptr;
    const auto exact = std::lower_bound(index.names.begin(), index.names.end(), component);
    if (exact != index.names.end() && *exact == component) {
      found = &*exact;
    } else {
      const auto folded = index.byLowerCase.find(LowerAscii(component));
      if (folded != index.byLowerCase.end()) found = folded->second;
    }
    if (found && plainFile) *plainFile = index.plainFiles[found - index.names.data()];
    return found;
  }

  fs::path m_rootPath;
  dev_t m_rootDevice;
  Boundary& m_boundary;
  std::map<std::string, FolderIndex> m_folders;
  std::optional<Found> m_root;
  // By the components that name them, each followed by "/": folders found, or known missing.
  std::unordered_map<std::string, std::optional<Found>> m_found;
};

// The files the folder's DICOMDIR names, in its order, each once; nullopt when there is no
// DICOMDIR or it cannot be read.
std::optional<std::vector<std::string>> DicomDirFiles(const fs::path& root, dev_t rootDevice,
                                                      Boundary& boundary) {
  FileIdResolver resolver(root, rootDevice, boundary);
  const std::string dicomDir = resolver.Resolve({kDicomDirName});
  if (dicomDir.empty()) return std::nullopt;
  const std::optional<std::vector<dicom::FileId>> ids = dicom::ReadDicomDirFileIds(dicomDir);
  if (!ids) return std::nullopt;
  std::vector<std::string> files;
  files.reserve(ids->size());
  std::unordered_set<std::string> listed;
  listed.reserve(ids->size());
  for (const dicom::FileId& id : *ids) {
    std::string path = resolver.Resolve(id);
    if (!path.empty() && listed.insert(path).second) files.push_back(std::move(path));
  }
  return files;
}

}  // namespace

FolderFiles ListFolder(const std::string& folder, bool subfolders) {
  std::error_code ec;
  const fs::path root = fs::absolute(folder, ec);
  if (ec) return {};
  struct stat info;
  if (!StatOf(root, info) || !S_ISDIR(info.st_mode)) return {};
  Boundary boundary(RealPath(root));
  if (boundary.Root().empty()) return {};
  FolderFiles result;
  if (!subfolders) {
    result.paths = DirectFiles(root, boundary);
  } else {
    std::optional<std::vector<std::string>> named = DicomDirFiles(root, info.st_dev, boundary);
    if (named && !named->empty()) {
      result.paths = std::move(*named);
    } else {
      // Links the DICOMDIR passed over are met again by the walk and counted there.
      Boundary walk(boundary.Root());
      result.paths = WalkFiles(root, info.st_dev, walk);
      boundary = walk;
    }
  }
  result.linksSkipped = boundary.LinksSkipped();
  return result;
}

std::vector<std::string> ListFolderFiles(const std::string& folder, bool subfolders) {
  return ListFolder(folder, subfolders).paths;
}

}  // namespace vantrel
