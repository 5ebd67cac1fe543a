#pragma once
// The indexer: writes one scan's scan file <output folder>/<name>.qvs from
// its temporary point files, with the attributes, coordinate system and
// header facts of its ImportStatusData.
//
// `index` answers 100 when the file is written (the import data then holds
// its path and the result 100), 102 when cancelled, 100013 on any other
// failure; it throws std::bad_alloc when memory runs out, so that the
// caller can tell that apart. On every failure no scan file is left (an
// existing one stays as it was). Each temporary file is removed once its
// points have been taken. `cancel` may be called from any thread; the
// write then stops within one block of points (well under a second).
//
// The header's transform: the nine transform parameters of a ScanImportData
// with its has-transform flag; otherwise, for a structured scan, the import
// data's translation and Euler angles; otherwise the identity (the points of
// an unstructured scan are already in place).
#include <atomic>
#include <memory>

#include "importlibrary/ConvertProgress.h"
#include "importlibrary/ImportStatusData.h"
#include "importlibrary/ScanImportData.h"
#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::ImportExport {

class PointCloudIndexerInterface {
 public:
  virtual ~PointCloudIndexerInterface() = default;
  virtual Foundation::QvCode index() = 0;
  virtual void cancel() = 0;
};

std::unique_ptr<PointCloudIndexerInterface> createIndexer(std::shared_ptr<ImportStatusData> data,
                                                          const ScanImportData& entry,
                                                          std::shared_ptr<ConvertProgressUpdater> updater);

// A structured scan is complete only with its raster cache: after its scan
// file is written, writes the range image the import data holds
// (`rangeImage`, released here) as the cache beside the scan file and
// answers 100. Otherwise (no range image, the write fails or `cancelled` is
// set) takes the scan file away again with what the cache write left (a
// file in the way of the new cache, a folder, is left alone), clears the
// output scan path and answers 102 when cancelled, 100013 else.
Foundation::QvCode writeRangeImageCache(ImportStatusData& data, const std::atomic<bool>& cancelled);

}  // namespace Korveth::Nexmora::ImportExport
