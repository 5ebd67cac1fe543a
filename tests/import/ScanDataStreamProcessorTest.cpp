// The stream processors: host point batches converted into import points in
// the scan's temporary files (positions after unit scale and transform,
// attributes), the attribute flags, the directions, extents and grid of
// structured scans, and the choice of processor.
#include "import/QvScanDataStreamProcessor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "importlibrary/TempPointFiles.h"
#include "platform/common/NormalUtils.h"
#include "platform/common/QvMath.h"
#include "platform/common/QvUtf8.h"
#include "support/TestData.h"

namespace ie = Korveth::Nexmora::ImportExport;
using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using ie::BasicOctreeImportPoint;
using ie::ExtendedOctreeImportPoint;
using ie::StructuredOctreeImportPoint;

namespace {

constexpr double kPi = std::numbers::pi;

// A processor of one scan with its import data in a scratch folder.
struct Stream {
  // The test keeps a share of the record, so the flags, counts and extents the processor notes in
  // it can be read after finish.
  explicit Stream(const QvScanMetadata& m) : metadata(m), data(std::make_shared<ie::ImportStatusData>(L"scan")) {
    data->setTempFolder(temp.path().wstring());
    processor = createScanDataStreamProcessor(m);
    processor->getProcessor().setImportData(data);
  }
  // Finishes the temporary files as the importer does (processScan).
  int finish() { return processor->getProcessor().processScan(); }

  // Reads the temporary files back in list order and joins their points. Call finish first,
  // because points that are still buffered are in no file yet. P must be the type the processor
  // writes, or the checks of kind and size fail.
  template <class P>
  std::vector<P> points() const {
    std::vector<P> out;
    for (const std::wstring& file : data->tempFiles) {
      const int fd = ::open(Korveth::Nexmora::Foundation::toUtf8(file).c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      // The expectation above has already failed the test, but it does not leave the function, and
      // going on would read from an invalid descriptor.
      if (fd < 0) return out;
      ie::TempPointKind kind{};
      size_t size = 0;
      uint64_t count = 0;
      // The read below does not seek, so it relies on readHeader leaving the descriptor at the
      // first point.
      EXPECT_TRUE(ie::temp_points::readHeader(fd, kind, size, count));
      EXPECT_EQ(kind, ie::tempPointKindOf<P>());
      EXPECT_EQ(size, sizeof(P));
      const size_t at = out.size();
      // Makes room behind the points of earlier files. The bytes then go straight into the
      // structures, as they were written.
      out.resize(at + count);
      const auto bytes = ssize_t(count * sizeof(P));
      // One read has to deliver the whole block, so a file shorter than its header's count fails
      // here.
      EXPECT_EQ(::read(fd, out.data() + at, size_t(bytes)), bytes);
      ::close(fd);
    }
    return out;
  }

  QvScanMetadata metadata;
  // Declared before data and processor, so it is destroyed after them and the folder is still
  // there while they go.
  qvtest::ScratchDir temp;
  std::shared_ptr<ie::ImportStatusData> data;
  std::shared_ptr<IQvScanDataStreamProcessor> processor;
};

// With the default arguments the scan is unstructured and gets basic points.
QvScanMetadata metadata(uint8_t structured = 0, uint32_t pointFormat = 0) {
  QvScanMetadata m;
  m.name = L"scan";
  m.structured = structured;
  m.pointFormat = pointFormat;
  return m;
}

// Takes a flat list of x, y, z, so six numbers make a buffer of two points.
QvPointBuffer cartesian(const std::vector<double>& xyz) {
  QvPointBuffer b(uint32_t(xyz.size() / 3));
  b.setPositions(xyz);
  return b;
}

// The numbers are stored unchanged as range, azimuth and elevation in radians; only the coordinate
// type tells the processor to convert them.
QvPointBuffer spherical(const std::vector<double>& rae) {
  QvPointBuffer b = cartesian(rae);
  b.setCoordinateType(QV_COORDINATE_SPHERICAL);
  return b;
}

// A host buffer that serves its points through the getters only (its arrays
// stay empty), and whose position and colour answers can be refused.
class HostBuffer : public QvPointBuffer {
 public:
  // The base class is initialised first, so inner.getSize() is read before inner is moved from.
  explicit HostBuffer(QvPointBuffer inner) : QvPointBuffer(inner.getSize()), inner_(std::move(inner)) {}
  uint32_t getSize() const noexcept override { return inner_.getSize(); }
  QvCoordinateType getCoordinateType() const noexcept override { return inner_.getCoordinateType(); }
  bool getPosition(uint32_t i, double& a, double& b, double& c) const noexcept override {
    // The refused index is tested first, so the inner buffer is not asked and the caller's
    // variables stay as they were.
    return i != unreadable && inner_.getPosition(i, a, b, c);
  }
  bool hasNormals() const noexcept override { return inner_.hasNormals(); }
  bool getNormal(uint32_t i, double& x, double& y, double& z) const noexcept override {
    return inner_.getNormal(i, x, y, z);
  }
  bool hasColor() const noexcept override { return inner_.hasColor(); }
  bool getColor(uint32_t i, uint8_t rgba[4]) const noexcept override {
    return i != colourless && inner_.getColor(i, rgba);
  }
  bool hasIntensity() const noexcept override { return inner_.hasIntensity(); }
  bool getIntensity(uint32_t i, uint8_t& v) const noexcept override { return inner_.getIntensity(i, v); }
  bool hasSegments() const noexcept override { return inner_.hasSegments(); }
  bool getSegmentId(uint32_t i, uint16_t& v) const noexcept override { return inner_.getSegmentId(i, v); }
  bool hasClassification() const noexcept override { return inner_.hasClassification(); }
  bool getClassification(uint32_t i, uint8_t& v) const noexcept override { return inner_.getClassification(i, v); }
  bool hasTimestamps() const noexcept override { return inner_.hasTimestamps(); }
  bool getTimestamp(uint32_t i, double& v) const noexcept override { return inner_.getTimestamp(i, v); }

  // No index in these small batches reaches UINT32_MAX, so nothing is refused until a test sets
  // one of these fields.
  uint32_t unreadable = UINT32_MAX;
  uint32_t colourless = UINT32_MAX;

 private:
  QvPointBuffer inner_;
};

// A batch with every attribute.
QvPointBuffer fullBatch() {
  QvPointBuffer b = cartesian({1000, 0, 0, 0, 2000, 0, 10, 20, 30});
  b.setColors({QvPointBuffer::packColor(1, 2, 3, 4), QvPointBuffer::packColor(5, 6, 7, 8),
               QvPointBuffer::packColor(250, 251, 252, 253)});
  b.setIntensities({0, 128, 255});
  // The third normal has length 5. The tests expect the code that the encoder gives for these very
  // components, without scaling them first.
  b.setNormals({1, 0, 0, 0, 0, -1, 0, 3, 4});
  b.setSegmentIds({7, 8, 9}, 10);
  b.setClassifications({2, 6, 9});
  b.setTimestamps({1.5, 2.5, 3.5});
  return b;
}

// Entry i goes to row i / 4 and column i % 4. Entries 3, 7 and 11 are the translation: entry 7,
// for example, lands in m[1][3] and moves y.
void setTransform(QvScanMetadata& m, const std::array<double, 16>& rowMajor) {
  for (int i = 0; i < 16; ++i) m.transform.m[i / 4][i % 4] = rowMajor[size_t(i)];
}

// Points hold a normal as a 16-bit code, so the tests encode the expected direction and compare
// codes, not components.
uint16_t normalCode(double x, double y, double z) {
  return NormalUtils::indexForNormal(QvVector3T<float>(float(x), float(y), float(z)));
}

}  // namespace

TEST(ScanDataStreamProcessor, ChoiceFollowsStructuredThenPointFormat) {
  // Only a structured value of 1 gives the structured processor, whatever the point format. Other
  // values, here 0, 2 and 255, leave the choice to the point format, where 1 gives extended points
  // and the 0 and 2 tried here give basic ones.
  const struct {
    uint8_t structured;
    uint32_t pointFormat;
    QvScanDataStreamProcessorKind kind;
  } cases[] = {
      {0, 0, QvScanDataStreamProcessorKind::Basic},      {0, 1, QvScanDataStreamProcessorKind::Extended},
      {0, 2, QvScanDataStreamProcessorKind::Basic},      {1, 0, QvScanDataStreamProcessorKind::Structured},
      {1, 1, QvScanDataStreamProcessorKind::Structured}, {2, 0, QvScanDataStreamProcessorKind::Basic},
      {2, 1, QvScanDataStreamProcessorKind::Extended},   {255, 0, QvScanDataStreamProcessorKind::Basic},
  };
  for (const auto& c : cases) {
    const QvScanMetadata m = metadata(c.structured, c.pointFormat);
    EXPECT_EQ(scanDataStreamProcessorKind(m), c.kind) << int(c.structured) << " " << c.pointFormat;
    const auto p = createScanDataStreamProcessor(m);
    // Looks at the object itself, apart from the kind the function above reports. One cast must
    // succeed and the other two fail, so a structured processor may not pass for a basic or
    // extended one as well.
    const bool structured = dynamic_cast<QvStructuredScanDataStreamProcessor*>(p.get()) != nullptr;
    const bool extended = dynamic_cast<QvScanDataStreamProcessor<ExtendedOctreeImportPoint>*>(p.get()) != nullptr;
    const bool basic = dynamic_cast<QvScanDataStreamProcessor<BasicOctreeImportPoint>*>(p.get()) != nullptr;
    EXPECT_EQ(structured, c.kind == QvScanDataStreamProcessorKind::Structured);
    EXPECT_EQ(extended, c.kind == QvScanDataStreamProcessorKind::Extended);
    EXPECT_EQ(basic, c.kind == QvScanDataStreamProcessorKind::Basic);
  }
}

// Every attribute as mapped, through the arrays and through a host's getters.
TEST(ScanDataStreamProcessor, PointsWrittenAreThePointsGiven) {
  for (const bool host : {false, true}) {
    SCOPED_TRACE(host ? "host getters" : "arrays");
    Stream s(metadata(0, 1));
    const QvPointBuffer b = fullBatch();
    // Both ways must meet the same expectations below, so a difference between the array path and
    // the getter path shows up in one of the two rounds.
    const QvCode r = host ? s.processor->addPoints(HostBuffer(b), 1.0) : s.processor->addPoints(b, 1.0);
    ASSERT_EQ(r, QV_SUCCESS);
    ASSERT_EQ(s.finish(), 0);
    const auto pts = s.points<ExtendedOctreeImportPoint>();
    ASSERT_EQ(pts.size(), 3u);
    const double xyz[3][3] = {{1000, 0, 0}, {0, 2000, 0}, {10, 20, 30}};
    const uint8_t rgba[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {250, 251, 252, 253}};
    const float intensity[3] = {0, 128, 255};
    const uint16_t normal[3] = {normalCode(1, 0, 0), normalCode(0, 0, -1), normalCode(0, 3, 4)};
    for (size_t i = 0; i < 3; ++i) {
      // With a scale of 1 and no transform set, the positions must come back exactly, so no
      // tolerance is given.
      EXPECT_EQ(pts[i].x, xyz[i][0]);
      EXPECT_EQ(pts[i].y, xyz[i][1]);
      EXPECT_EQ(pts[i].z, xyz[i][2]);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(pts[i].rgba[k], rgba[i][k]);
      EXPECT_EQ(pts[i].intensity, intensity[i]);
      EXPECT_EQ(pts[i].normal, normal[i]);
      EXPECT_EQ(pts[i].segment, 7 + i);
      EXPECT_EQ(pts[i].classification, uint8_t(i == 0 ? 2 : i == 1 ? 6 : 9));
      EXPECT_EQ(pts[i].timestamp, 1.5 + double(i));
    }
    // The bits add up to 31. The same record is filled in both rounds, so the flags may not depend
    // on the arrays being present.
    EXPECT_EQ(s.data->attributeFlags, 1 | 2 | 4 | 8 | 16);
    EXPECT_EQ(s.data->pointsKept, 3u);
    EXPECT_EQ(s.data->structured, 0);
  }
}

TEST(ScanDataStreamProcessor, ScaleThenTransform) {
  QvScanMetadata m = metadata();
  setTransform(m, {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  Stream s(m);
  // The first point becomes 1000 * 0.001 + 5 = 6. With the transform first it would be (1000 + 5)
  // * 0.001 = 1.005, so the translation has to be in the scaled unit.
  ASSERT_EQ(s.processor->addPoints(cartesian({1000, 0, 0, 0, 0, 1000}), 0.001), QV_SUCCESS);
  ASSERT_EQ(s.finish(), 0);
  const auto pts = s.points<BasicOctreeImportPoint>();
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_DOUBLE_EQ(pts[0].x, 6.0);
  EXPECT_DOUBLE_EQ(pts[0].y, 0.0);
  EXPECT_DOUBLE_EQ(pts[1].x, 5.0);
  EXPECT_DOUBLE_EQ(pts[1].z, 1.0);
}

TEST(ScanDataStreamProcessor, NearIdentityTransformIsNotApplied) {
  QvScanMetadata m = metadata();
  // No entry is further than 0.99e-5 from the identity. If the matrix were applied, x would be
  // about 1000 + 0.0099 + 0.0198 = 1000.03, so the exact comparisons below notice it.
  setTransform(m, {1 + 0.99e-5, 0.99e-5, 0, 0.99e-5, 0, 1 - 0.99e-5, 0, 0, 0, 0, 1, -0.99e-5, 0, 0, 0, 1});
  Stream s(m);
  ASSERT_EQ(s.processor->addPoints(cartesian({1000, 2000, 3000}), 1.0), QV_SUCCESS);
  ASSERT_EQ(s.finish(), 0);
  const auto pts = s.points<BasicOctreeImportPoint>();
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_EQ(pts[0].x, 1000.0);
  EXPECT_EQ(pts[0].y, 2000.0);
  EXPECT_EQ(pts[0].z, 3000.0);
}

TEST(ScanDataStreamProcessor, RotationTurnsPositionsAndNormals) {
  QvScanMetadata m = metadata();
  setTransform(m, {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});  // 90 degrees about z
  for (const bool host : {false, true}) {
    Stream s(m);
    QvPointBuffer b = cartesian({2, 0, 1});
    // The turn takes x to y, so (2, 0, 1) must arrive at (0, 2, 1).
    b.setNormals({1, 0, 0});
    ASSERT_EQ(host ? s.processor->addPoints(HostBuffer(b), 1.0) : s.processor->addPoints(b, 1.0), QV_SUCCESS);
    ASSERT_EQ(s.finish(), 0);
    const auto pts = s.points<BasicOctreeImportPoint>();
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_NEAR(pts[0].x, 0.0, 1e-12);
    EXPECT_NEAR(pts[0].y, 2.0, 1e-12);
    EXPECT_EQ(pts[0].z, 1.0);
    // The normal has to be turned before it is encoded: (1, 0, 0) becomes (0, 1, 0), in the array
    // path and the getter path alike.
    EXPECT_EQ(pts[0].normal, normalCode(0, 1, 0));
  }
}

// A structured value other than 0 or 1: points as given, untransformed, the
// scan marked structured with its pose for the header.
TEST(ScanDataStreamProcessor, OtherStructuredValueKeepsPointsInScanFrame) {
  QvScanMetadata m = metadata(2);
  setTransform(m, {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1});
  Stream s(m);
  ASSERT_EQ(s.processor->addPoints(cartesian({1, 2, 3}), 1.0), QV_SUCCESS);
  ASSERT_EQ(s.finish(), 0);
  const auto pts = s.points<BasicOctreeImportPoint>();
  ASSERT_EQ(pts.size(), 1u);
  // With the pose applied the point would be at (6, 8, 10) instead.
  EXPECT_EQ(pts[0].x, 1.0);
  EXPECT_EQ(pts[0].z, 3.0);
  // The metadata value 2 is recorded as 1. Even so the points are of the basic kind, and no range
  // image is made.
  EXPECT_EQ(s.data->structured, 1);
  EXPECT_EQ(s.data->translation, (std::array<double, 3>{5, 6, 7}));
  EXPECT_EQ(s.data->rangeImage, nullptr);
}

TEST(ScanDataStreamProcessor, UnreadablePositionsAreSkipped) {
  // Through a host's getters (point 1 refused) and through arrays one point short.
  Stream s(metadata());
  HostBuffer host(cartesian({1, 1, 1, 2, 2, 2, 3, 3, 3}));
  host.unreadable = 1;
  ASSERT_EQ(s.processor->addPoints(host, 1.0), QV_SUCCESS);
  QvPointBuffer shortArrays = cartesian({4, 4, 4, 5, 5, 5});
  // The buffer now claims three points but holds two positions, so index 2 cannot be read.
  shortArrays.setSize(3);
  ASSERT_EQ(s.processor->addPoints(shortArrays, 1.0), QV_SUCCESS);
  ASSERT_EQ(s.finish(), 0);
  const auto pts = s.points<BasicOctreeImportPoint>();
  ASSERT_EQ(pts.size(), 4u);
  const double xs[] = {1, 3, 4, 5};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pts[i].x, xs[i]);
  // One point from each batch: index 1, refused by the host, and index 2, missing from the short
  // arrays. Skipping does not stop the points after it, as x = 3 shows.
  EXPECT_EQ(s.data->skippedRecords, 2u);
}

TEST(ScanDataStreamProcessor, NonFinitePositionsAreDroppedAndCounted) {
  const double inf = INFINITY, nan = NAN;
  Stream s(metadata());
  // Three of the five points have a NaN or an infinity in one coordinate, and one such coordinate
  // is enough to drop the point.
  ASSERT_EQ(s.processor->addPoints(cartesian({1, 1, 1, nan, 0, 0, 0, inf, 0, 2, 2, 2, 0, 0, -inf}), 1.0), QV_SUCCESS);
  // A scale that overflows a finite position.
  ASSERT_EQ(s.processor->addPoints(cartesian({1e300, 0, 0, 3, 3, 3}), 1e10), QV_SUCCESS);
  ASSERT_EQ(s.finish(), 0);
  const auto pts = s.points<BasicOctreeImportPoint>();
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0].x, 1.0);
  EXPECT_EQ(pts[1].x, 2.0);
  EXPECT_EQ(pts[2].x, 3e10);
  // Three points from the first batch and one from the second, where 1e300 * 1e10 exceeds the
  // largest double and becomes infinite. So the test for finite values must come after the
  // scaling. Dropped points still count as read: 5 + 2 = 7, of which 3 are kept.
  EXPECT_EQ(s.data->droppedNonFinite, 4u);
  EXPECT_EQ(s.data->pointsRead, 7u);
}

TEST(ScanDataStreamProcessor, PointWithoutColourGetsTheDefault) {
  Stream s(metadata());
  QvPointBuffer b = cartesian({1, 1, 1, 2, 2, 2, 3, 3, 3});
  b.setColors({QvPointBuffer::packColor(9, 9, 9, 9), QvPointBuffer::packColor(8, 8, 8, 8),
               QvPointBuffer::packColor(7, 7, 7, 7)});
  HostBuffer host(b);
  host.colourless = 1;
  ASSERT_EQ(s.processor->addPoints(host, 1.0), QV_SUCCESS);
  ASSERT_EQ(s.finish(), 0);
  const auto pts = s.points<BasicOctreeImportPoint>();
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0].rgba[0], 9);
  // All four bytes are 0, so the colour of the point before, 9 here, is not carried over.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(pts[1].rgba[k], 0);
  EXPECT_EQ(pts[2].rgba[0], 7);
}

TEST(ScanDataStreamProcessor, AttributeFlagsAreOredOverBatches) {
  Stream s(metadata());
  // The buffer has attributes set but no points. It is refused, and a refused batch must not leave
  // its flags in the record.
  QvPointBuffer empty;
  empty.setColors({});
  empty.setClassifications({});
  EXPECT_EQ(s.processor->addPoints(empty, 1.0), QV_INVALID_ARGUMENT);
  EXPECT_EQ(s.data->attributeFlags, 0);
  QvPointBuffer colour = cartesian({1, 1, 1});
  // The packed colour is 0, yet the flag must be set: what counts is that the batch has colours,
  // not their value.
  colour.setColors({0});
  ASSERT_EQ(s.processor->addPoints(colour, 1.0), QV_SUCCESS);
  QvPointBuffer intensity = cartesian({1, 1, 1});
  intensity.setIntensities({3});
  ASSERT_EQ(s.processor->addPoints(intensity, 1.0), QV_SUCCESS);
  // One batch brings bit 1 and the other bit 4. Neither batch has both, so 5 appears only if the
  // flags are joined and not replaced.
  EXPECT_EQ(s.data->attributeFlags, 5);
}

TEST(ScanDataStreamProcessor, CancelStopsAfterTheCurrentPoint) {
  Stream s(metadata());
  // Set before the first point, but the flag is looked at after a point has been handled, so one
  // point of the three still goes through.
  s.processor->getProcessor().setCancelled(true);
  EXPECT_EQ(s.processor->addPoints(cartesian({1, 1, 1, 2, 2, 2, 3, 3, 3}), 1.0), QV_CANCELLED);
  EXPECT_EQ(s.data->pointsRead, 1u);
  // Cleared again so that finish runs as for an import that was not cancelled and writes the one
  // buffered point.
  s.processor->getProcessor().setCancelled(false);
  ASSERT_EQ(s.finish(), 0);
  EXPECT_EQ(s.points<BasicOctreeImportPoint>().size(), 1u);
}

TEST(ScanDataStreamProcessor, UnwritableTemporaryFilesGive101) {
  Stream s(metadata());
  // The folder does not exist and nobody creates it, so the temporary file cannot be opened.
  s.data->setTempFolder((s.temp.path() / "missing").wstring());
  QvPointBuffer b = cartesian(std::vector<double>(3 * 10, 1.0));
  // The first chunk is written when it is full or at the end.
  EXPECT_EQ(s.processor->addPoints(b, 1.0), QV_SUCCESS);
  // The ten points were only buffered so far; this is the first attempt to write them, and so the
  // first place where the failure can show.
  EXPECT_NE(s.finish(), 0);
  // The failure sticks: the call that succeeded above is now refused.
  EXPECT_EQ(s.processor->addPoints(b, 1.0), QV_FAILURE);
}

// ---- Structured ----

namespace {

// Feeds the batches in order at scale 1, finishes and reads back. The checks are expectations
// because an assertion cannot be used in a function that returns a value.
std::vector<StructuredOctreeImportPoint> structuredPoints(Stream& s, const std::vector<QvPointBuffer>& batches) {
  for (const QvPointBuffer& b : batches) EXPECT_EQ(s.processor->addPoints(b, 1.0), QV_SUCCESS);
  EXPECT_EQ(s.finish(), 0);
  return s.points<StructuredOctreeImportPoint>();
}

}  // namespace

TEST(StructuredScanDataStreamProcessor, PointNearTheScannerKeepsThePreviousDirection) {
  Stream s(metadata(1));
  // The first point lies along y, so its azimuth is pi / 2 and its elevation 0. The second is only
  // 0.001 from the origin; its own direction would be straight up, at an elevation of pi / 2.
  const auto pts = structuredPoints(s, {cartesian({0, 1, 0, 0, 0, 0.001})});
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_FLOAT_EQ(pts[0].azimuth, float(kPi / 2));
  EXPECT_FLOAT_EQ(pts[0].elevation, 0.0f);
  EXPECT_EQ(pts[1].azimuth, pts[0].azimuth);
  EXPECT_EQ(pts[1].elevation, pts[0].elevation);
  // Only the direction is borrowed from the point before; the position is stored as given.
  EXPECT_EQ(pts[1].z, 0.001);
}

// Stored directions point where the points lie, under the same conversion
// the positions were made with; elevations past a pole fold back over it.
TEST(StructuredScanDataStreamProcessor, StoredDirectionIsThePointsOwn) {
  // An elevation of 2.0 lies past the pole at 1.5708. It is stored as pi - 2.0 = 1.1416, and the
  // azimuth turns by pi to face the other side: 0.5 + pi - 2 * pi = -2.6416. An elevation of 5.0
  // is just -1.2832 after a full turn, so its azimuth stays 0.5. An azimuth of 4.0 wraps to
  // -2.2832.
  const struct {
    double azimuth, elevation, storedAzimuth, storedElevation;
  } cases[] = {
      {0.5, 2.0, 0.5 + kPi - 2 * kPi, kPi - 2.0},
      {0.5, 3.0, 0.5 + kPi - 2 * kPi, kPi - 3.0},
      {0.5, 4.0, 0.5 + kPi - 2 * kPi, kPi - 4.0},
      {0.5, 4.5, 0.5 + kPi - 2 * kPi, kPi - 4.5},
      {0.5, 5.0, 0.5, 5.0 - 2 * kPi},
      {-2.0, 1.0, -2.0, 1.0},
      {4.0, 0.25, 4.0 - 2 * kPi, 0.25},
  };
  std::vector<double> rae;
  // With a range of 1 the positions lie on the unit sphere, so they can be compared below with the
  // unit vector of the stored direction.
  for (const auto& c : cases) rae.insert(rae.end(), {1.0, c.azimuth, c.elevation});
  Stream s(metadata(1));
  const auto pts = structuredPoints(s, {spherical(rae)});
  ASSERT_EQ(pts.size(), std::size(cases));
  for (size_t i = 0; i < pts.size(); ++i) {
    SCOPED_TRACE(cases[i].elevation);
    const auto& p = pts[i];
    EXPECT_NEAR(p.azimuth, cases[i].storedAzimuth, 1e-6);
    EXPECT_NEAR(p.elevation, cases[i].storedElevation, 1e-6);
    // Azimuths lie above -pi and elevations between the two poles, both included.
    EXPECT_GT(p.azimuth, -kPi);
    EXPECT_LE(p.elevation, kPi / 2);
    EXPECT_GE(p.elevation, -kPi / 2);
    // Ties the two stored forms together: turned back into a vector, the angles must give the
    // stored position, not merely a value inside the range.
    const QvVector3T<double> d = QvMath::azElToCartesian(p.azimuth, p.elevation);
    EXPECT_NEAR(d.x, p.x, 1e-6);
    EXPECT_NEAR(d.y, p.y, 1e-6);
    EXPECT_NEAR(d.z, p.z, 1e-6);
    double a = 0, e = 0;
    // The same check the other way round, from the position to the elevation.
    QvMath::cartesianToAzEl(p.x, p.y, p.z, a, e);
    EXPECT_NEAR(e, p.elevation, 1e-6);
  }
}

TEST(StructuredScanDataStreamProcessor, TransformGoesToTheHeaderNotThePoints) {
  QvScanMetadata m = metadata(1);
  // A turn of 90 degrees about z with a translation of (10, 20, 30). Applied to the point it would
  // give (10, 22, 30) instead of (2, 0, 0).
  setTransform(m, {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1});
  m.columnCount = 4;
  m.rowCount = 3;
  Stream s(m);
  QvPointBuffer b = cartesian({2, 0, 0});
  b.setIntensities({77});
  const auto pts = structuredPoints(s, {b});
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_EQ(pts[0].x, 2.0);
  EXPECT_EQ(pts[0].y, 0.0);
  EXPECT_EQ(pts[0].intensity, 77.0f);
  EXPECT_EQ(s.data->structured, 1);
  // Both sizes are above 0 here, so they are taken as given and not derived from the single point.
  EXPECT_EQ(s.data->columnCount, 4u);
  EXPECT_EQ(s.data->rowCount, 3u);
  EXPECT_EQ(s.data->translation, (std::array<double, 3>{10, 20, 30}));
  // The rotation is kept as angles, the third being the turn about z.
  EXPECT_NEAR(s.data->eulerAngles[2], kPi / 2, 1e-12);
  EXPECT_EQ(s.data->tempKind, ie::TempPointKind::Structured);
}

TEST(StructuredScanDataStreamProcessor, ExtentsWidenByEachPoint) {
  // This elevation is close enough to the pole that the point's azimuth is left out of the
  // extents, while its elevation still counts.
  const double e88 = QvMath::toRadians(88.0);
  Stream s(metadata(1));
  const auto pts = structuredPoints(s, {spherical({1, 0.5, 0.1, 1, -0.25, -0.2, 1, 3.1415926, 0.0, 1, -3.0, e88})});
  ASSERT_EQ(pts.size(), 4u);
  const auto& d = *s.data;
  // The largest azimuth, 3.1415926, plus the margin of 1e-6 would pass pi, so the extent stops at
  // pi itself. The comparison is exact to show that.
  EXPECT_EQ(d.maxAzimuth, kPi);                   // not pi + 1e-6
  // The tolerance of 1e-7 is a tenth of the margin, so an extent that was not widened fails.
  EXPECT_NEAR(d.minAzimuth, -0.25 - 1e-6, 1e-7);  // the point at 88 degrees (-3.0) does not count
  EXPECT_NEAR(d.maxElevation, e88 + 1e-6, 1e-7);
  EXPECT_NEAR(d.minElevation, -0.2 - 1e-6, 1e-7);
}

TEST(StructuredScanDataStreamProcessor, GridSizeGivenOrDerived) {
  // The extents are 1.000002 and 0.400002 wide, so a step of 0.01 gives 100 columns and 40 rows.
  const double step = 0.01;
  const struct {
    // A given size is used only if both numbers are above 0 as signed values. In the second case
    // 500 rows are given without columns, and both are derived: 100 by 40. A step that is zero,
    // negative, infinite or NaN gives 0 on its own axis and leaves the other axis alone.
    uint32_t columns, rows;
    double azimuthStep, elevationStep;
    uint32_t wantColumns, wantRows;
  } cases[] = {
      {100, 50, step, step, 100, 50}, {0, 500, step, step, 100, 40},          // both derived
      {100, 0, step, step, 100, 40},  {0x80000000u, 5, step, step, 100, 40},  // not above 0 as a signed value
      {0, 0, 0.0, step, 0, 40},                                               // a zero step
      {0, 0, NAN, -step, 0, 0},       {0, 0, INFINITY, step, 0, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    QvScanMetadata m = metadata(1);
    m.columnCount = c.columns;
    m.rowCount = c.rows;
    m.azimuthStep = c.azimuthStep;
    m.elevationStep = c.elevationStep;
    Stream s(m);
    // Azimuths -0.5 .. 0.5 and elevations -0.2 .. 0.2, widened by 1e-6 each way.
    structuredPoints(s, {spherical({1, -0.5, -0.2, 1, 0.5, 0.2})});
    EXPECT_EQ(s.data->columnCount, c.wantColumns);
    EXPECT_EQ(s.data->rowCount, c.wantRows);
    // The grid size is offered by the structured processor alone, so the interface pointer has to
    // be cast. It must agree with the rows in the record.
    auto* p = dynamic_cast<QvStructuredScanDataStreamProcessor*>(s.processor.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getGridSize().rows, c.wantRows);
  }
}

TEST(StructuredScanDataStreamProcessor, NoPointsGiveAnEmptyGrid) {
  QvScanMetadata m = metadata(1);
  // The steps are valid, so the empty grid can only come from the missing points. Finishing
  // without any points is a success, not an error.
  m.azimuthStep = m.elevationStep = 0.01;
  Stream s(m);
  ASSERT_EQ(s.finish(), 0);
  EXPECT_EQ(s.data->columnCount, 0u);
  EXPECT_EQ(s.data->rowCount, 0u);
}

TEST(StructuredScanDataStreamProcessor, HugeGridIsRefused) {
  // The first grid has 2^20 * 2^20 = 2^40 cells. The second comes to about 1e9 columns by 4e8 rows
  // from the extents of the two points. The third has a single row, so a limit must also hold for
  // one axis.
  const struct {
    uint32_t columns, rows;
    double step;
  } cases[] = {
      {1u << 20, 1u << 20, 0.01},  // given
      {0, 0, 1e-9},                // derived
      {1u << 30, 1, 0.01},         // one long axis
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    QvScanMetadata m = metadata(1);
    m.columnCount = c.columns;
    m.rowCount = c.rows;
    m.azimuthStep = m.elevationStep = c.step;
    Stream s(m);
    // Adding points succeeds because the size is settled only in finish, once the extents are
    // known. The refusal has to come from there.
    ASSERT_EQ(s.processor->addPoints(spherical({1, -0.5, -0.2, 1, 0.5, 0.2}), 1.0), QV_SUCCESS);
    EXPECT_EQ(s.finish(), QV_FAILURE);
    // A refused grid leaves no size in the record, not even the one the metadata gave, and no
    // range image is allocated for it.
    EXPECT_EQ(s.data->rowCount, 0u);
    EXPECT_EQ(s.data->rangeImage, nullptr);
  }
}
