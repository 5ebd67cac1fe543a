// Reads the input as a text point file with settings drawn from its first
// two bytes (delimiter, header lines, column kinds), once front to back and
// once split into many small ranges, and checks that both give the same
// points and the same count of skipped lines.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "importlibrary/TextDataSource.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;

struct Point {
  double x, y, z;
  uint8_t r, g, b, c;
  float intensity;
  bool operator==(const Point& o) const {
    return std::memcmp(&x, &o.x, sizeof x) == 0 && std::memcmp(&y, &o.y, sizeof y) == 0 &&
           std::memcmp(&z, &o.z, sizeof z) == 0 && r == o.r && g == o.g && b == o.b && c == o.c &&
           std::memcmp(&intensity, &o.intensity, sizeof intensity) == 0;
  }
};

// Appends without clearing, so calls for successive ranges build one list in reading order.
void readAll(Foundation::IQvUserDataSource& s, std::vector<Point>& out) {
  while (s.readNextPoint()) {
    Point p{};
    s.getPosition(p.x, p.y, p.z);
    s.getColor(p.r, p.g, p.b);
    s.getClassification(p.c);
    s.getIntensity(p.intensity);
    out.push_back(p);
    const double progress = s.getProgress();
    // Written as a negated range test so that a NaN, which fails both comparisons, is reported
    // too.
    if (!(progress >= 0.0 && progress <= 1.0)) qvfuzz::fail("progress outside 0..1");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const wchar_t* const kDelimiters[] = {L" ", L",", L";", L"\t"};
  static const std::vector<uint32_t> kColumns[] = {
      {TEXT_COLUMN_X, TEXT_COLUMN_Y, TEXT_COLUMN_Z},
      {TEXT_COLUMN_X, TEXT_COLUMN_Y, TEXT_COLUMN_Z, TEXT_COLUMN_INTENSITY, TEXT_COLUMN_R, TEXT_COLUMN_G, TEXT_COLUMN_B},
      {TEXT_COLUMN_IGNORED, TEXT_COLUMN_X, TEXT_COLUMN_Y, TEXT_COLUMN_Z, TEXT_COLUMN_CLASSIFICATION},
      {TEXT_COLUMN_X, TEXT_COLUMN_Y, TEXT_COLUMN_Z, TEXT_COLUMN_NX, TEXT_COLUMN_NY, TEXT_COLUMN_NZ},
  };
  ScanTextSettings settings;
  // Bits 0-1 pick the delimiter, 2-3 the header lines, 4-5 the columns and 6 the scale. With 0x56
  // that gives a semicolon, one header line, the columns with intensity and colour, and 0.3048.
  settings.delimiter = kDelimiters[data[0] & 3];
  settings.headerLines = (data[0] >> 2) & 3;
  settings.columnKinds = kColumns[(data[0] >> 4) & 3];
  settings.scale = (data[0] & 0x40) != 0 ? 0.3048 : 1.0;
  const unsigned ranges = 2 + (data[1] & 15);
  const auto path = qvfuzz::writeScratchFile("input.pts", data + 2, size - 2);

  TextDataSource whole(path.wstring(), settings);
  std::vector<Point> serial;
  // An input that cannot be opened is no finding, but once this open succeeds the second one must
  // as well.
  if (!whole.open()) return 0;
  readAll(whole, serial);
  const uint64_t skipped = whole.getSkippedRecordCount();
  whole.close();

  TextDataSource splitter(path.wstring(), settings);
  // A minimum of 1 to 16 bytes lets even tiny inputs split. It has to be set before getReadRanges
  // is called.
  splitter.setMinimumRangeBytes(1 + (data[1] >> 4));
  if (!splitter.open()) qvfuzz::fail("a second open failed");
  std::vector<Point> parts;
  uint64_t partSkipped = 0;
  for (const auto& range : splitter.getReadRanges(ranges)) {
    auto part = splitter.openRange(range);
    if (!part) qvfuzz::fail("a range did not open");
    readAll(*part, parts);
    partSkipped += part->getSkippedRecordCount();
    part->close();
  }
  splitter.close();
  // The vectors compare element by element, so ranges handed out in the wrong order fail as well
  // as lost or doubled points.
  if (parts != serial) qvfuzz::fail("the ranges read other points than the whole file");
  if (partSkipped != skipped) qvfuzz::fail("the ranges skipped other lines than the whole file");
  return 0;
}
