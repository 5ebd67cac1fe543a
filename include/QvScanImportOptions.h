#pragma once
// QvScanImportOptions: how the library filters the points of a scan the host
// streams into it. A default-constructed record sets no limit.
#include <cstdint>

#include "platform/common/QvString.h"

namespace Korveth::Nexmora::Data {

struct QvScanImportOptions {
  // Kept ranges (distance from the scanner, structured scans only) in
  // metres; negative: not set.
  double rangeMin = -1.0;
  double rangeMax = -1.0;
  // Kept intensities; negative: not set.
  int8_t intensityMin = -1;
  int8_t intensityMax = -1;
  // 100: no noise filter; any other value: the noise filter's level.
  uint32_t noiseFilterLevel = 0;
  // Point density of the result (0xFFFFFFFF: all points).
  uint32_t density = 0xFFFFFFFFu;
  uint8_t filterFlag = 1;
  // Carried with the record; the library does not read it.
  uint8_t reserved = 1;
  // The coordinate system of the result; empty: none (the points keep
  // their own).
  Foundation::QvString targetCS;
};

}  // namespace Korveth::Nexmora::Data
