#pragma once
// The disk-space estimate of an import job: converting a file takes about
// one and a half times its size (the library's own ".qvs" files are taken
// as they are and count nothing).
#include <cstdint>
#include <string>
#include <vector>

namespace Korveth::Nexmora::ImportExport::ImportService {

// With no files: true, the outputs untouched. Otherwise requiredMB := 1.5 ×
// the total size of the files to convert (those whose size is known), in
// whole megabytes. The free space of the temporary folder must hold 1.5 ×
// the largest of them (the working files of one conversion), that of the
// support folder 1.5 × their total (the scans made); availableMB is the free
// space, in whole megabytes, of the last folder whose free space is known
// (a folder not made yet is answered for its nearest existing ancestor). A
// folder whose free space cannot be queried fails nothing.
bool checkDiskSpace(const std::vector<std::wstring>& files, const std::wstring& tempFolder,
                    const std::wstring& supportFolder, uint64_t& requiredMB, uint64_t& availableMB);

}  // namespace Korveth::Nexmora::ImportExport::ImportService
