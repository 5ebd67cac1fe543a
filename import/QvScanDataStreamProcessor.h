#pragma once
// What the stream importer uses of a stream processor, whatever its point
// type: it converts host batches into the scan's temporary point files and
// is the import library's processor of the scan.
#include <memory>

#include "importlibrary/PointCloudProcessor.h"
#include "platform/common/QvCode.h"
#include "QvPointBuffer.h"
#include "QvScanMetadata.h"

namespace Korveth::Nexmora::Data {

class IQvScanDataStreamProcessor {
 public:
  virtual ~IQvScanDataStreamProcessor() = default;
  // Converts and keeps the points of one batch; `unitScale` multiplies every
  // position. 100, 101, 102 or 103.
  virtual Foundation::QvCode addPoints(const QvPointBuffer& buffer, double unitScale) = 0;
  // The import library's processor (import data, cancel, processScan).
  virtual ImportExport::PointCloudProcessor& getProcessor() noexcept = 0;
};

}  // namespace Korveth::Nexmora::Data
