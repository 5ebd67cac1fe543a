#pragma once
// classifyPointFileName: what the import does with a file, by the ending of
// its name (compared case-insensitively, in the order of the table):
//   ".pts", ".xyz", ".txt"  2  a text point file (read with text settings)
//   ".qvs"                  0  a scan file, taken as it is
//   ".qvp"                  3  a project file
//   anything else           1  another format, converted by the import library
#include <cstdint>

#include "platform/common/QvString.h"

namespace Korveth::Nexmora::ImportExport {

enum PointFileKind : uint32_t {
  POINT_FILE_SCAN = 0,
  POINT_FILE_CONVERTED = 1,
  POINT_FILE_TEXT = 2,
  POINT_FILE_PROJECT = 3,
};

uint32_t classifyPointFileName(const Foundation::QvString& name);

}  // namespace Korveth::Nexmora::ImportExport
