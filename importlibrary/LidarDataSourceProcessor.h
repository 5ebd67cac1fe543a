#pragma once
// LidarDataSourceProcessor: the processor of a LAS or LAZ file. Before the
// points are parsed it hands its data source the coordinate system the
// import reads the file in (the source system of its coordinate filter), so
// that positions come in metres of that system.
//
// registerLasReaders adds the LAS processor factory for ".laz" and ".las"
// to a reader factory; an extension that already has an entry keeps it.
#include <memory>
#include <string>

#include "importlibrary/DataSourceProcessor.h"
#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/LASDataSource.h"

namespace Korveth::Nexmora::ImportExport {

class LidarDataSourceProcessor : public DataSourceProcessor<ExtendedOctreeImportPoint> {
 public:
  LidarDataSourceProcessor(LASDataSource* source, std::wstring path, int flags);
  ~LidarDataSourceProcessor() override;

  // The base's preParse (which opens the source), then the source's
  // coordinate system: 0, or the base's failure; 1 when the data source is
  // not a LASDataSource.
  int preParse(const std::wstring& path) override;

 private:
  LASDataSource* lasSource_;
};

// Makes a LASDataSource on the scan's source path (`path` is not used),
// puts it into `source` (replacing one there) and answers its processor.
std::unique_ptr<PointCloudProcessor> createLasProcessor(const std::wstring& path,
                                                        FileReaderFactory::DataSourceSlot& source,
                                                        const ScanImportData& data, const std::wstring& secondPath);

void registerLasReaders(FileReaderFactory& factory);

}  // namespace Korveth::Nexmora::ImportExport
