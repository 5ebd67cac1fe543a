#pragma once
// Detection of a text point file's layout from the head of the file: the
// delimiter, a running index in the first column, the header lines to skip
// and the meaning of each numeric column.
//
// - The head is the first kTextHeadLines lines, each trimmed; of a longer
//   line only the first kTextHeadLineBytes bytes are kept (the rest is
//   passed over, the lines after it are still read). A UTF-8 byte order
//   mark is dropped.
// - Samples A and B are the last two non-empty lines of the head (header
//   lines come first). A delimiter is taken when A has at least 3 numeric
//   fields under it and B as many. Candidates in order: " " (runs of blanks
//   and tabs, taken only for a line that holds a blank), ",", ".", "\t".
// - A number is the whole trimmed field in the C locale's syntax.
// - The first column is an index when A has at least 4 numeric fields and
//   three lines in a row begin with integers that count up by one.
// - The headerLines are the lines before the first line with as many numeric
//   fields (the index aside) as A.
// - The first three numeric columns are X, Y, Z; further numeric columns are
//   named by their count and A's values (unit vectors are normals, byte
//   triples colours). Columns that are not numeric, and numeric ones the
//   rules do not name, are "None" (ignored).
// Detection that finds no delimiter leaves the settings as they were.
#include <cstddef>
#include <string_view>
#include <vector>

#include "import/TextImportSettings.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::ImportExport {

constexpr size_t kTextHeadLines = 20;
constexpr size_t kTextHeadLineBytes = 4095;

// The trimmed head lines of the file at `path`; none when it cannot be read.
std::vector<Foundation::QvString> readTextHead(const Foundation::QvString& path);
// The same from bytes held in memory.
std::vector<Foundation::QvString> readTextHead(std::string_view bytes);

// The fields of `line` under `delimiter`: for " ", the runs between blanks
// and tabs (none before the first field); for any other, the pieces between
// its occurrences, empty ones kept.
std::vector<Foundation::QvString> splitTextFields(const Foundation::QvString& line,
                                                  const Foundation::QvString& delimiter);

// Detects the layout from `lines` into `settings` (delimiter, headerLines,
// columnNames, columnCount); leaves them when the lines give no layout.
void detectTextColumns(const std::vector<Foundation::QvString>& lines, TextImportSettings& settings);

}  // namespace Korveth::Nexmora::ImportExport
