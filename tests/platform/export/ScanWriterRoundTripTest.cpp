// What the scan writer writes reads back as the same points, through our
// reader and through an independent Python reader of the format.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/export/ExportTestSupport.h"

namespace {

using namespace exporttest;
using Korveth::Nexmora::Engine::OctreeFileHeader;
using Korveth::Nexmora::Engine::QvsColumn;
using Korveth::Nexmora::Foundation::QV_SUCCESS;

// writeScan sets no quantum, so this has to match the exporter's default.
constexpr double kQuantum = 0.0001;

// Only the last set has timestamps, so the first four exercise the basic point type and the last
// the extended one.
const AttributeSet kSets[] = {
    {"none", false, false, false, false, false, false},        {"rgb", true, false, false, false, false, false},
    {"rgb_intensity", true, true, false, false, false, false}, {"all", true, true, true, true, true, false},
    {"extended", true, true, true, true, true, true},
};

// A point reduced to what must survive: its grid step from the given
// points' minimum and its attributes as they were written.
using Key = std::tuple<int64_t, int64_t, int64_t, uint32_t, float, uint16_t, uint16_t, uint8_t, double>;

Key keyOf(double x, double y, double z, const double root[3], const AttributeSet& a, const uint8_t* rgba,
          float intensity, uint16_t normal, uint16_t segment, uint8_t cls, double ts) {
  // Rounds to the nearest grid step: an offset of 0.00026 is 2.6 quanta, plus 0.5 gives 3.1,
  // floored to 3. A stored position already lies close to a step, so it lands on the same number
  // as the point it came from.
  auto step = [&](double v, int i) { return static_cast<int64_t>(std::floor((v - root[i]) / kQuantum + 0.5)); };
  uint32_t colour = 0;
  // The packed value serves only for equality and ordering. rgba may be null when colour is off,
  // so it is read only under this check.
  if (a.rgb) std::memcpy(&colour, rgba, 4);
  // Attributes that are switched off become zero on both sides; otherwise the random values in the
  // given points would count as mismatches.
  return {step(x, 0),
          step(y, 1),
          step(z, 2),
          colour,
          a.intensity ? intensity : 0.0f,
          a.normals ? normal : uint16_t(0),
          a.segments ? segment : uint16_t(0),
          a.classification ? cls : uint8_t(0),
          a.timestamps ? ts : 0.0};
}

class ScanWriterRoundTrip : public ::testing::TestWithParam<AttributeSet> {};

// The writer reorders points by octree container, so the test sorts both sides by key and compares
// them pairwise.
TEST_P(ScanWriterRoundTrip, SameMultisetThroughOurReaderAndThePythonReader) {
  const AttributeSet& a = GetParam();
  qvtest::ScratchDir dir;
  const auto scan = dir / "Round Trip.qvs";
  const auto points = clusteredPoints(150000, 11);
  const QvUUID id("{0C3E1A52-7B2D-4F60-9A11-5D2E8C4B7F90}");
  ASSERT_TRUE(writeScan(scan, points, a, id));

  QvsReader reader;
  ASSERT_EQ(reader.open(scan.wstring()), QV_SUCCESS);
  const OctreeFileHeader& h = reader.header();
  EXPECT_EQ(h.getPointCount(), points.size());
  // A container holds at most 65,536 points, so 150,000 points need at least three.
  EXPECT_GT(reader.containerCount(), 2u);  // the blob alone needs more than one container
  EXPECT_EQ(h.getScanUuid(), id);
  EXPECT_EQ(h.getIdentifier(), L"{0C3E1A52-7B2D-4F60-9A11-5D2E8C4B7F90}");
  // No node name was set, so the writer takes it from the file name without its extension.
  EXPECT_EQ(h.getNodeName(), L"Round Trip");
  EXPECT_EQ(h.getHasColour(), a.rgb);
  EXPECT_EQ(h.getHasIntensity(), a.intensity);
  // Byte-valued intensities fit the 16-bit form exactly; opaque colours need no alpha.
  EXPECT_EQ(reader.elementSize(QvsColumn::Intensity), a.intensity ? 2u : 0u);
  EXPECT_EQ(reader.elementSize(QvsColumn::Colour), a.rgb ? 3u : 0u);

  double root[3] = {points[0].x, points[0].y, points[0].z};
  for (const auto& p : points)
    root[0] = std::min(root[0], p.x), root[1] = std::min(root[1], p.y), root[2] = std::min(root[2], p.z);
  using Entry = std::pair<Key, std::array<double, 3>>;
  std::vector<Entry> given, stored;
  for (const auto& p : points)
    given.push_back(
        {keyOf(p.x, p.y, p.z, root, a, p.rgba, p.intensity, p.normal, p.segment, p.classification, p.timestamp),
         {p.x, p.y, p.z}});
  const QvsPointBlock all = readAll(reader);
  // This has to stop the test on failure, because the comparison below indexes both lists with one
  // counter.
  ASSERT_EQ(all.size(), points.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& q = all.positions[i];
    const uint8_t* rgba = a.rgb ? all.colours[i].data() : nullptr;
    stored.push_back({keyOf(q.x, q.y, q.z, root, a, rgba, a.intensity ? all.intensities[i] : 0.0f,
                            a.normals ? all.normals[i] : 0, a.segments ? all.segments[i] : 0,
                            a.classification ? all.classifications[i] : 0, a.timestamps ? all.timestamps[i] : 0.0),
                      {q.x, q.y, q.z}});
  }
  // Only the key decides the order. Given points that share a key may pair up in any order, yet
  // each is within half a quantum of the same grid position, so the distance check still holds.
  auto byKey = [](const Entry& l, const Entry& r) { return l.first < r.first; };
  std::sort(given.begin(), given.end(), byKey);
  std::sort(stored.begin(), stored.end(), byKey);
  double worst = 0.0;
  // Mismatches are counted rather than reported singly, so a broken column gives one failure
  // instead of up to 150,000.
  size_t mismatches = 0;
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i].first != stored[i].first) ++mismatches;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(given[i].second[c] - stored[i].second[c]));
  }
  EXPECT_EQ(mismatches, 0u) << "stored points differ from the given ones";
  EXPECT_LE(worst, 0.5 * kQuantum * (1 + 1e-9)) << "a position moved more than half a quantum";

  const auto given_bin = dir / "given.bin";
  const auto expected = dir / "expected.json";
  writeGivenPoints(given_bin, points);
  // The checker takes the UUID in lower case without braces, unlike the header's identifier. The
  // two extra members match the 3-byte colour and 2-byte intensity sizes expected above.
  writeExpected(expected, a, points.size(), "Round Trip", "0c3e1a52-7b2d-4f60-9a11-5d2e8c4b7f90",
                std::string("\"alpha\": false, \"intensity_float\": false"));
  // What our reader decoded, in file order, for a bit-for-bit comparison.
  std::vector<ExtendedOctreeImportPoint> decoded(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    ExtendedOctreeImportPoint& d = decoded[i];
    d.x = all.positions[i].x, d.y = all.positions[i].y, d.z = all.positions[i].z;
    // The reader hands out four bytes per colour even though the file stores three, and the keys
    // compare the alpha as well, so it must come back as 255.
    if (a.rgb) std::memcpy(d.rgba, all.colours[i].data(), 4);
    if (a.intensity) d.intensity = all.intensities[i];
    if (a.normals) d.normal = all.normals[i];
    if (a.segments) d.segment = all.segments[i];
    if (a.classification) d.classification = all.classifications[i];
    if (a.timestamps) d.timestamp = all.timestamps[i];
  }
  const auto ours = dir / "ours.bin";
  writeGivenPoints(ours, decoded);
  const auto check = runChecker(scan, expected, given_bin, ours);
  EXPECT_EQ(check.status, 0) << check.output;
}

// The set names become test name suffixes, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AttributeSets, ScanWriterRoundTrip, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
