/*
 * Ties the E57 extension to a function that looks up the entry's scan and pairs a data source with
 * the processor of the same kind. The source goes into the caller's slot and the processor gets a
 * raw pointer to it, so the slot must outlive the processor. The range query stands apart and
 * opens the file for itself.
 */
#include "importlibrary/E57PointCloudProcessor.h"

#include <algorithm>
#include <cmath>

#include "importlibrary/DataSourceProcessor.h"
#include "importlibrary/E57DataSource.h"
#include "importlibrary/StructuredDataSourceProcessor.h"
#include "platform/config/QvImportSupportConfig.h"
#include "platform/e57/E57Reader.h"

namespace Korveth::Nexmora::ImportExport {

using namespace E57;

double E57PointCloudProcessor::getMaxRange(const std::wstring& path) {
  E57Status status = E57Status::Ok;
  const std::unique_ptr<E57Reader> reader = E57Reader::open(path, status);
  if (!reader) return 0.0;
  double largest = 0.0;
  for (const E57ScanInfo& scan : reader->getScans()) {
    // An infinite maximum would win over the real ones, so it is passed over: 120, infinity and 80
    // give 120.
    if (scan.rangeBounds.present && std::isfinite(scan.rangeBounds.maximum))
      largest = std::max(largest, scan.rangeBounds.maximum);
  }
  return largest;
}

std::unique_ptr<PointCloudProcessor> createE57Processor(const std::wstring& /*path*/,
                                                        FileReaderFactory::DataSourceSlot& source,
                                                        const ScanImportData& data,
                                                        const std::wstring& /*secondPath*/) {
  // A file that is not E57 has no reader here.
  if (!E57Reader::hasSignature(data.sourcePath)) return nullptr;
  // The scan's kind decides its processor: the file's description is read
  // here once more, which costs its XML section alone.
  bool gridded = false;
  {
    E57Status status = E57Status::Ok;
    if (const std::unique_ptr<E57Reader> reader = E57Reader::open(data.sourcePath, status)) {
      const int scan = findE57Scan(data.sourcePath, *reader, data.scanName);
      // The sign is tested first because -1 cast to size_t would index far past the end. An
      // unreadable file or an unknown scan name leaves this false and takes the plain branch,
      // where opening the source fails.
      gridded = scan >= 0 && reader->getScans()[size_t(scan)].isGridded();
    }
  }
  std::unique_ptr<PointCloudProcessor> processor;
  if (gridded) {
    auto e57 = std::make_unique<E57StructuredDataSource>(data.sourcePath, data.scanName);
    // Taken before the move, which leaves e57 null; the object itself stays where it is, so the
    // pointer remains good. It also keeps the structured type, which the slot's base pointer
    // loses.
    StructuredDataSource* raw = e57.get();
    source = std::move(e57);
    processor = std::make_unique<StructuredDataSourceProcessor>(raw, data.sourcePath);
  } else {
    auto e57 = std::make_unique<E57DataSource>(data.sourcePath, data.scanName);
    Foundation::IQvUserDataSource* raw = e57.get();
    source = std::move(e57);
    processor = std::make_unique<DataSourceProcessor<ExtendedOctreeImportPoint>>(raw, data.sourcePath, 0);
  }
  processor->setInput(data);
  return processor;
}

bool registerE57Readers(FileReaderFactory& factory) {
  // The setting is read once, at registration: switching it off later does not remove the entry.
  if (!Config::QvImportSupportConfig::isE57NativeSupportEnabled()) return false;
  return factory.registerReader(L".e57", createE57Processor,
                                [](const std::wstring& path) { return E57Reader::hasSignature(path); });
}

}  // namespace Korveth::Nexmora::ImportExport
