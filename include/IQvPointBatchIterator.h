#pragma once
// IQvPointBatchIterator: walks points a batch at a time (one voxel container
// per batch); the accessor's getSize() is the batch's point count and the
// indexes count batches. It holds its project and scan as IQvPointIterator
// does: once either is gone it is at its end.
#include <cstdint>

#include "IQvPointAccessor.h"
#include "KvthQvExport.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API IQvPointBatchIterator {
 public:
  virtual ~IQvPointBatchIterator() = default;
  virtual void reset() = 0;
  virtual bool moveToNextPoint() = 0;
  virtual bool atEnd() const = 0;
  virtual uint64_t getCurrentIndex() const = 0;
  virtual int getScanIndex() const = 0;
  virtual const IQvPointAccessor& getPoint() const = 0;
  virtual bool moveToPoint(uint64_t index) = 0;
  virtual bool isReadOnly() const = 0;
  // Whether the walk, since creation or the last reset(), skipped a batch
  // the scan file did not give (a damaged or truncated file).
  virtual bool hasSkippedDamagedData() const = 0;
};

}  // namespace Korveth::Nexmora::Data
