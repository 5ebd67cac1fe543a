#pragma once
// QvScanMetadata: the host's description of one scan it streams into the
// library (QvScanDataStreamImporter, the scan and project import sessions).
// A default-constructed record holds the defaults given beside each field;
// the host sets the others.
#include <array>
#include <cstdint>

#include "platform/common/QvMatrix4x4T.h"
#include "platform/common/QvString.h"
#include "QvTypes.h"

namespace Korveth::Nexmora::Data {

struct QvScanMetadata {
  // The scan's name; its files are named after it (it must be a name a file
  // can have: no '/', '\\', control characters, not "." or "..").
  Foundation::QvString name;
  // 1: the points carry timestamps; any other value: they do not. Read for
  // unstructured scans only.
  uint32_t pointFormat = 0;
  // QV_SCAN_TYPE_TERRESTRIAL (0) or QV_SCAN_TYPE_LIDAR (1).
  QvScanType scanType = QV_SCAN_TYPE_TERRESTRIAL;
  // 1: a structured (station) scan whose points come with their grid cells;
  // 0: unstructured points.
  uint8_t structured = 0;
  // The scan's transform (row-major; identity by default).
  Foundation::QvMatrix4x4T<double> transform;
  // The coordinate system of the points; empty: none.
  Foundation::QvString coordinateSystem;
  // The number of points the host expects to hand over (progress only).
  uint64_t pointCount = 0;
  // Carried with the record; the library does not read them.
  std::array<double, 4> reserved{0.0, 0.0, 0.0, 0.0};
  // Angles between neighbouring columns and rows of a structured scan's
  // grid, in radians; used to derive the grid when its counts are 0.
  double azimuthStep = 0.0;
  double elevationStep = 0.0;
  // Rows and columns of a structured scan's grid; 0 when unknown.
  uint32_t rowCount = 0;
  uint32_t columnCount = 0;
};

}  // namespace Korveth::Nexmora::Data
