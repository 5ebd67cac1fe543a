#pragma once
// IQvPointAccessor: read access to the current point of an iterator, or to
// the points of the current batch. getSize() is 1 for a point iterator and the
// number of points of the batch for a batch iterator; every getter takes the
// index of a point within that range. Positions are world coordinates.
#include <cstdint>

#include "KvthQvExport.h"
#include "platform/common/QvVector3T.h"
#include "platform/common/QvVector4T.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API IQvPointAccessor {
 public:
  virtual ~IQvPointAccessor() = default;
  virtual uint64_t getSize() const = 0;

  virtual Foundation::QvVector3T<double> getPosition(uint64_t index) const = 0;
  virtual Foundation::QvVector4T<unsigned char> getColor(uint64_t index) const = 0;
  virtual float getIntensity(uint64_t index) const = 0;
  virtual Foundation::QvVector3T<float> getNormal(uint64_t index) const = 0;
  virtual uint8_t getClassification(uint64_t index) const = 0;
  virtual uint16_t getSegment(uint64_t index) const = 0;
  virtual double getTimestamp(uint64_t index) const = 0;

  virtual bool hasColor() const = 0;
  virtual bool hasIntensity() const = 0;
  virtual bool hasNormal() const = 0;
  virtual bool hasClassification() const = 0;
  virtual bool hasSegment() const = 0;
  virtual bool hasTimestamp() const = 0;
};

}  // namespace Korveth::Nexmora::Data
