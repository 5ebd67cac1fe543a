#pragma once
// ImportFileManager: the files of an import that hold several scans
// ("sub-scans") and the names of those scans.
//
// A file is known by its absolute, lexically normalised path. Sub-scan names
// come from inside the files and are not trusted: each is made a name a scan
// file can have (ImportUtils::sanitizeScanName: '/', '\\', NUL and control
// characters become '_', "." and ".." become "_", a name too long for a
// file name is cut) before it is kept. Every member may be called from any
// thread.
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Korveth::Nexmora::ImportExport {

class ImportFileManager {
 public:
  // Whether sub-scans of the file are recorded.
  bool isSubScanParentFile(const std::wstring& path) const;
  // The recorded sub-scan names of the file, in the file's order; empty when
  // none are.
  std::vector<std::wstring> getSubScans(const std::wstring& path) const;
  // Looks into the file: when it is an E57 file of several scans (native E57
  // reading on), records their import names (e57ScanNames); otherwise, when
  // a loaded plug-in reads it and reports more than one scan, records their
  // names (an unnamed scan gets the file's supported base name followed by
  // "-" and its number from 1). A file of one scan, or one nothing reads,
  // records nothing (its scan is named after the file). True when sub-scans
  // were recorded.
  bool addSubScans(const std::wstring& path);
  // Records the given sub-scan names of the file (a reader that knows them),
  // replacing earlier ones; an empty list forgets the file.
  void addSubScans(const std::wstring& path, const std::vector<std::wstring>& names);
  // Forgets every file.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::wstring, std::vector<std::wstring>> subScans_;
};

}  // namespace Korveth::Nexmora::ImportExport
