/*
 * Connects LASDataSource to the import. The factory function creates the source and its processor
 * as a pair, and the processor's preParse() passes on the coordinate system once the base has
 * opened the file.
 */
#include "importlibrary/LidarDataSourceProcessor.h"

namespace Korveth::Nexmora::ImportExport {

// The pointer goes to the base and is kept here too, so that preParse() can compare the two;
// neither copy of it owns the source in this class.
LidarDataSourceProcessor::LidarDataSourceProcessor(LASDataSource* source, std::wstring path, int flags)
    : DataSourceProcessor<ExtendedOctreeImportPoint>(source, std::move(path), flags), lasSource_(source) {}

LidarDataSourceProcessor::~LidarDataSourceProcessor() = default;

int LidarDataSourceProcessor::preParse(const std::wstring& path) {
  if (const int result = DataSourceProcessor<ExtendedOctreeImportPoint>::preParse(path); result != 0) return result;
  auto* source = dynamic_cast<LASDataSource*>(getDataSource());
  // The source must still be the very one given at construction.
  if (source == nullptr || source != lasSource_) return 1;
  std::wstring coordinateSystem;
  // Without a coordinate filter the text stays empty, and the source falls back to the file's own
  // linear unit.
  if (auto filter = std::dynamic_pointer_cast<CoordinateReferenceSystemFilter>(getPointCloudFilter()))
    coordinateSystem = filter->getOriginalCS();
  source->setCoordinateSystem(coordinateSystem);
  return 0;
}

std::unique_ptr<PointCloudProcessor> createLasProcessor(const std::wstring& /*path*/,
                                                        FileReaderFactory::DataSourceSlot& source,
                                                        const ScanImportData& data,
                                                        const std::wstring& /*secondPath*/) {
  auto las = std::make_unique<LASDataSource>(data);
  // Taken before the move empties `las`. The slot owns the source from then on and has to outlive
  // the processor.
  LASDataSource* raw = las.get();
  source = std::move(las);
  return std::make_unique<LidarDataSourceProcessor>(raw, data.sourcePath, 0);
}

void registerLasReaders(FileReaderFactory& factory) {
  for (const wchar_t* extension : {L".laz", L".las"})
    factory.registerReader(extension, createLasProcessor, [](const std::wstring&) { return false; });
}

}  // namespace Korveth::Nexmora::ImportExport
