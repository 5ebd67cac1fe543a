#pragma once
// E57PointCloudProcessor: the reader of E57 files (ASTM E2807) on the import
// library's reader factory.
//
// getMaxRange answers the largest maximum range (distance from the scanner,
// in metres) that the file's scans record in their spherical bounds; 0 when
// none records one or the file cannot be read, so that the caller's default
// range limit applies.
//
// registerE57Readers adds the E57 processor factory for ".e57" when native
// E57 reading is on (QvImportSupportConfig::isE57NativeSupportEnabled);
// true when it added it. Each scan is read by the processor of its kind: a
// gridded scan (row and column index in every record) as a structured scan,
// with its pose in the scan file's header; any other as points placed by
// their pose.
#include <memory>
#include <string>

#include "importlibrary/FileReaderFactory.h"

namespace Korveth::Nexmora::ImportExport {

class E57PointCloudProcessor {
 public:
  static double getMaxRange(const std::wstring& path);
};

// The processor of the entry's scan of the E57 file at the entry's source
// path; its data source goes into `source`. Null for a file that does not
// start as an E57 file does.
std::unique_ptr<PointCloudProcessor> createE57Processor(const std::wstring& path,
                                                        FileReaderFactory::DataSourceSlot& source,
                                                        const ScanImportData& data, const std::wstring& secondPath);

bool registerE57Readers(FileReaderFactory& factory);

}  // namespace Korveth::Nexmora::ImportExport
