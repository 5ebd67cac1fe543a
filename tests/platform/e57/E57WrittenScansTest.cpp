// Scans written by the tests' small writer: every kind of field and every
// kind of bit width, values straddling packets, streams cut at their own
// pace, empty and index packets between the data packets, gridded spherical
// scans with a pose, and several scans in one file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "E57SmallWriter.h"

using namespace e57test;

namespace {

// Codes are offsets from minimum, not the values themselves: for -2048 to 2047 the range is 4095
// and code 0 stands for -2048. With n == 0 the codes stay empty and the generator is not advanced,
// so a caller can fill them by hand.
WriterField integerField(const char* name, int64_t minimum, int64_t maximum, std::mt19937_64& random, size_t n) {
  WriterField f;
  f.name = name;
  f.minimum = minimum;
  f.maximum = maximum;
  // Subtracting as unsigned keeps the widest case defined: int64 maximum minus int64 minimum
  // overflows as signed, but gives 2^64 - 1 here.
  const uint64_t range = static_cast<uint64_t>(maximum) - static_cast<uint64_t>(minimum);
  // For the full 64-bit range, range + 1 would wrap to 0 and the modulo would divide by zero, so
  // the raw draw is taken. With minimum == maximum the range is 0 and each code is random() % 1,
  // which is 0.
  for (size_t i = 0; i < n; ++i) f.codes.push_back(range == ~uint64_t{0} ? random() : random() % (range + 1));
  return f;
}

// The limits are the raw integers before scaling. A raw range of -1000000 to 1000000 with scale
// 0.001 and offset 5 gives values from -995 to 1005.
WriterField scaledField(const char* name, int64_t minimum, int64_t maximum, double scale, double offset,
                        std::mt19937_64& random, size_t n) {
  WriterField f = integerField(name, minimum, maximum, random, n);
  f.type = WriterField::ScaledInteger;
  f.scale = scale;
  f.offset = offset;
  return f;
}

// A code here is the number's bit pattern, with a single held in the low 32 bits. expectedValue
// turns it back with the same bit_cast, so nothing is lost on the way.
WriterField floatField(const char* name, bool single, std::mt19937_64& random, size_t n) {
  WriterField f;
  f.name = name;
  f.type = single ? WriterField::Float32 : WriterField::Float64;
  // The values are finite, which the exact comparisons rely on: a NaN would never equal itself.
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  for (size_t i = 0; i < n; ++i)
    f.codes.push_back(single ? std::bit_cast<uint32_t>(static_cast<float>(value(random)))
                             : std::bit_cast<uint64_t>(value(random)));
  return f;
}

// The value a field's code stands for, as the batch gives it.
double expectedValue(const WriterField& f, size_t i) {
  const uint64_t code = f.codes[i];
  switch (f.type) {
    case WriterField::Integer:
      // The sum is made unsigned and then read as signed, the reverse of the subtraction in
      // integerField: -2048 with code 4095 gives 2047, and the int64 minimum with a code of 2^64 -
      // 1 gives the int64 maximum without signed overflow.
      return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(f.minimum) + code));
    case WriterField::ScaledInteger:
      // Scale is applied before offset, and the result is compared exactly, so a reader that
      // rounded in another order could fail in the last bit.
      return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(f.minimum) + code)) * f.scale + f.offset;
    case WriterField::Float32: return std::bit_cast<float>(static_cast<uint32_t>(code));
    case WriterField::Float64: return std::bit_cast<double>(code);
  }
  // Reached only if type is none of the four kinds above.
  return 0.0;
}

// The batch's values of a field by its name, as doubles.
std::vector<double> batchValues(const E57PointBatch& b, const std::string& name) {
  // Turns an integer column into doubles. Integers beyond 2^53 may be rounded, but expectedValue
  // converts to double too, so both sides are compared after the same rounding.
  auto widen = [](const auto& v) { return std::vector<double>(v.begin(), v.end()); };
  if (name == "cartesianX") return b.cartesianX;
  if (name == "cartesianY") return b.cartesianY;
  if (name == "cartesianZ") return b.cartesianZ;
  if (name == "cartesianInvalidState") return widen(b.cartesianInvalidState);
  if (name == "sphericalRange") return b.sphericalRange;
  if (name == "sphericalAzimuth") return b.sphericalAzimuth;
  if (name == "sphericalElevation") return b.sphericalElevation;
  if (name == "sphericalInvalidState") return widen(b.sphericalInvalidState);
  if (name == "intensity") return b.intensity;
  if (name == "isIntensityInvalid") return widen(b.isIntensityInvalid);
  if (name == "colorRed") return b.colorRed;
  if (name == "colorGreen") return b.colorGreen;
  if (name == "colorBlue") return b.colorBlue;
  if (name == "isColorInvalid") return widen(b.isColorInvalid);
  if (name == "rowIndex") return widen(b.rowIndex);
  if (name == "columnIndex") return widen(b.columnIndex);
  if (name == "timeStamp") return b.timeStamp;
  if (name == "isTimeStampInvalid") return widen(b.isTimeStampInvalid);
  if (name == "returnIndex") return widen(b.returnIndex);
  if (name == "returnCount") return widen(b.returnCount);
  // An unknown name gives an empty vector, which the size check in expectFieldsAsWritten reports
  // as a mismatch whenever the batch holds points.
  return {};
}

// Compares a batch with the codes it came from. begin is the scan's record number of the batch's
// first point, so point i is checked against code begin + i. A failed ASSERT leaves this helper
// only; the calling test goes on.
void expectFieldsAsWritten(const WriterScan& scan, const E57PointBatch& batch, uint64_t begin) {
  for (const WriterField& f : scan.fields) {
    const std::vector<double> got = batchValues(batch, f.name);
    if (f.name.find(':') != std::string::npos) continue;  // skipped by the reader
    // The sizes must agree before values are compared, or a column cut short would pass on the
    // part it has.
    ASSERT_EQ(got.size(), batch.count) << f.name;
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], expectedValue(f, begin + i))
          << f.name << " record " << begin + i << " of " << f.bits() << "-bit field";
  }
}

// One scan with a field of every kind the reader knows, at bit widths from 0
// to 64, and a field of an extension the reader skips.
WriterScan everyKindOfField(size_t n) {
  // The fixed seed makes the scan the same on each call with the same n. The fields draw from this
  // one generator in turn, so adding or moving a field changes the values of those after it.
  std::mt19937_64 random(42);
  WriterScan scan;
  scan.name = "every field";
  scan.guid = "{A}";
  // Must equal the number of codes in each field; the test of the short stream breaks this rule to
  // provoke an error.
  scan.records = n;
  scan.fields.push_back(scaledField("cartesianX", -1000000, 1000000, 0.001, 5.0, random, n));  // 21 bits
  scan.fields.push_back(floatField("cartesianY", true, random, n));
  scan.fields.push_back(floatField("cartesianZ", false, random, n));
  scan.fields.push_back(integerField("cartesianInvalidState", 0, 2, random, n));                     // 2 bits
  // Packed values of this width do not line up with bytes: one that starts at bit 7 of a byte ends
  // 68 bits on and touches nine bytes, more than a single 64-bit load covers.
  scan.fields.push_back(scaledField("sphericalRange", 0, int64_t{1} << 60, 1e-18, 0.0, random, n));  // 61 bits
  // The range is 2^63, so codes run from 0 to 2^63 inclusive and the top one needs the 64th bit.
  scan.fields.push_back(scaledField("sphericalAzimuth", -(int64_t{1} << 62), int64_t{1} << 62, 1e-18, 0.0, random, n));
  // Codes fill 57 bits exactly. This is the widest value that fits in eight bytes from any
  // starting bit, since 7 + 57 = 64.
  scan.fields.push_back(scaledField("sphericalElevation", 0, (int64_t{1} << 57) - 1, 1e-17, 0.0, random, n));
  // Placed between known fields, so the reader must pass over this stream and still match the
  // later streams to their names.
  scan.fields.push_back(integerField("ext:weight", 0, 1000, random, n));
  scan.fields.push_back(integerField("sphericalInvalidState", 0, 2, random, n));
  scan.fields.push_back(integerField("intensity", -2048, 2047, random, n));  // 12 bits
  scan.fields.push_back(integerField("isIntensityInvalid", 0, 1, random, n));
  // The three channels have different widths, 8, 16 and 10 bits, so a mix-up between them shows in
  // the values and in the limits.
  scan.fields.push_back(integerField("colorRed", 0, 255, random, n));
  scan.fields.push_back(integerField("colorGreen", 0, 65535, random, n));
  scan.fields.push_back(integerField("colorBlue", 0, 1023, random, n));
  scan.fields.push_back(integerField("isColorInvalid", 0, 1, random, n));
  scan.fields.push_back(integerField("rowIndex", 0, 99, random, n));
  // The minimum is not 0, so a reader that forgets to add it is caught. The range of 9989 needs 14
  // bits.
  scan.fields.push_back(integerField("columnIndex", 10, 9999, random, n));
  scan.fields.push_back(floatField("timeStamp", false, random, n));
  // Minimum and maximum are equal, so no bits are stored and the value 1 has to come from the
  // prototype alone.
  scan.fields.push_back(integerField("isTimeStampInvalid", 1, 1, random, n));  // 0 bits
  // This is the field that takes the full-range branch in integerField.
  scan.fields.push_back(integerField("returnIndex", std::numeric_limits<int64_t>::min(),
                                     std::numeric_limits<int64_t>::max(), random, n));  // 64 bits
  scan.fields.push_back(integerField("returnCount", 3, 3, random, n));                  // 0 bits
  return scan;
}

// Keeps the file image together with the reader opened on it. Members are destroyed in reverse
// order, so the reader goes before the bytes; keep bytes declared first.
struct Written {
  Bytes bytes;
  std::unique_ptr<E57Reader> reader;
};

Written openWritten(const std::vector<WriterScan>& scans, const WriterOptions& options = {}) {
  Written w;
  // The image is stored in the struct before opening, so the reader gets the address of the buffer
  // that is handed back with it and not of a passing local.
  w.bytes = writeE57(scans, options);
  E57Status status;
  w.reader = E57Reader::openMemory(w.bytes.data(), w.bytes.size(), status);
  // EXPECT is used because ASSERT cannot return from a function with a result. Callers therefore
  // have to check the reader before using it.
  EXPECT_EQ(status, E57Status::Ok) << describe(status);
  return w;
}

}  // namespace

// Writes the same scan in two packet layouts and expects equal results from both, for whole reads
// and for part reads.
TEST(E57WrittenScans, EveryFieldKindAndBitWidthReadsAsWritten) {
  const WriterScan scan = everyKindOfField(20011);
  for (bool emptyPackets : {false, true}) {
    SCOPED_TRACE(emptyPackets ? "with empty and index packets" : "data packets only");
    WriterOptions options;
    options.emptyPackets = emptyPackets;
    Written w = openWritten({scan}, options);
    ASSERT_TRUE(w.reader);
    const E57ScanInfo& info = w.reader->getScans()[0];
    EXPECT_EQ(info.recordCount, scan.records);
    // Twenty low bits, one for each of the twenty known fields in everyKindOfField. The extension
    // field adds no bit.
    EXPECT_EQ(info.fields, (1u << 20) - 1);
    EXPECT_TRUE(info.isGridded());
    // Limits the file does not record come from the prototype.
    EXPECT_TRUE(info.intensityLimits.present);
    EXPECT_EQ(info.intensityLimits.minimum, -2048);
    EXPECT_EQ(info.intensityLimits.maximum, 2047);
    EXPECT_EQ(info.colorLimits[1].maximum, 65535);
    EXPECT_EQ(info.columnIndexBounds.minimum, 10);
    EXPECT_EQ(info.columnIndexBounds.maximum, 9999);
    // Unlike the limits, cartesian bounds are not filled in from the prototype, although
    // cartesianX has a minimum and maximum there.
    EXPECT_FALSE(info.cartesianBounds[0].present);
    // The first step is larger than the scan, so one step takes it whole. With 999 the read needs
    // twenty full steps and a last one of 31 records, which tests that decoding resumes in
    // mid-stream.
    for (size_t step : {size_t{1} << 20, size_t{999}}) {
      Records all = readRecords(*w.reader, 0, 0, scan.records, step);
      ASSERT_EQ(all.status, E57Status::Ok) << describe(all.status);
      ASSERT_EQ(all.points.count, scan.records);
      expectFieldsAsWritten(scan, all.points, 0);
    }
    // Ranges from the split, and ranges starting anywhere.
    E57Status status;
    const std::vector<uint64_t> bounds = w.reader->splitRecords(0, 6, status);
    ASSERT_EQ(status, E57Status::Ok);
    // The list holds range borders, one more than there are ranges: 4 to 7 entries mean 3 to 6
    // ranges. Fewer than the six asked for is allowed.
    EXPECT_GE(bounds.size(), 4u);
    EXPECT_LE(bounds.size(), 7u);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // Neighbouring borders become half-open ranges. Writing r + 1 < size keeps the loop from
    // underflowing on an empty list.
    for (size_t r = 0; r + 1 < bounds.size(); ++r) ranges.emplace_back(bounds[r], bounds[r + 1]);
    // These borders come from no split: a single record after the first, a start inside the data,
    // a range up to the end, and the last record alone.
    ranges.insert(ranges.end(), {{1, 2}, {7, 8000}, {12345, 20011}, {20010, 20011}});
    for (auto [begin, end] : ranges) {
      SCOPED_TRACE(begin);
      Records part = readRecords(*w.reader, 0, begin, end, 1000);
      ASSERT_EQ(part.status, E57Status::Ok);
      ASSERT_EQ(part.points.count, end - begin);
      // The part's point 0 is record begin of the scan, so begin shifts the comparison.
      expectFieldsAsWritten(scan, part.points, begin);
    }
  }
}

TEST(E57WrittenScans, SplitsFollowPacketsAndNeverExceedTheRangesAsked) {
  const WriterScan scan = everyKindOfField(20011);
  Written w = openWritten({scan});
  ASSERT_TRUE(w.reader);
  E57Status status;
  const std::vector<uint64_t> many = w.reader->splitRecords(0, 100000, status);
  ASSERT_EQ(status, E57Status::Ok);
  // Far fewer packets than ranges asked: one range per packet or so.
  EXPECT_GT(many.size(), 10u);
  // A record takes about 510 bits, so 20011 records are some 1.28 MB. An E57 data packet holds at
  // most 64 KiB, which makes at least 20 packets, well above the lower limit of 10 and far below
  // the 100000 ranges asked for.
  EXPECT_LT(many.size(), 400u);
  EXPECT_EQ(many.back(), scan.records);
  EXPECT_EQ(w.reader->splitRecords(0, 1, status), (std::vector<uint64_t>{0, scan.records}));
  // Asking for zero ranges is treated as asking for one.
  EXPECT_EQ(w.reader->splitRecords(0, 0, status), (std::vector<uint64_t>{0, scan.records}));
  // The file holds just scan 0, so index 1 is out of range and gives an empty list, not a list
  // with a single border.
  EXPECT_TRUE(w.reader->splitRecords(1, 4, status).empty());
}

TEST(E57WrittenScans, GriddedSphericalScanGivesItsPoseBoundsAndLimits) {
  const size_t rows = 40;
  const size_t columns = 30;
  std::mt19937_64 random(3);
  WriterScan scan;
  // The quotes and the slash have to come back unchanged from the XML.
  scan.name = "grid \"north\"/1";
  scan.guid = "{G}";
  scan.records = rows * columns;
  // These elements carry limits of their own, which must win over the prototype's. The rotation, w
  // = 2 and z = 2, is not of unit length.
  scan.extraXml =
      "<description type=\"String\"><![CDATA[a small grid]]></description>\n"
      "<pose type=\"Structure\"><rotation type=\"Structure\"><w type=\"Float\">2</w><x type=\"Float\">0</x>"
      "<y type=\"Float\">0</y><z type=\"Float\">2</z></rotation><translation type=\"Structure\">"
      "<x type=\"Float\">10.5</x><y type=\"Float\">-3</y><z type=\"Float\">0.25</z></translation></pose>\n"
      "<sphericalBounds type=\"Structure\"><rangeMinimum type=\"Float\">0.5</rangeMinimum>"
      "<rangeMaximum type=\"Float\">81.25</rangeMaximum></sphericalBounds>\n"
      "<indexBounds type=\"Structure\"><rowMinimum type=\"Integer\">0</rowMinimum><rowMaximum "
      "type=\"Integer\">39</rowMaximum><columnMinimum type=\"Integer\">0</columnMinimum><columnMaximum "
      "type=\"Integer\">29</columnMaximum></indexBounds>\n"
      "<intensityLimits type=\"Structure\"><intensityMinimum type=\"Float\">0</intensityMinimum>"
      "<intensityMaximum type=\"Float\">1</intensityMaximum></intensityLimits>\n"
      "<colorLimits type=\"Structure\"><colorRedMinimum type=\"Integer\">0</colorRedMinimum><colorRedMaximum "
      "type=\"Integer\">255</colorRedMaximum><colorGreenMinimum type=\"Integer\">0</colorGreenMinimum>"
      "<colorGreenMaximum type=\"Integer\">255</colorGreenMaximum><colorBlueMinimum "
      "type=\"Integer\">0</colorBlueMinimum><colorBlueMaximum type=\"Integer\">255</colorBlueMaximum>"
      "</colorLimits>\n";
  // Made with n == 0 to get the limits without random codes; the loops below fill in the grid.
  WriterField row = integerField("rowIndex", 0, 39, random, 0);
  WriterField column = integerField("columnIndex", 0, 29, random, 0);
  // Records run down one column after another: record c * 40 + r holds row r of column c, so
  // record 41 is row 1 of column 1. As both minimums are 0, the code equals the index.
  for (size_t c = 0; c < columns; ++c)
    for (size_t r = 0; r < rows; ++r) {
      row.codes.push_back(r);
      column.codes.push_back(c);
    }
  // The fields are copied into the scan here, so their codes must be complete by now.
  scan.fields = {row, column};
  // The values run from -1000 to 1000 and so leave the recorded range bounds of 0.5 to 81.25. They
  // are still expected back as written, neither clamped nor dropped.
  scan.fields.push_back(floatField("sphericalRange", true, random, scan.records));
  // 31416 * 1e-4 gives 3.1416, about a half turn to either side; the elevation below covers about
  // a quarter turn.
  scan.fields.push_back(scaledField("sphericalAzimuth", -31416, 31416, 1e-4, 0.0, random, scan.records));
  scan.fields.push_back(scaledField("sphericalElevation", -15708, 15708, 1e-4, 0.0, random, scan.records));
  scan.fields.push_back(integerField("sphericalInvalidState", 0, 2, random, scan.records));
  scan.fields.push_back(floatField("intensity", true, random, scan.records));
  for (const char* c : {"colorRed", "colorGreen", "colorBlue"})
    scan.fields.push_back(integerField(c, 0, 255, random, scan.records));
  Written w = openWritten({scan});
  ASSERT_TRUE(w.reader);
  const E57ScanInfo& info = w.reader->getScans()[0];
  EXPECT_EQ(info.name, scan.name);
  EXPECT_EQ(info.description, "a small grid");
  EXPECT_TRUE(info.isGridded());
  // Compared as a whole mask, so a stray cartesian, time or return bit fails as well.
  EXPECT_EQ(info.fields, kRowIndex | kColumnIndex | kSpherical | kSphericalInvalidState | kIntensity | kColor);
  ASSERT_TRUE(info.pose.present);
  // The reader scales the rotation to unit length: 2 / sqrt(2 * 2 + 2 * 2) = 0.7071, which is
  // sqrt(0.5).
  EXPECT_NEAR(info.pose.rotation[0], std::sqrt(0.5), 1e-15);
  EXPECT_EQ(info.pose.rotation[1], 0.0);
  EXPECT_EQ(info.pose.rotation[2], 0.0);
  EXPECT_NEAR(info.pose.rotation[3], std::sqrt(0.5), 1e-15);
  // These numbers are exact in binary, so they can be compared without a tolerance.
  EXPECT_EQ(info.pose.translation, (std::array<double, 3>{10.5, -3.0, 0.25}));
  EXPECT_TRUE(info.rangeBounds.present);
  EXPECT_EQ(info.rangeBounds.maximum, 81.25);
  EXPECT_EQ(info.rowIndexBounds.maximum, 39);
  EXPECT_EQ(info.columnIndexBounds.maximum, 29);
  EXPECT_EQ(info.intensityLimits.maximum, 1.0);  // recorded, not the prototype's
  EXPECT_EQ(info.colorLimits[2].maximum, 255);
  // 1200 records in steps of 512 leave a last step of 176.
  Records all = readRecords(*w.reader, 0, 0, scan.records, 512);
  ASSERT_EQ(all.status, E57Status::Ok);
  expectFieldsAsWritten(scan, all.points, 0);
}

// The scans differ in fields, widths and length, so reading one with another's prototype or data
// offset would show.
TEST(E57WrittenScans, SeveralScansInOneFileReadApart) {
  const WriterScan first = everyKindOfField(3001);
  std::mt19937_64 random(9);
  WriterScan second;
  second.name = "second";
  second.guid = "{B}";
  second.records = 5000;
  second.fields.push_back(scaledField("cartesianX", -32768, 32767, 0.01, -7.0, random, second.records));
  second.fields.push_back(scaledField("cartesianY", -32768, 32767, 0.01, 0.0, random, second.records));
  second.fields.push_back(scaledField("cartesianZ", -32768, 32767, 0.01, 100.0, random, second.records));
  WriterScan empty;
  empty.name = "empty";
  empty.guid = "{C}";
  // A field without codes: the scan has a prototype but no records.
  empty.fields.push_back(floatField("cartesianX", false, random, 0));
  Written w = openWritten({first, second, empty});
  ASSERT_TRUE(w.reader);
  ASSERT_EQ(w.reader->getScans().size(), 3u);
  EXPECT_EQ(w.reader->getScans()[1].name, "second");
  EXPECT_EQ(w.reader->getScans()[1].fields, kCartesian);
  Records a = readRecords(*w.reader, 0, 0, first.records, 4096);
  Records b = readRecords(*w.reader, 1, 0, second.records, 4096);
  ASSERT_EQ(a.status, E57Status::Ok);
  ASSERT_EQ(b.status, E57Status::Ok);
  expectFieldsAsWritten(first, a.points, 0);
  expectFieldsAsWritten(second, b.points, 0);
  E57Status status;
  // A scan without records gives the single border 0, which makes no range, so a loop over
  // neighbouring borders does nothing.
  EXPECT_EQ(w.reader->splitRecords(2, 4, status), std::vector<uint64_t>{0});
  Records none = readRecords(*w.reader, 2, 0, 0, 4096);
  EXPECT_EQ(none.status, E57Status::Ok);
  EXPECT_EQ(none.points.count, 0u);
}

// The shortage is not an error on opening. It appears when a read needs a record that one of the
// streams lacks.
TEST(E57WrittenScans, AStreamShorterThanItsRecordsFailsTheRead) {
  std::mt19937_64 random(5);
  WriterScan scan;
  scan.name = "short";
  scan.guid = "{S}";
  scan.records = 10000;
  scan.fields.push_back(floatField("cartesianX", false, random, 10000));
  scan.fields.push_back(floatField("cartesianY", false, random, 10000));
  scan.fields.push_back(floatField("cartesianZ", false, random, 9000));  // a thousand values short
  Written w = openWritten({scan});
  ASSERT_TRUE(w.reader);
  // Records 0 to 8999 are complete in all three streams, so this read must succeed.
  Records head = readRecords(*w.reader, 0, 0, 9000, 4096);
  EXPECT_EQ(head.status, E57Status::Ok);
  EXPECT_EQ(readRecords(*w.reader, 0, 0, 10000, 4096).status, E57Status::BadStructure);
  // The range starts beyond the end of the z stream, though x and y still have values there. It
  // must fail and not return points with a missing coordinate.
  EXPECT_EQ(readRecords(*w.reader, 0, 9500, 10000, 4096).status, E57Status::BadStructure);
}
