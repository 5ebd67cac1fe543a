#pragma once
// QvScanMetaData: what a point source knows about its scan as a whole: which
// attributes its points carry, and the range of the intensities it read.
#include <cstdint>
#include <limits>

namespace Korveth::Nexmora::Foundation {

struct QvScanMetaData {
  // Attribute bits of `capabilities`.
  static constexpr uint8_t kColour = 1;
  static constexpr uint8_t kNormals = 2;
  static constexpr uint8_t kIntensity = 4;
  static constexpr uint8_t kClassification = 8;
  static constexpr uint8_t kTimestamps = 16;

  uint8_t capabilities = 0;
  // Version of this record's layout; 1 for records made by this library.
  uint32_t version = 1;
  // The intensities seen so far (minimum > maximum until the first one).
  float minIntensity = std::numeric_limits<float>::max();
  float maxIntensity = std::numeric_limits<float>::lowest();

  void noteIntensity(float v) noexcept {
    if (v < minIntensity) minIntensity = v;
    if (v > maxIntensity) maxIntensity = v;
  }
};

}  // namespace Korveth::Nexmora::Foundation
