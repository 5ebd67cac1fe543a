#pragma once
// QvStructuredScanInfo: the grid of a structured scan's range image and the
// angular extent of its points. The maxima start below the minima, so the
// first point that counts sets both ends.
#include <cstdint>
#include <numbers>

namespace Korveth::Nexmora::Foundation {

struct QvStructuredScanInfo {
  uint32_t columns = 0;
  uint32_t rows = 0;
  double maxAzimuth = -std::numbers::pi;
  double minAzimuth = std::numbers::pi;
  double maxElevation = -std::numbers::pi / 2;
  double minElevation = std::numbers::pi / 2;
};

}  // namespace Korveth::Nexmora::Foundation
