/*
 * Sorts a file by its name alone, never opening it; the first matching ending decides, and an
 * unknown or missing one means conversion.
 */
#include "import/PointFileKind.h"

namespace Korveth::Nexmora::ImportExport {

uint32_t classifyPointFileName(const Foundation::QvString& name) {
  for (const wchar_t* ending : {L".pts", L".xyz", L".txt"})
    if (name.endsWith(ending, true)) return POINT_FILE_TEXT;
  if (name.endsWith(L".qvs", true)) return POINT_FILE_SCAN;
  if (name.endsWith(L".qvp", true)) return POINT_FILE_PROJECT;
  return POINT_FILE_CONVERTED;
}

}  // namespace Korveth::Nexmora::ImportExport
