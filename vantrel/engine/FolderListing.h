#pragma once
// The files a folder scan reads, in the order of the list it makes.
#include <string>
#include <vector>

namespace vantrel {

struct FolderFiles {
  std::vector<std::string> paths;  // full paths, in list order
  int linksSkipped = 0;            // symbolic links passed over because they lead outside
};

// The files to read for folder, in list order (names compared as bytes):
// - subfolders false: the regular files directly in folder; hidden ones (name starting with ".")
//   and anything that is not a regular file are passed over; a link inside counts as what it
//   points to.
// - subfolders true: when folder holds a DICOMDIR that can be read, the files its records name,
//   in its order (patient, study, series, instance), file IDs matched to names case-insensitively
//   when no name matches exactly, files that are missing passed over. Otherwise (no DICOMDIR, a
//   damaged one, or one that leads to no file) the files of folder and of every folder below it,
//   in path order, DICOMDIR files left out: hidden folders and folders on another file system
//   are not entered, and no folder is entered twice, so link loops end.
// Nothing outside folder is ever listed or entered: a symbolic link whose target lies outside
// folder's real path is passed over and counted when it leads to a file or, with subfolders, to a
// folder (at any depth, also one a DICOMDIR names). A folder that cannot be read gives no files; a
// subfolder that cannot be read is passed over.
FolderFiles ListFolder(const std::string& folder, bool subfolders);

// The paths of ListFolder alone.
std::vector<std::string> ListFolderFiles(const std::string& folder, bool subfolders);

}  // namespace vantrel
