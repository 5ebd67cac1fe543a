// Files of the independent Python E57 writer (tests/support/e57_writer.py),
// checked against the sidecar it writes with each: what a correct reader
// gives (counts, names, poses, and per field its bits, bounds and a
// checksum over every decoded value), or which scans must fail.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "E57TestSupport.h"

using namespace e57test;

namespace {

// Flattens the sidecar into lines a test reads without a JSON library.
const char* kFlatten = R"(import json, sys
d = json.load(open(sys.argv[1]))
print("error", d["error"] if d["error"] is not None else "none")
for i, s in enumerate(d["scans"]):
    print("scan", i, s["error"] if s["error"] is not None else "none", s["recordCount"],
          s["name"].encode().hex() or "-")
    if "pose" in s:
        print("pose", i, *s["pose"]["rotation"], *s["pose"]["translation"])
    for name, f in s.get("fields", {}).items():
        enc = f["encoding"]
        scale, offset = (enc[3], enc[4]) if enc[0] == "scaled" else (1, 0)
        print("field", i, name, enc[0], f["bits"], repr(float(f.get("minimum", 0))), repr(float(f.get("maximum", 0))),
              f["checksum"], repr(float(scale)), repr(float(offset)))
        if enc[0] == "scaled" and f["bits"] > 52 and "values" in f:
            print("values", i, name, *[repr(float(v)) for v in f["values"]])
)";

// Holds one "field" line of the flattened sidecar. For encodings other than scaled, scale stays 1
// and offset 0, so the same arithmetic recovers the stored integer of a plain integer field.
struct FieldExpectation {
  std::string encoding;
  unsigned bits = 0;
  double minimum = 0.0;
  double maximum = 0.0;
  uint64_t checksum = 0;
  double scale = 1.0;
  double offset = 0.0;
  // The decoded values of a scaled field whose integers a double does not
  // hold exactly (its checksum cannot be recomputed from the doubles).
  std::vector<double> values;
};

// A scan's position in Fixture::scans is its index in the reader. pose holds the four rotation
// numbers followed by the three translation numbers.
struct ScanExpectation {
  bool fails = false;
  uint64_t records = 0;
  std::string name;
  bool hasPose = false;
  double pose[7] = {};
  std::map<std::string, FieldExpectation> fields;
};

struct Fixture {
  std::filesystem::path file;
  bool notE57 = false;
  std::vector<ScanExpectation> scans;
};

// Names travel as hex because the lines are split at spaces, which a name may contain. A lone "-"
// stands for an empty name, which would otherwise vanish as a token. "4869" gives "Hi".
std::string fromHex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Runs the Python writer to make the file and its sidecar, runs the flattening script on the
// sidecar, then parses the printed lines. A scan's line has to come before its pose, field and
// values lines, since those look the scan up with at(), which throws when it is absent. The
// options go onto the command line as they are.
Fixture writeFixture(const qvtest::ScratchDir& dir, const std::string& name, const std::string& options = "") {
  Fixture f;
  f.file = dir / (name + ".e57");
  const auto sidecar = dir / (name + ".json");
  const auto flatten = dir / "flatten.py";
  // The temporary stream closes at the end of this statement, so the script is completely on disk
  // before Python runs it.
  std::ofstream(flatten) << kFlatten;
  const std::string writer = std::string(QV_SOURCE_DIR) + "/tests/support/e57_writer.py";
  qvtest::CommandResult made = qvtest::runCommand(qvtest::python() + " " + writer + " " + name + " " + f.file.string() +
                                                  " --expect " + sidecar.string() + " " + options);
  EXPECT_EQ(made.status, 0) << made.output;
  qvtest::CommandResult flat = qvtest::runCommand(qvtest::python() + " " + flatten.string() + " " + sidecar.string());
  EXPECT_EQ(flat.status, 0) << flat.output;
  std::istringstream lines(flat.output);
  std::string line;
  // The first word of a line selects its branch; a line with another first word is skipped.
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "error") {
      std::string error;
      in >> error;
      // Just this one file-level error sets the flag. Other errors show through the scans that are
      // marked as failing.
      f.notE57 = error == "100001";
    } else if (kind == "scan") {
      size_t i;
      std::string error, name;
      ScanExpectation s;
      in >> i >> error >> s.records >> name;
      s.fails = error != "none";
      s.name = fromHex(name);
      // The index on the line is read but not used: the script prints scans in order, so appending
      // puts scan i at position i.
      f.scans.push_back(s);
    } else if (kind == "pose") {
      size_t i;
      in >> i;
      f.scans.at(i).hasPose = true;
      // Fills the seven numbers in the order printed, rotation first.
      for (double& v : f.scans.at(i).pose) in >> v;
    } else if (kind == "field") {
      size_t i;
      std::string field;
      // The script prints doubles with repr, whose digits read back to the same value, so the
      // limits can later be compared exactly.
      FieldExpectation e;
      in >> i >> field >> e.encoding >> e.bits >> e.minimum >> e.maximum >> e.checksum >> e.scale >> e.offset;
      f.scans.at(i).fields[field] = e;
    } else if (kind == "values") {
      size_t i;
      std::string field;
      in >> i >> field;
      std::vector<double>& values = f.scans.at(i).fields.at(field).values;
      // Reads up to the end of this one line, so the number of values need not be given.
      for (double v; in >> v;) values.push_back(v);
    }
  }
  return f;
}

// Finds a batch's vector by the field's name in the format and gives it as doubles, so that a
// single set of checks serves every field. An unknown name gives an empty vector, which the
// caller's size check catches if the scan has records.
std::vector<double> fieldValues(const E57PointBatch& b, const std::string& name) {
  auto widen = [](const auto& v) { return std::vector<double>(v.begin(), v.end()); };
  const std::map<std::string, std::vector<double>> all = {
      {"cartesianX", b.cartesianX},
      {"cartesianY", b.cartesianY},
      {"cartesianZ", b.cartesianZ},
      {"cartesianInvalidState", widen(b.cartesianInvalidState)},
      {"sphericalRange", b.sphericalRange},
      {"sphericalAzimuth", b.sphericalAzimuth},
      {"sphericalElevation", b.sphericalElevation},
      {"sphericalInvalidState", widen(b.sphericalInvalidState)},
      {"intensity", b.intensity},
      {"isIntensityInvalid", widen(b.isIntensityInvalid)},
      {"colorRed", b.colorRed},
      {"colorGreen", b.colorGreen},
      {"colorBlue", b.colorBlue},
      {"isColorInvalid", widen(b.isColorInvalid)},
      {"rowIndex", widen(b.rowIndex)},
      {"columnIndex", widen(b.columnIndex)},
      {"timeStamp", b.timeStamp},
      {"isTimeStampInvalid", widen(b.isTimeStampInvalid)},
      {"returnIndex", widen(b.returnIndex)},
      {"returnCount", widen(b.returnCount)},
  };
  auto it = all.find(name);
  return it == all.end() ? std::vector<double>() : it->second;
}

// The sidecar's checksum: the sum of (i + 1) * u(value i) modulo 2^64, u the
// stored integer of an integer or scaled field, the bits of the double of a
// float field.
uint64_t checksumOf(const std::vector<double>& values, const FieldExpectation& e) {
  // Unsigned overflow wraps, which is the modulo the sidecar uses. With scale 0.001 and offset 0,
  // the values 0.002 and 0.005 give 1 * 2 + 2 * 5 = 12; swapped they give 9, so a wrong order
  // shows too.
  uint64_t sum = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    uint64_t u;
    // Float values are summed by their bit pattern, so a difference in the last bit is noticed.
    // Other values are turned back into integers by rounding, which removes the small error of the
    // division; negative ones wrap to unsigned.
    if (e.encoding == "float") u = std::bit_cast<uint64_t>(values[i]);
    else u = static_cast<uint64_t>(std::llround((values[i] - e.offset) / e.scale));
    sum += (i + 1) * u;
  }
  return sum;
}

// Checks a fixture: what must read reads as the sidecar says, what must fail
// fails (on open or on the read of its scan).
void checkFixture(const Fixture& f) {
  // status is used again for the split further down, so it reflects the latest call and not always
  // the open.
  E57Status status;
  auto reader = E57Reader::open(f.file.wstring(), status);
  if (f.notE57) {
    EXPECT_EQ(status, E57Status::NotE57);
    return;
  }
  bool anyReads = false;
  // Failing to open is acceptable as long as no scan was expected to read.
  for (const ScanExpectation& s : f.scans) anyReads |= !s.fails;
  if (!reader) {
    EXPECT_FALSE(anyReads) << "open failed: " << describe(status);
    return;
  }
  // The loop pairs the two lists by index, so their lengths must agree first.
  ASSERT_EQ(reader->getScans().size(), f.scans.size());
  for (size_t i = 0; i < f.scans.size(); ++i) {
    SCOPED_TRACE("scan " + std::to_string(i));
    const ScanExpectation& s = f.scans[i];
    const E57ScanInfo& info = reader->getScans()[i];
    // readRecords reports a failure to open the range and a failure while reading in the same
    // status, so a damaged scan may fail at either point. The count comes from the reader and is
    // compared with the sidecar's below.
    Records r = readRecords(*reader, i, 0, info.recordCount, 10000);
    if (s.fails) {
      EXPECT_NE(r.status, E57Status::Ok);
      // A failed scan has no reliable values to compare, so the check moves on to the next one.
      continue;
    }
    ASSERT_EQ(r.status, E57Status::Ok) << describe(r.status);
    EXPECT_EQ(info.name, s.name);
    EXPECT_EQ(info.recordCount, s.records);
    EXPECT_EQ(r.points.count, s.records);
    EXPECT_EQ(info.pose.present, s.hasPose);
    if (s.hasPose) {
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(info.pose.rotation[k], s.pose[k], 1e-12);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(info.pose.translation[k], s.pose[4 + k], 1e-12);
    }
    for (const auto& [name, e] : s.fields) {
      SCOPED_TRACE(name);
      const std::vector<double> values = fieldValues(r.points, name);
      ASSERT_EQ(values.size(), s.records);
      // min_element on an empty range returns its end, which must not be dereferenced.
      if (values.empty()) continue;
      EXPECT_EQ(*std::min_element(values.begin(), values.end()), e.minimum);
      EXPECT_EQ(*std::max_element(values.begin(), values.end()), e.maximum);
      // A double holds integers exactly up to 53 bits, so wider ones cannot be recovered for the
      // checksum. These values are compared directly instead, within a relative 1e-15: for 1000
      // that allows 1e-12, and for an expected 0 nothing.
      if (e.encoding == "scaled" && e.bits > 52) {
        ASSERT_EQ(values.size(), e.values.size());
        for (size_t k = 0; k < values.size(); ++k) ASSERT_NEAR(values[k], e.values[k], 1e-15 * std::abs(e.values[k]));
      } else {
        EXPECT_EQ(checksumOf(values, e), e.checksum);
      }
    }
    // Split ranges read the same records.
    const std::vector<uint64_t> bounds = reader->splitRecords(i, 5, status);
    ASSERT_EQ(status, E57Status::Ok);
    // The batch size of 777 differs from the 10000 of the whole read, so batches also end at other
    // records.
    for (size_t b = 0; b + 1 < bounds.size(); ++b) {
      Records part = readRecords(*reader, i, bounds[b], bounds[b + 1], 777);
      ASSERT_EQ(part.status, E57Status::Ok);
      for (const auto& field : s.fields) {
        // The piece is compared with the whole read's values starting at the range's first record.
        const std::vector<double> whole = fieldValues(r.points, field.first);
        const std::vector<double> piece = fieldValues(part.points, field.first);
        ASSERT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + static_cast<long>(bounds[b])))
            << field.first << " in range " << bounds[b];
      }
    }
  }
}

}  // namespace

// What to expect comes entirely from the sidecars, so a new kind of file needs just its name added
// here.
TEST(E57WriterFixtures, ScansOfTheTestWriterReadAsItsSidecarSays) {
  qvtest::ScratchDir dir;
  for (const char* name : {"gridded-spherical", "two-scans", "cartesian-double", "cartesian-int32-color-intensity",
                           "odd-widths", "zero-bit-integer"}) {
    SCOPED_TRACE(name);
    checkFixture(writeFixture(dir, name));
  }
  // Angles as doubles, and a grid of other proportions.
  SCOPED_TRACE("gridded-spherical with double angles");
  // The same name writes over the earlier file and sidecar in this directory, which have been
  // checked by then.
  checkFixture(writeFixture(dir, "gridded-spherical", "--float-angles --rows 17 --columns 90"));
}

// The loop accepts any failure where the sidecar wants one; the part after it pins down the exact
// status for the bad checksum.
TEST(E57WriterFixtures, DamagedFilesOfTheTestWriterFailTheirScans) {
  qvtest::ScratchDir dir;
  for (const char* name : {"bad-crc", "truncated", "lying-packet-length", "overlapping-buffers", "too-wide-integer",
                           "record-count-too-large", "entity-bomb", "deep-nesting", "not-e57"}) {
    SCOPED_TRACE(name);
    checkFixture(writeFixture(dir, name));
  }
  // The damaged page fails the second scan only.
  Fixture badCrc = writeFixture(dir, "bad-crc");
  E57Status status;
  auto reader = E57Reader::open(badCrc.file.wstring(), status);
  // Opening must succeed even though a page of the file is damaged.
  ASSERT_TRUE(reader);
  // Reading the undamaged scan to its end shows that the bad page does not spoil the rest of the
  // file.
  EXPECT_EQ(readRecords(*reader, 0, 0, reader->getScans()[0].recordCount, 4096).status, E57Status::Ok);
  EXPECT_EQ(readRecords(*reader, 1, 0, reader->getScans()[1].recordCount, 4096).status, E57Status::BadChecksum);
}

// A ScaledInteger whose minimum equals its maximum (no bits) and a field of
// a name the format does not define, without an extension's prefix, make
// the scan's description invalid.
TEST(E57WriterFixtures, ZeroBitScaledIntegersAndUnknownFieldNamesAreRefused) {
  qvtest::ScratchDir dir;
  for (const char* name : {"zero-bit-scaled", "unknown-field"}) {
    SCOPED_TRACE(name);
    Fixture fixture = writeFixture(dir, name);
    // Starts as Ok, so the check at the end fails unless the reader itself reports a refusal.
    E57Status status = E57Status::Ok;
    auto reader = E57Reader::open(fixture.file.wstring(), status);
    // The refusal may come from opening the file or from opening the scan's records. openRecords
    // writes to the same status, so the final check covers both paths.
    if (reader) {
      // The next line uses the first scan, so the list must not be empty.
      ASSERT_FALSE(reader->getScans().empty());
      auto records = reader->openRecords(0, 0, reader->getScans()[0].recordCount, status);
      EXPECT_FALSE(records) << "the scan opened";
    }
    EXPECT_EQ(status, E57Status::BadStructure);
  }
}
