#pragma once
// ImportStatusManager: the per-scan records and outcomes of one import.
//
// Each scan name has at most one status record (ImportStatusData) and one
// status entry (its QvCode); entries keep the order in which their names
// first got a status. Every member may be called from any thread; a copy is a
// snapshot taken under the source's lock (the records themselves are shared
// with the source, the list of entries is the copy's own).
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "importlibrary/ImportStatusData.h"
#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::ImportExport {

class ImportStatusManager {
 public:
  ImportStatusManager() = default;
  ImportStatusManager(const ImportStatusManager& other);
  ImportStatusManager& operator=(const ImportStatusManager& other);

  // The record of `name`, made on first use; empty for a name that cannot be
  // a scan file's name: empty, ".", "..", one holding '/', '\\', NUL or a
  // control character, or one whose UTF-8 form with ".qvs" exceeds 255
  // bytes. The same name always gives the same record.
  std::shared_ptr<ImportStatusData> getOrCreateImportData(const std::wstring& name);
  // The record of `name`, or empty.
  std::shared_ptr<ImportStatusData> getImportData(const std::wstring& name) const;
  // Whether `name` may name a scan file (see getOrCreateImportData).
  static bool isAcceptableScanName(const std::wstring& name);

  // Sets the status of `name`: replaces its entry's code, or appends one.
  void addImportStatus(const std::wstring& name, Foundation::QvCode code);
  // Number of status entries.
  size_t size() const;
  // The name of entry `index` (empty past the end).
  std::wstring getImportScanName(size_t index) const;
  // The status of `name`; 101 when it has none.
  Foundation::QvCode getImportStatus(const std::wstring& name) const;
  bool hasImportStatus(const std::wstring& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::wstring, std::shared_ptr<ImportStatusData>> data_;
  std::vector<std::wstring> order_;
  std::map<std::wstring, Foundation::QvCode> status_;
};

}  // namespace Korveth::Nexmora::ImportExport
