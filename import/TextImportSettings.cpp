/*
 * Turns the column names and unit numbers of the text import settings into what a point reader
 * works with. The constructor fills the fourteen named slots with defaults, and a detection or a
 * user may then rename them. mapTextColumnNames goes through the columns to be read and looks each
 * name up with textColumnKindOfName, so its result lines up with the file's columns by position.
 */
#include "import/TextImportSettings.h"

#include <new>

#include "importlibrary/ScanImportData.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvString;

const wchar_t* const kDefaultTextColumnNames[kTextColumnSlots] = {L"X",
                                                                  L"Y",
                                                                  L"Z",
                                                                  L"R",
                                                                  L"G",
                                                                  L"B",
                                                                  L"V1",
                                                                  L"V2",
                                                                  L"V3",
                                                                  L"Int(1)",
                                                                  L"Int(256)",
                                                                  L"Int(4084)",
                                                                  L"Classification",
                                                                  L"Timestamp"};
const wchar_t* const kTextColumnNone = L"None";

TextImportSettings::TextImportSettings() {
  // Reserving every slot first turns a lack of memory into bad_alloc before the first name is
  // appended.
  if (!columnNames.reserve(kTextColumnSlots)) throw std::bad_alloc();
  for (const wchar_t* n : kDefaultTextColumnNames) columnNames.append(QvString(n));
}

double textUnitsFactor(uint32_t units) noexcept {
  switch (units) {
    case 0: return 0.001;
    case 1: return 0.01;
    case 2: return 1.0;
    case 3: return 0.0254;
    case 4: return 0.3048;
    // About 0.3048006, so a coordinate of 1,000,000 ft moves by some 0.6 m if the two foot units
    // are mixed up.
    case 5: return 1200.0 / 3937.0;
    default: return 1.0;
  }
}

uint32_t textColumnKindOfName(const QvString& name) noexcept {
  static const struct {
    const wchar_t* name;
    uint32_t kind;
  } kTable[] = {
      {L"X", TEXT_COLUMN_X},
      {L"Y", TEXT_COLUMN_Y},
      {L"Z", TEXT_COLUMN_Z},
      {L"Int(1)", TEXT_COLUMN_INTENSITY},
      {L"Int(256)", TEXT_COLUMN_INTENSITY},
      {L"Int(4084)", TEXT_COLUMN_INTENSITY},
      {L"R", TEXT_COLUMN_R},
      {L"G", TEXT_COLUMN_G},
      {L"B", TEXT_COLUMN_B},
      {L"V1", TEXT_COLUMN_NX},
      {L"V2", TEXT_COLUMN_NY},
      {L"V3", TEXT_COLUMN_NZ},
      {L"classification", TEXT_COLUMN_CLASSIFICATION},
  };
  // The true flag ignores case, which is how the default name "Classification" finds its
  // lower-case entry.
  for (const auto& entry : kTable)
    if (name.isEqualTo(QvString(entry.name), true)) return entry.kind;
  return TEXT_COLUMN_IGNORED;
}

void mapTextColumnNames(const TextImportSettings& settings, std::vector<uint32_t>& kinds) {
  kinds.clear();
  // A negative count becomes 0, since as a size_t it would ask reserve for a huge amount.
  const int32_t count = settings.columnCount > 0 ? settings.columnCount : 0;
  kinds.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t slot = uint32_t(i);
    // With 16 columns and 14 names, columns 14 and 15 get the ignored kind, so the result still
    // has 16 entries.
    kinds.push_back(slot < settings.columnNames.size() ? textColumnKindOfName(settings.columnNames[slot])
                                                       : uint32_t(TEXT_COLUMN_IGNORED));
  }
}

}  // namespace Korveth::Nexmora::ImportExport
