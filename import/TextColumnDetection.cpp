/*
 * Guesses the column layout of a point text file from its first lines. Both readTextHead versions
 * gather those lines through the same collector, from a file or from memory. detectTextColumns
 * then takes two sample lines from the end, finds a delimiter that gives both the same number of
 * numeric fields, sets a running index aside, names the columns and looks for the first data line.
 * When no layout is found it returns before touching the settings.
 */
#include "import/TextColumnDetection.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <new>
#include <string>

#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvString;

namespace {

// Collects head lines from bytes fed in pieces: at most kTextHeadLines
// lines, each kept to kTextHeadLineBytes bytes.
class HeadCollector {
 public:
  bool full() const noexcept { return lines_.size() >= kTextHeadLines; }

  // A line may span several calls, as its unfinished part stays in line_. Bytes past the length
  // limit are dropped up to the next newline, so an overlong line still counts as one.
  void feed(const char* data, size_t n) {
    for (size_t i = 0; i < n && !full(); ++i) {
      const char c = data[i];
      pending_ = true;
      if (c == '\n') {
        push();
      } else if (line_.size() < kTextHeadLineBytes) {
        line_.push_back(c);
      }
    }
  }

  std::vector<QvString> finish() {
    // Keeps a last line that has no newline; text ending in a newline adds no empty line. The
    // lines are moved out, so this is the last call on a collector.
    if (pending_ && !full()) push();
    return std::move(lines_);
  }

 private:
  void push() {
    std::string_view text(line_);
    if (lines_.empty() && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    lines_.push_back(QvString(text).trim());
    line_.clear();
    pending_ = false;
  }

  std::vector<QvString> lines_;
  std::string line_;
  bool pending_ = false;
};

bool isNumber(const QvString& field, double& value) { return field.toDouble(value); }

std::vector<size_t> numericPositions(const std::vector<QvString>& fields) {
  std::vector<size_t> positions;
  double v;
  for (size_t i = 0; i < fields.size(); ++i)
    if (isNumber(fields[i], v)) positions.push_back(i);
  return positions;
}

// The negated range test also rejects NaN. The tolerance applies to the squared length: 0.6, 0.8,
// 0 gives 1 and passes, while 0, 0, 0 fails.
bool isUnit(double a, double b, double c) {
  for (double v : {a, b, c})
    if (!(v >= -1.0 && v <= 1.0)) return false;
  return std::fabs(a * a + b * b + c * c - 1.0) < 0.001;
}

bool isByte(double a, double b, double c) {
  for (double v : {a, b, c})
    if (!(v >= 0.0 && v < 256.0)) return false;
  return true;
}

bool holdsBlank(const QvString& line) { return line.view().find(L' ') != std::wstring_view::npos; }

// The names of the numeric columns past Z, by their count and A's values
// e[1], e[2], ... there; none when the rules name none.
std::vector<const wchar_t*> namesPastZ(size_t count, const std::array<double, 12>& e) {
  const wchar_t *I = L"Int(1)", *R = L"R", *G = L"G", *B = L"B", *V1 = L"V1", *V2 = L"V2", *V3 = L"V3";
  // The count includes X, Y and Z. Unit tests come before byte tests because a normal such as 0,
  // 0, 1 also passes as bytes: with 7 columns and 120, 0, 0, 1 past Z, the result is intensity and
  // then a normal.
  switch (count) {
    case 4: return {I};
    case 6:
      if (isUnit(e[1], e[2], e[3])) return {V1, V2, V3};
      return {R, G, B};
    case 7:
      if (isUnit(e[2], e[3], e[4])) return {I, V1, V2, V3};
      if (isUnit(e[1], e[2], e[3])) return {V1, V2, V3, I};
      if (isByte(e[2], e[3], e[4])) return {I, R, G, B};
      if (isByte(e[1], e[2], e[3])) return {R, G, B, I};
      return {};
    case 9:
      if (isUnit(e[1], e[2], e[3])) return {V1, V2, V3, R, G, B};
      return {R, G, B, V1, V2, V3};
    case 10:
      if (isUnit(e[1], e[2], e[3])) {
        // If e[4] to e[7] all fit a byte, both orders are possible, and intensity before colour
        // wins.
        if (isByte(e[5], e[6], e[7])) return {V1, V2, V3, I, R, G, B};
        return {V1, V2, V3, R, G, B, I};
      }
      if (isUnit(e[2], e[3], e[4])) return {I, V1, V2, V3, R, G, B};
      if (isUnit(e[4], e[5], e[6])) return {R, G, B, V1, V2, V3, I};
      if (isUnit(e[5], e[6], e[7])) {
        if (isByte(e[2], e[3], e[4])) return {I, R, G, B, V1, V2, V3};
        return {R, G, B, I, V1, V2, V3};
      }
      return {};
    default: return {};
  }
}

}  // namespace

std::vector<QvString> readTextHead(const QvString& path) {
  HeadCollector head;
  std::FILE* file = std::fopen(Foundation::toUtf8(path.view()).c_str(), "rb");
  if (file == nullptr) return {};
  std::array<char, 64 * 1024> chunk;
  size_t n;
  while (!head.full() && (n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) head.feed(chunk.data(), n);
  std::fclose(file);
  return head.finish();
}

std::vector<QvString> readTextHead(std::string_view bytes) {
  HeadCollector head;
  head.feed(bytes.data(), bytes.size());
  return head.finish();
}

std::vector<QvString> splitTextFields(const QvString& line, const QvString& delimiter) {
  // For a space, any run of spaces and tabs is one separator and no field is empty, so "1  2\t3"
  // gives three fields.
  if (!delimiter.isEqualTo(QvString(L" "))) return line.split(delimiter);
  std::vector<QvString> fields;
  const std::wstring_view text = line.view();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    if (i == text.size()) break;
    const size_t start = i;
    while (i < text.size() && text[i] != L' ' && text[i] != L'\t') ++i;
    fields.emplace_back(text.substr(start, i - start));
  }
  return fields;
}

void detectTextColumns(const std::vector<QvString>& lines, TextImportSettings& settings) {
  if (lines.size() < 3) return;
  // Samples: the last two non-empty lines, A before B.
  const QvString* a = nullptr;
  const QvString* b = nullptr;
  // Walks back from the end, since header text stands at the top; B is therefore found first.
  for (size_t i = lines.size(); i-- > 0 && a == nullptr;) {
    if (lines[i].isEmpty()) continue;
    if (b == nullptr) b = &lines[i];
    else a = &lines[i];
  }
  if (a == nullptr) return;

  QvString delimiter;
  std::vector<size_t> numeric;
  for (const wchar_t* candidate : {L" ", L",", L".", L"\t"}) {
    const QvString d(candidate);
    // Splitting at a space also splits at tabs, so a line with tabs alone would be taken as
    // space-delimited; skipping it here leaves it to the tab candidate.
    if (d.isEqualTo(QvString(L" ")) && !holdsBlank(*a)) continue;
    std::vector<size_t> inA = numericPositions(splitTextFields(*a, d));
    // The first candidate that fits wins. Only the number of numeric fields has to agree between A
    // and B, not their positions.
    if (inA.size() < 3 || numericPositions(splitTextFields(*b, d)).size() != inA.size()) continue;
    delimiter = d;
    numeric = std::move(inA);
    break;
  }
  if (delimiter.isEmpty()) return;

  // A running index: three lines in a row whose first fields count up by one.
  bool index = false;
  // Four numeric fields are needed so that X, Y and Z remain once the index is removed.
  if (numeric.size() >= 4 && numeric.front() == 0) {
    int run = 0;
    int64_t previous = 0;
    for (const QvString& line : lines) {
      const std::vector<QvString> fields = splitTextFields(line, delimiter);
      int64_t v = 0;
      if (fields.empty() || !fields.front().toInteger(v)) {
        run = 0;
        continue;
      }
      // Values 7, 8, 9 give runs of 1, 2, 3; a jump from 7 to 9 starts again at 1. The test
      // against the maximum keeps previous + 1 from overflowing.
      run = run > 0 && previous != std::numeric_limits<int64_t>::max() && v == previous + 1 ? run + 1 : 1;
      previous = v;
      if (run >= 3) {
        index = true;
        break;
      }
    }
  }
  // The remaining entries keep their original field positions, so X is then named at field 1 or
  // later.
  if (index) numeric.erase(numeric.begin());

  // Names: every slot "None", then the numeric columns by the rules.
  settings.columnNames.clear();
  if (!settings.columnNames.resize(kTextColumnSlots, QvString(kTextColumnNone))) throw std::bad_alloc();
  auto name = [&](size_t position, const wchar_t* text) {
    if (position < kTextColumnSlots) settings.columnNames[uint32_t(position)] = QvString(text);
  };
  const wchar_t* const xyz[3] = {L"X", L"Y", L"Z"};
  for (size_t k = 0; k < 3 && k < numeric.size(); ++k) name(numeric[k], xyz[k]);
  const std::vector<QvString> fieldsOfA = splitTextFields(*a, delimiter);
  std::array<double, 12> e{};
  // e[1] is the first value past Z, taken from numeric[3]; e[0] stays unused.
  for (size_t k = 3; k < numeric.size() && k - 2 < e.size(); ++k) isNumber(fieldsOfA[numeric[k]], e[k - 2]);
  const std::vector<const wchar_t*> past = namesPastZ(numeric.size(), e);
  for (size_t k = 0; k < past.size(); ++k) name(numeric[3 + k], past[k]);
  // Counts up to the last numeric field: text fields and an index before it are included, trailing
  // text is not. An index with X, Y, Z in fields 0 to 3 gives 4.
  const size_t count = numeric.back() + 1;
  settings.columnCount =
      count > size_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max() : int32_t(count);
  settings.delimiter = delimiter;

  // Header lines: those before the first line with as many numeric fields as A.
  for (size_t j = 0; j < lines.size(); ++j) {
    const size_t found = numericPositions(splitTextFields(lines[j], delimiter)).size();
    // The index was removed from numeric but is still in the lines, hence the added one. Line A
    // itself matches, so a value is set each time; two title lines before the data give 2.
    if (found == numeric.size() + (index ? 1 : 0)) {
      settings.headerLines = int32_t(j);
      break;
    }
  }
}

}  // namespace Korveth::Nexmora::ImportExport
