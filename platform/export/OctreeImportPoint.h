#pragma once
// The points a scan writer takes: position in the scan frame and every
// attribute a scan file can hold. Which attributes are written is the
// writer's setting; the others are ignored.
#include <cstdint>

namespace Korveth::Nexmora::ImportExport {

struct BasicOctreeImportPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  uint16_t normal = 0x8080;  // octahedral code (NormalUtils::indexForNormal); 0x8080 is +z
  uint16_t segment = 0;
  uint8_t rgba[4] = {0, 0, 0, 255};
  float intensity = 0.0f;
  uint8_t classification = 0;
};

struct ExtendedOctreeImportPoint : BasicOctreeImportPoint {
  double timestamp = 0.0;
};

}  // namespace Korveth::Nexmora::ImportExport

namespace Korveth::Nexmora::ImportExport {

// A point of a structured scan: its direction from the scanner as well.
struct StructuredOctreeImportPoint : BasicOctreeImportPoint {
  float azimuth = 0.0f;    // radians
  float elevation = 0.0f;  // radians
};

}  // namespace Korveth::Nexmora::ImportExport
