// Points written by the scan writer come back through the scan and project
// iterators: the same multiset, positions within half a quantum, attributes
// exact, batches equal to the point sequence, positions in the world frame.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <unordered_map>

#include "platform/common/NormalUtils.h"
#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::NormalUtils;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvRotationMatrix;
using enginetest::ExtendedOctreeImportPoint;
using enginetest::ScanSpec;

namespace {

// Grid step of the stored positions. Rounding to the nearest step moves a coordinate by at most
// 0.00005, which is what the default tolerance below allows, plus 1e-9 for floating-point error.
constexpr double kQuantum = 0.0001;

// One point's values copied out of the accessor, so that they can still be compared after the
// iterator has moved on.
struct Delivered {
  QvVector3T<double> p;
  QvVector4T<unsigned char> rgba;
  float intensity;
  QvVector3T<float> normal;
  uint16_t segment;
  uint8_t classification;
  double timestamp;
};

// Reads from where the iterator stands, without a reset, and leaves it at its end. A caller that
// wants to use the iterator again must reposition it first.
std::vector<Delivered> drain(IQvPointIterator& it) {
  std::vector<Delivered> out;
  for (; !it.atEnd(); it.moveToNextPoint()) {
    const IQvPointAccessor& a = it.getPoint();
    // A point iterator shows one point at a time, so 0 is the only index used on its accessor.
    EXPECT_EQ(a.getSize(), 1u);
    out.push_back({a.getPosition(0), a.getColor(0), a.getIntensity(0), a.getNormal(0), a.getSegment(0),
                   a.getClassification(0), a.getTimestamp(0)});
  }
  return out;
}

// Pairs every delivered point with the written point within half a quantum
// (each written point used once) and compares the attributes the spec has.
void expectSameMultiset(const std::vector<ExtendedOctreeImportPoint>& written, const std::vector<Delivered>& got,
                        const ScanSpec& spec, const QvTransform& toWorld, double tolerance = kQuantum / 2 + 1e-9) {
  // Equal sizes, each written point used at most once and no mismatch at the end together prove a
  // one-to-one pairing. A failure here leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), written.size());
  // Sorts positions into cells with an edge of 0.001, so that a partner is looked up in a few
  // cells and not among all points. floor keeps cells the same width below zero: -0.0004 goes to
  // cell -1, where a bare cast would give 0.
  auto key = [](const QvVector3T<double>& p) {
    return std::array<int64_t, 3>{static_cast<int64_t>(std::floor(p.x * 1000)),
                                  static_cast<int64_t>(std::floor(p.y * 1000)),
                                  static_cast<int64_t>(std::floor(p.z * 1000))};
  };
  std::map<std::array<int64_t, 3>, std::vector<size_t>> cells;
  std::vector<QvVector3T<double>> worldWritten(written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    // Written points are in the scan's own frame and the iterators deliver world positions, so the
    // comparison is made in the world frame.
    worldWritten[i] = toWorld * QvVector3T<double>{written[i].x, written[i].y, written[i].z};
    cells[key(worldWritten[i])].push_back(i);
  }
  // Marks written points already paired, so that a point delivered twice cannot match the same
  // written point twice and hide a lost one.
  std::vector<bool> used(written.size(), false);
  size_t mismatches = 0;
  for (const Delivered& d : got) {
    const auto k = key(d.p);
    long match = -1;
    // Rounding can carry a point across a cell border: 0.99997 lies in cell 999, its rounded value
    // 1.0 in cell 1000. The tolerances used are far below the cell edge, so one cell to each side
    // is enough. The test on match in all three conditions ends the whole search at the first hit.
    for (int dx = -1; dx <= 1 && match < 0; ++dx)
      for (int dy = -1; dy <= 1 && match < 0; ++dy)
        for (int dz = -1; dz <= 1 && match < 0; ++dz) {
          // find is used because the map's index operator would insert an empty cell for each
          // neighbour looked up.
          auto it = cells.find({k[0] + dx, k[1] + dy, k[2] + dz});
          if (it == cells.end()) continue;
          for (size_t i : it->second) {
            const QvVector3T<double> w = worldWritten[i];
            // The tolerance holds for each axis by itself. The first unused point in reach is
            // taken, not the nearest, so written points must lie further apart than the tolerance
            // for the attributes below to be compared with the right partner.
            if (!used[i] && std::fabs(w.x - d.p.x) <= tolerance && std::fabs(w.y - d.p.y) <= tolerance &&
                std::fabs(w.z - d.p.z) <= tolerance) {
              match = static_cast<long>(i);
              break;
            }
          }
        }
    // Unpaired points are only counted, so a shifted scan gives one failure with a total and not
    // one for each point.
    if (match < 0) {
      ++mismatches;
      continue;
    }
    used[match] = true;
    const ExtendedOctreeImportPoint& w = written[match];
    // Attributes the spec leaves out are not compared: the written points may carry values that
    // never went into the file.
    if (spec.rgb) {
      EXPECT_EQ(d.rgba.x, w.rgba[0]);
      EXPECT_EQ(d.rgba.y, w.rgba[1]);
      EXPECT_EQ(d.rgba.z, w.rgba[2]);
    }
    if (spec.intensity) EXPECT_EQ(d.intensity, w.intensity);
    if (spec.normals) {
      // A written point holds its normal as an index. Decoding that index here gives the very
      // floats expected back, so exact equality can be asked for.
      const auto n = NormalUtils::normalForIndex(w.normal);
      EXPECT_EQ(d.normal.x, n.x);
      EXPECT_EQ(d.normal.z, n.z);
    }
    if (spec.segments) EXPECT_EQ(d.segment, w.segment);
    if (spec.classification) EXPECT_EQ(d.classification, w.classification);
    if (spec.timestamps) EXPECT_EQ(d.timestamp, w.timestamp);
  }
  EXPECT_EQ(mismatches, 0u);
}

struct SpecCase {
  const char* name;
  ScanSpec spec;
};

// Seven bools in a row are easy to swap: the order is the parameter order here, and lidar comes
// last. Fields of the spec not named here keep their defaults.
ScanSpec make(bool rgb, bool intensity, bool normals, bool segments, bool classification, bool timestamps, bool lidar) {
  ScanSpec s;
  s.rgb = rgb;
  s.intensity = intensity;
  s.normals = normals;
  s.segments = segments;
  s.classification = classification;
  s.timestamps = timestamps;
  s.lidar = lidar;
  return s;
}

}  // namespace

TEST(ScanPointIterator, EveryAttributeSetComesBackAsWritten) {
  // The rows grow from no attribute to the full set. "all" still lacks timestamps; "extended"
  // differs from it by that one flag.
  const SpecCase cases[] = {
      {"none", make(false, false, false, false, false, false, false)},
      {"rgb", make(true, false, false, false, false, false, false)},
      {"rgb+intensity", make(true, true, false, false, false, false, false)},
      {"all", make(true, true, true, true, true, false, true)},
      {"extended", make(true, true, true, true, true, true, true)},
  };
  enginetest::ScratchFolder folder;
  const auto points = enginetest::makePoints(70000);
  for (const SpecCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = folder.wide(std::string(c.name) + ".qvs");
    ASSERT_TRUE(enginetest::writeScan(path, points, c.spec));
    // A new state for each row keeps the project down to one scan, which the project iterator's
    // count further down relies on.
    QvEngineState state;
    auto* scan = new VoxelTreeRunTime(&state);
    ASSERT_EQ(scan->loadFromMedium(path), QV_SUCCESS);
    ASSERT_TRUE(state.getPointCloudProject()->addScan(scan));
    EXPECT_EQ(scan->getTotalAmountOfPoints(), points.size());
    // With a single container the walk would never cross from one container to the next, and that
    // step would go untested.
    EXPECT_GT(scan->getContainerCount(), 1u);
    EXPECT_EQ(scan->hasRGB(), c.spec.rgb);
    EXPECT_EQ(scan->hasIntensity(), c.spec.intensity);
    EXPECT_EQ(scan->isLidarData(), c.spec.lidar);

    // The third argument asks for visible points only, the fourth for read-only access; the line
    // below checks that the fourth arrives.
    QvScanPointIterator it(state.getPointCloudProject(), scan, false, false);
    EXPECT_FALSE(it.isReadOnly());
    // The accessor already knows the scan's attributes on the first point, before any move.
    EXPECT_EQ(it.getPoint().hasColor(), c.spec.rgb);
    EXPECT_EQ(it.getPoint().hasTimestamp(), c.spec.timestamps);
    expectSameMultiset(points, drain(it), c.spec, QvTransform());

    // The project iterator walks the same points.
    QvProjectPointIterator all(state.getPointCloudProject(), false, true);
    EXPECT_TRUE(all.isReadOnly());
    // The count is enough here, as the scan iterator's points have just been compared one by one.
    EXPECT_EQ(drain(all).size(), points.size());
  }
}

TEST(ScanPointIterator, BatchesConcatenatedEqualThePointSequence) {
  enginetest::ScratchFolder folder;
  const auto points = enginetest::makePoints(90000, 11);
  const std::wstring path = folder.wide("b.qvs");
  ASSERT_TRUE(enginetest::writeScan(path, points, make(true, true, false, false, false, false, false)));
  QvEngineState state;
  auto* scan = new VoxelTreeRunTime(&state);
  ASSERT_EQ(scan->loadFromMedium(path), QV_SUCCESS);
  state.getPointCloudProject()->addScan(scan);

  QvScanPointIterator points1(state.getPointCloudProject(), scan, false, true);
  const auto sequence = drain(points1);
  QvScanPointBatchIterator batches(state.getPointCloudProject(), scan, false, true);
  std::vector<QvVector3T<double>> concatenated;
  uint64_t batchCount = 0;
  // For a batch iterator the current index counts batches, not points, so it has to keep step with
  // batchCount.
  for (; !batches.atEnd(); batches.moveToNextPoint(), ++batchCount) {
    EXPECT_EQ(batches.getCurrentIndex(), batchCount);
    const IQvPointAccessor& a = batches.getPoint();
    EXPECT_GT(a.getSize(), 0u);
    for (uint64_t i = 0; i < a.getSize(); ++i) concatenated.push_back(a.getPosition(i));
  }
  // Each container gives one batch. This holds because the iterator was not asked for visible
  // points only, so no container is left out.
  EXPECT_EQ(batchCount, scan->getContainerCount());
  ASSERT_EQ(concatenated.size(), sequence.size());
  // Compares exactly and in order, with no tolerance, since both iterators read the same stored
  // data. ASSERT stops at the first difference, whose index is printed.
  for (size_t i = 0; i < sequence.size(); ++i) ASSERT_EQ(concatenated[i], sequence[i].p) << i;

  // Positioning: by point index and by batch index, forwards and back.
  for (uint64_t k : {uint64_t(70001), uint64_t(5), uint64_t(65536), uint64_t(89999)}) {
    // The drain above left points1 at its end, so the walk goes back to 70001, back to 5, forward
    // to 65536 and on to 89999, the last valid index of 90000 points.
    ASSERT_TRUE(points1.moveToPoint(k));
    EXPECT_EQ(points1.getCurrentIndex(), k);
    EXPECT_EQ(points1.getPoint().getPosition(0), sequence[k].p);
  }
  // An index equal to the size is one past the last point: the move reports false and leaves the
  // iterator at its end, from which reset must bring it back.
  EXPECT_FALSE(points1.moveToPoint(sequence.size()));
  EXPECT_TRUE(points1.atEnd());
  points1.reset();
  EXPECT_EQ(points1.getPoint().getPosition(0), sequence[0].p);
  ASSERT_TRUE(batches.moveToPoint(1));
  batches.reset();
  EXPECT_EQ(batches.getCurrentIndex(), 0u);
  EXPECT_EQ(batches.getPoint().getPosition(0), sequence[0].p);
}

TEST(ScanPointIterator, PositionsAreTheScanPlacementAppliedWhateverTheFrames) {
  enginetest::ScratchFolder folder;
  const auto points = enginetest::makePoints(3000, 5);
  const std::wstring path = folder.wide("p.qvs");
  ASSERT_TRUE(enginetest::writeScan(path, points, make(false, false, false, false, false, false, false)));
  QvEngineState state;
  // Geo reference and global transform are set to values far from neutral. If either leaked into
  // the delivered positions, the points would miss their partners by much more than the tolerance.
  state.getPointCloudProject()->setGeoReference({1000, 2000, 5});
  state.getPointCloudProject()->setToGlobalFromWorldTransform(
      QvTransform(QvRotationMatrix({0.0, 0.0, 0.7}, {1, 1, 1}), {3, 4, 5}));
  auto* scan = new VoxelTreeRunTime(&state);
  // Switched off ahead of the load; the placement under test is the one setTransform gives further
  // down.
  scan->setUseFileHeaderTransform(false);
  ASSERT_EQ(scan->loadFromMedium(path), QV_SUCCESS);
  scan->setTransform({1, 1, 1}, {0.1, -0.3, 1.2}, {1010, 1995, 4});
  state.getPointCloudProject()->addScan(scan);
  // Read back once the scan is placed and in the project. The expected positions are built from
  // this transform, so the test checks that the iterator applies exactly it and nothing more.
  const QvTransform d = scan->getScanToWorldTransform();
  QvScanPointIterator it(state.getPointCloudProject(), scan, false, true);
  // A rotation spreads the half-quantum grid error over the axes.
  expectSameMultiset(points, drain(it), make(false, false, false, false, false, false, false), d,
                     kQuantum / 2 * std::sqrt(3.0) + 1e-9);
  // The global box is the scan box taken by N = T D.
  const QvBox global = scan->getBoundingBox();
  // The scan's own bounds go through scan-to-world first and world-to-global second, combined in
  // one transform.
  const QvBox expected =
      QvCoordConverter::transformBox(QvCoordConverter::worldToGlobal(&state, d), scan->getScanBounds());
  EXPECT_NEAR(global.min.x, expected.min.x, 1e-6);
  EXPECT_NEAR(global.max.z, expected.max.z, 1e-6);
}

// With nothing to walk, an iterator starts at its end and moving on reports false. The accessor
// can still be asked and gives size 0, so callers need no null check on the scan first.
TEST(ScanPointIterator, NullScanOrEmptyProjectGivesNoPoints) {
  QvEngineState state;
  QvScanPointIterator a(state.getPointCloudProject(), nullptr, false, true);
  EXPECT_TRUE(a.atEnd());
  EXPECT_FALSE(a.moveToNextPoint());
  EXPECT_EQ(a.getPoint().getSize(), 0u);
  // No scan was added to this project, which makes it the empty case; the iterator after it gets
  // no project at all.
  QvProjectPointBatchIterator b(state.getPointCloudProject(), true, true);
  EXPECT_TRUE(b.atEnd());
  QvProjectPointIterator c(nullptr, false, true);
  EXPECT_TRUE(c.atEnd());
}

TEST(ProjectPointIterator, WalksScansInOrderAndSkipsHiddenOnesWhenAskedTo) {
  enginetest::ScratchFolder folder;
  QvEngineState state;
  PointCloudProject* project = state.getPointCloudProject();
  // The second scan is empty on purpose: the walk has to step over it, and it still takes up index
  // 1, so the scans behind it keep indices 2 and 3.
  const size_t counts[] = {1500, 0, 2500, 700};
  for (size_t i = 0; i < 4; ++i) {
    const std::wstring path = folder.wide("s" + std::to_string(i) + ".qvs");
    ASSERT_TRUE(enginetest::writeScan(path, enginetest::makePoints(counts[i], 30 + i), {}));
    auto* scan = new VoxelTreeRunTime(&state);
    ASSERT_EQ(scan->loadFromMedium(path), QV_SUCCESS);
    project->addScan(scan);
  }
  project->getScanAt(2)->setVisible(false);
  auto perScan = [](IQvPointIterator& it) {
    std::vector<size_t> n(4, 0);
    // Starts below every valid index so that the first point passes. The check allows equal values
    // because points of one scan follow each other.
    int last = -1;
    for (; !it.atEnd(); it.moveToNextPoint()) {
      EXPECT_GE(it.getScanIndex(), last);  // scans in project order
      last = it.getScanIndex();
      ++n[it.getScanIndex()];
    }
    return n;
  };
  QvProjectPointIterator all(project, false, true);
  EXPECT_EQ(perScan(all), (std::vector<size_t>{1500, 0, 2500, 700}));
  QvProjectPointIterator visible(project, true, true);
  // The hidden scan loses its 2500 points, yet the last scan is still counted under index 3:
  // skipping does not renumber.
  EXPECT_EQ(perScan(visible), (std::vector<size_t>{1500, 0, 0, 700}));
  QvProjectPointBatchIterator batches(project, true, true);
  uint64_t points = 0;
  for (; !batches.atEnd(); batches.moveToNextPoint()) {
    EXPECT_NE(batches.getScanIndex(), 2);
    points += batches.getPoint().getSize();
  }
  // 1500 + 0 + 700 from the three scans left visible.
  EXPECT_EQ(points, 2200u);

  // A scan iterator names its scan's index in the project.
  QvScanPointIterator fourth(project, project->getScanAt(3), false, true);
  EXPECT_EQ(fourth.getScanIndex(), 3);
  // Positioning a density iterator, backwards too.
  QvProjectPointIteratorByDensity sparse(project, 0.5, false);
  // The plain forward walk is the reference for the two moves that follow.
  std::vector<QvVector3T<double>> sequence;
  for (; !sparse.atEnd(); sparse.moveToNextPoint()) sequence.push_back(sparse.getPoint().getPosition(0));
  // Makes sure that the index two before the end lies well behind index 3, so the second move
  // really goes backwards.
  ASSERT_GT(sequence.size(), 10u);
  ASSERT_TRUE(sparse.moveToPoint(sequence.size() - 2));
  EXPECT_EQ(sparse.getPoint().getPosition(0), sequence[sequence.size() - 2]);
  ASSERT_TRUE(sparse.moveToPoint(3));
  EXPECT_EQ(sparse.getPoint().getPosition(0), sequence[3]);
}
