#pragma once
// getPointFileCoordinateSystem: the coordinate-system text of a point file,
// by its extension (any case):
//   ".las", ".laz" with native LAS reading on: what the LAS data source reads
//                  from the file (its WKT or its GeoKeys);
//   ".e57" with native E57 reading on: empty (an E57 file gives its systems
//                  per scan);
//   otherwise: the system an external parser plug-in reports for the file's
//                  first scan; empty without a parser, when the parser cannot
//                  open the file or when the file holds no scan.
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

Foundation::QvString getPointFileCoordinateSystem(const Foundation::QvString& path);

}  // namespace Korveth::Nexmora::ImportExport::ImportService
