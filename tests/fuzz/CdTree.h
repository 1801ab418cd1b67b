#pragma once
// The patient CD that the DICOMDIR fuzz target lists: a few small DICOM files where the seeds'
// file IDs point, links that stay inside the CD, and links to a file and folders beside it.
#include <filesystem>

namespace fuzz_cd {

// Makes the CD under workspace (which must exist) and returns its folder, workspace/cd, without a
// DICOMDIR. Beside it lie workspace/outside and workspace/cdx, which nothing may list. Throws
// std::runtime_error or std::filesystem::filesystem_error.
std::filesystem::path MakeCdTree(const std::filesystem::path& workspace);

}  // namespace fuzz_cd
