#pragma once
// IQvPointIterator: walks points one at a time. After reset() (and on
// creation) the iterator stands on the first point, or atEnd() is true.
//
// An iterator does not keep its project or scan alive. Once the project is
// gone (with its last handle, unless the host still holds its state through
// QvProjectConnector), or the scan the iterator stands on is gone (removed
// from its project, or the last handle of a scan opened alone released), the
// iterator is at its end: atEnd() is true, moving answers false, getPoint()
// has no points, and reset() starts over on what remains (nothing once the
// project or the iterator's one scan is gone). A project's scan removed
// before the walk reaches it is passed over. An accessor taken from
// getPoint() earlier answers from the iterator's own copy of the points and
// never reaches into the project.
#include <cstdint>

#include "IQvPointAccessor.h"
#include "KvthQvExport.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API IQvPointIterator {
 public:
  virtual ~IQvPointIterator() = default;
  virtual void reset() = 0;
  // Advances; false when the end was reached.
  virtual bool moveToNextPoint() = 0;
  virtual bool atEnd() const = 0;
  // The number of points delivered before the current one.
  virtual uint64_t getCurrentIndex() const = 0;
  // The index of the current point's scan in its project (0 for one scan).
  virtual int getScanIndex() const = 0;
  virtual const IQvPointAccessor& getPoint() const = 0;
  // Stands on the point of that index (counted as getCurrentIndex counts);
  // false and at the end when there are fewer points.
  virtual bool moveToPoint(uint64_t index) = 0;
  virtual bool isReadOnly() const = 0;
  // Whether the walk, since creation or the last reset(), skipped points the
  // scan file did not give (a damaged or truncated file): the points
  // delivered are then fewer than the scan holds.
  virtual bool hasSkippedDamagedData() const = 0;
};

}  // namespace Korveth::Nexmora::Data
