#pragma once
// FileReaderFactory: the import library's readers, by lower-cased extension
// (".las"). An entry makes the processor of one scan: given the path, a
// slot that receives the data source the processor reads (the caller keeps
// it for as long as the processor lives), the scan's ScanImportData and a
// second path; and a predicate on a path whose meaning is the entry's own.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "importlibrary/PointCloudProcessor.h"
#include "platform/common/IQvUserDataSource.h"

namespace Korveth::Nexmora::ImportExport {

class FileReaderFactory {
 public:
  using DataSourceSlot = std::unique_ptr<Foundation::IQvUserDataSource>;
  using ProcessorFactory = std::function<std::unique_ptr<PointCloudProcessor>(
      const std::wstring& path, DataSourceSlot& source, const ScanImportData& data, const std::wstring& secondPath)>;
  using Predicate = std::function<bool(const std::wstring& path)>;
  struct Entry {
    ProcessorFactory factory;
    Predicate predicate;
  };

  // Adds the entry unless the extension has one; true when it was added.
  bool registerReader(const std::wstring& extension, ProcessorFactory factory, Predicate predicate);
  bool hasReader(const std::wstring& extension) const;
  // The entry of the path's lower-cased extension, or null.
  std::unique_ptr<PointCloudProcessor> createProcessor(const std::wstring& path, DataSourceSlot& source,
                                                       const ScanImportData& data,
                                                       const std::wstring& secondPath) const;
  bool hasReaderForPath(const std::wstring& path) const;
  std::vector<std::wstring> getExtensions() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::wstring, Entry> entries_;
};

// The process-wide factory; the text reader is registered for ".pts",
// ".xyz" and ".txt" when it is first used.
FileReaderFactory& getFormatFactory();

}  // namespace Korveth::Nexmora::ImportExport
