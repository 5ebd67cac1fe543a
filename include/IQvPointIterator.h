#pragma once
// IQvPointIterator: walks points one at a time. After reset() (and on
// creation) the iterator stands on the first point, or atEnd() is true.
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
};

}  // namespace Korveth::Nexmora::Data
