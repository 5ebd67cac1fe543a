#pragma once
// TextImportSettings: how a text point file is read, as the host's users see
// it: a delimiter, a length unit with a scale, header lines to skip, and a
// name for each column.
//
// Column names and the kinds they map to (compared case-insensitively):
//   "X" 0, "Y" 1, "Z" 2, "Int(1)" / "Int(256)" / "Int(4084)" 3 (intensity),
//   "R" 4, "G" 5, "B" 6, "V1" 7, "V2" 8, "V3" 9 (normal), "Classification" 11;
//   any other name ("None", "Timestamp", ...) 10 (ignored).
// Units (the scale is given in them) and their factor to metres:
//   0 mm 0.001, 1 cm 0.01, 2 m 1.0, 3 in 0.0254, 4 ft 0.3048,
//   5 US survey ft 1200/3937; any other 1.0.
#include <cstdint>
#include <vector>

#include "platform/common/QvBuffer.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::ImportExport {

// Named columns a settings record has (its slots).
constexpr uint32_t kTextColumnSlots = 14;

// The default column names, slot 0 to 13: "X", "Y", "Z", "R", "G", "B",
// "V1", "V2", "V3", "Int(1)", "Int(256)", "Int(4084)", "Classification",
// "Timestamp".
extern const wchar_t* const kDefaultTextColumnNames[kTextColumnSlots];
// The name of a column that holds nothing to read.
extern const wchar_t* const kTextColumnNone;

struct TextImportSettings {
  // The defaults of the settings a detection makes ("Auto Import").
  TextImportSettings();

  Foundation::QvString name = L"Auto Import";
  Foundation::QvString delimiter = L" ";  // the blank: runs of blanks and tabs
  uint32_t units = 2;
  float scale = 1.0f;
  int32_t headerLines = 0;
  // kTextColumnSlots names; columns past them are ignored.
  Foundation::QvBuffer<Foundation::QvString> columnNames;
  // Columns of the file that are read (may exceed the slots).
  int32_t columnCount = 3;
};

// Metres per unit of `units` (the table above).
double textUnitsFactor(uint32_t units) noexcept;

// The column kind (ScanImportData's TextColumnKind) of a column name.
uint32_t textColumnKindOfName(const Foundation::QvString& name) noexcept;

// One kind per column read, in order: the kinds of the first `columnCount`
// names, and the ignored kind for columns past the named slots.
void mapTextColumnNames(const TextImportSettings& settings, std::vector<uint32_t>& kinds);

}  // namespace Korveth::Nexmora::ImportExport
