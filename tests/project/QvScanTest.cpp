// The scan handle on scans opened alone: opening codes, the answers of a
// handle without a scan, structured scans with their raster cache, the
// transforms, the iterators the settings choose and the point-count estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "project/QvScanImpl.h"
#include "QvPointIteratorSettings.h"
#include "QvScan.h"
#include "QvStructuredScan.h"
#include "ScanHandleTestSupport.h"
#include "structured/QvStructuredScanImpl.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using Data::QvPointIteratorSettings;
using Data::QvScan;
using Foundation::QvCode;
using Foundation::QvSharedPtr;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvVector3T;
using namespace scanhandletest;

// The path's narrow string is read as UTF-8, which fits platforms where paths are UTF-8 already.
QvString qs(const fs::path& p) { return QvString(Foundation::fromUtf8(p.string())); }

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
// failed open therefore still returns, and callers assert on the handle before using it.
QvSharedPtr<QvScan> open(const fs::path& path, Data::QvFileAccess access = Data::QV_FILE_ACCESS_READ_WRITE) {
  QvCode code = Foundation::QV_FAILURE;
  QvSharedPtr<QvScan> scan = QvScan::loadFile(qs(path), access, code);
  EXPECT_EQ(code, Foundation::QV_SUCCESS) << path;
  return scan;
}

// A transform with a rotation about every axis and a far-off translation.
QvTransform skewedPlacement() { return placement({0.3, -0.7, 1.9}, {512345.25, 5401234.5, 312.75}); }

}  // namespace

// Each case opens one file and checks the code and whether a handle came back. The files derive
// from the same valid scan, apart from the missing one, so each refusal has a single cause: the
// extension, the absence or the changed subversion.
TEST(QvScanLoadFile, CodesFollowExistenceExtensionAndVersion) {
  qvtest::ScratchDir dir;
  writeScan(dir / "good.qvs");
  const std::string good = qvtest::readFile(dir / "good.qvs");
  qvtest::writeFile(dir / "CAPS.QVS", good);
  // A valid scan under another extension: refused by its name, never read.
  qvtest::writeFile(dir / "scan.txt", good);
  std::string older = good;
  const uint32_t subversion = 1;
  // Overwrites bytes 12 to 15 with 1 and leaves the rest valid, so that only the subversion can
  // cause the refusal.
  std::memcpy(older.data() + 12, &subversion, 4);
  qvtest::writeFile(dir / "older.qvs", older);

  struct Case {
    const char* file;
    QvCode code;
  };
  // CAPS.QVS shows that the extension is matched without regard to case. Only QV_SUCCESS may come
  // with a handle.
  const Case cases[] = {
      {"good.qvs", Foundation::QV_SUCCESS},
      {"CAPS.QVS", Foundation::QV_SUCCESS},
      {"scan.txt", Foundation::QV_SAVE_FAILED},
      {"missing.qvs", Foundation::QV_FILE_NOT_FOUND},
      {"older.qvs", Foundation::QV_OLDER_SCAN_SUBVERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // None of the cases expects QV_CANCELLED, so a load that forgot to set the code would fail
    // here.
    QvCode code = Foundation::QV_CANCELLED;
    QvSharedPtr<QvScan> scan = QvScan::loadFile(qs(dir / c.file), Data::QV_FILE_ACCESS_READ_WRITE, code);
    EXPECT_EQ(static_cast<int32_t>(code), static_cast<int32_t>(c.code));
    EXPECT_EQ(bool(scan), c.code == Foundation::QV_SUCCESS);
    if (scan) {
      // No point count is passed to writeScan above, so this number relies on that helper's
      // default.
      EXPECT_EQ(scan->getNumberOfPoints(), 3000u);
      EXPECT_EQ(scan->getFilePath().str(), Foundation::fromUtf8((dir / c.file).string()));
      EXPECT_FALSE(scan->getScanId().str().empty());
      EXPECT_TRUE(scan->hasIntensities());
      EXPECT_FALSE(scan->hasColors());
      EXPECT_EQ(scan->getType(), 0u);
      EXPECT_FALSE(scan->isStructured());
    }
  }
}

TEST(QvScanQueries, HandleWithoutScanAnswersEmptyValues) {
  // A handle of no project has no scan node.
  QvScan scan(nullptr, 0, Data::QV_FILE_ACCESS_READ_WRITE);
  // The copy shares the implementation object with the original, as the first check in the loop
  // shows, so both must give the same answers.
  QvScan copy(scan);
  for (QvScan* s : {&scan, &copy}) {
    EXPECT_EQ(s->getImpl(), scan.getImpl());
    EXPECT_TRUE(s->getName().str().empty());
    EXPECT_TRUE(s->getFilePath().str().empty());
    EXPECT_TRUE(s->getGroupName().str().empty());
    EXPECT_TRUE(s->getScanId().str().empty());
    EXPECT_EQ(s->getGroupId(), 0);
    EXPECT_EQ(s->getNumberOfPoints(), 0u);
    EXPECT_EQ(s->getScale(), (QvVector3T<double>{0, 0, 0}));
    EXPECT_EQ(s->getOrigin(), (QvVector3T<double>{0, 0, 0}));
    EXPECT_TRUE(s->getBoundingBox().isEmpty());
    EXPECT_EQ(s->getIntensityMaxValue(), 0.0f);
    EXPECT_EQ(s->getIntensityMinValue(), 0.0f);
    EXPECT_TRUE(s->getScanProvider().str().empty());
    EXPECT_EQ(s->getType(), 0u);
    EXPECT_FALSE(s->hasNormals());
    EXPECT_FALSE(s->hasColors());
    EXPECT_FALSE(s->hasIntensities());
    EXPECT_FALSE(s->hasSegmentInfo());
    EXPECT_FALSE(s->hasTimeStamp());
    EXPECT_EQ(s->getStructuredScanWidth(), 0u);
    EXPECT_EQ(s->getStructuredScanHeight(), 0u);
    EXPECT_EQ(s->getStructuredScanAzimuthStart(), 0.0);
    EXPECT_EQ(s->getStructuredScanAzimuthEnd(), 0.0);
    EXPECT_EQ(s->getStructuredScanElevationStart(), 0.0);
    EXPECT_EQ(s->getStructuredScanElevationEnd(), 0.0);
    EXPECT_TRUE(s->getOriginalCoordinateSystem().str().empty());
    EXPECT_FALSE(s->isStructured());
    EXPECT_FALSE(s->getStructuredScan());
    // Filled with a transform that is not the identity, so that a getter which fails but still
    // resets its output is noticed by the comparison below.
    QvTransform out = skewedPlacement();
    EXPECT_FALSE(s->getScanToGroupTransform(out));
    EXPECT_FALSE(s->getFullTransform(out));
    EXPECT_EQ(out, skewedPlacement());
    EXPECT_FALSE(s->setFullTransform(QvTransform()));
    QvPointIteratorSettings settings;
    EXPECT_EQ(s->getNumberOfPointsEstimate(settings), 0u);
    // Iterators over no scan deliver nothing.
    QvSharedPtr<Data::IQvPointIterator> it = s->createPointIterator(settings);
    ASSERT_TRUE(it);
    EXPECT_TRUE(it->atEnd());
  }
}

TEST(QvScanQueries, RangeImageSizeIsNeverNegative) {
  qvtest::ScratchDir dir;
  struct Case {
    int32_t width, height;
    uint64_t expectedWidth, expectedHeight;
  };
  // Width and height are cut off at zero independently: -5 x 7 becomes 0 x 7. Without the cut, -5
  // converted to uint64_t would read as 18446744073709551611. INT32_MIN is the extreme case, whose
  // negation does not fit in an int32_t.
  const Case cases[] = {{640, 480, 640, 480}, {-5, 7, 0, 7}, {12, -1, 12, 0}, {INT32_MIN, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // The same file is rewritten for each case; the handle of the round before has gone out of
    // scope by then.
    writeScan(dir / "range.qvs", {.structured = true, .rangeWidth = c.width, .rangeHeight = c.height, .points = 50});
    QvSharedPtr<QvScan> scan = open(dir / "range.qvs");
    ASSERT_TRUE(scan);
    // The node still reports the raw signed value, so the cut to zero is made by the handle and
    // not by the file reader.
    ASSERT_EQ(scan->getImpl()->node->getRangeImageWidth(), c.width);
    EXPECT_EQ(scan->getStructuredScanWidth(), c.expectedWidth);
    EXPECT_EQ(scan->getStructuredScanHeight(), c.expectedHeight);
  }
}

// Two conditions must both hold: the scan file is marked as structured and its raster cache lies
// beside it. The first two blocks each lack one of them; the last part has both.
TEST(QvScanStructured, StructuredOnlyWithRasterCacheBeside) {
  qvtest::ScratchDir dir;
  writeScan(dir / "station.qvs", {.structured = true, .rangeWidth = 20, .rangeHeight = 10});
  writeScan(dir / "cloud.qvs", {.structured = false});
  writeRasterCache(dir / "cloud.qvs");

  // Without its ".qvc" a structured scan file is not a structured scan.
  {
    QvSharedPtr<QvScan> scan = open(dir / "station.qvs");
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->isStructured());
    EXPECT_FALSE(scan->getStructuredScan());
  }
  // A plain scan stays plain with a cache beside it.
  {
    QvSharedPtr<QvScan> scan = open(dir / "cloud.qvs");
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->isStructured());
    EXPECT_FALSE(scan->getStructuredScan());
  }
  // The scan is opened anew after the cache is written, so the answer does not depend on whether
  // an open handle would notice a cache that appears later.
  writeRasterCache(dir / "station.qvs");
  QvSharedPtr<QvScan> scan = open(dir / "station.qvs", Data::QV_FILE_ACCESS_READ_ONLY);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->isStructured());
  QvSharedPtr<Data::QvStructuredScan> first = scan->getStructuredScan();
  QvSharedPtr<Data::QvStructuredScan> second = scan->getStructuredScan();
  ASSERT_TRUE(first);
  // Repeated calls must return the same object, not equal copies. The load() check at the end
  // relies on this: loading through one pointer shows through the other.
  EXPECT_EQ(first.get(), second.get());
  // The handle carries the scan's shot (its cache file) and access.
  const Data::QvStructuredScan::Impl* impl = first->getImpl();
  ASSERT_NE(impl, nullptr);
  ASSERT_TRUE(impl->laserShot);
  EXPECT_EQ(impl->laserShot->getFilePath().str(), Foundation::fromUtf8((dir / "station.qvc").string()));
  // The shot is named after the scan file without its extension.
  EXPECT_EQ(impl->laserShot->getShotName().str(), L"station");
  EXPECT_EQ(impl->laserShot->getPCPGuid().str(), scan->getScanId().str());
  // The read-only access given when the scan was opened has to reach the structured handle as
  // well.
  EXPECT_EQ(impl->fileAccess, Data::QV_FILE_ACCESS_READ_ONLY);
  // The handle outlives the scan handle that made it, and reads the cache.
  scan.reset();
  EXPECT_TRUE(second->load());
  EXPECT_TRUE(first->isLoaded());
}

TEST(QvScanTransforms, ScanOpenedAloneIsPlacedDirectly) {
  qvtest::ScratchDir dir;
  writeScan(dir / "alone.qvs");
  const QvTransform placement = skewedPlacement();
  // The same steps run with both kinds of access. Only the writable handle may move the scan; the
  // read-only one must refuse and keep its old transform.
  for (const Data::QvFileAccess access : {Data::QV_FILE_ACCESS_READ_WRITE, Data::QV_FILE_ACCESS_READ_ONLY}) {
    SCOPED_TRACE(access);
    QvSharedPtr<QvScan> scan = open(dir / "alone.qvs", access);
    ASSERT_TRUE(scan);
    // A scan without a project has no group, so the getter must return false and leave this preset
    // value alone.
    QvTransform out = placement;
    EXPECT_FALSE(scan->getScanToGroupTransform(out));
    EXPECT_EQ(out, placement);
    QvTransform before;
    ASSERT_TRUE(scan->getFullTransform(before));
    // Compared exactly: with no project there is no geo reference or UCS to apply, so the handle
    // passes on the node's own transform.
    EXPECT_EQ(before, scan->getImpl()->node->getTransform());
    // Taken before the scan is moved, as the reference for the box check at the end.
    const Foundation::QvBox boxBefore = scan->getBoundingBox();

    const bool writable = access != Data::QV_FILE_ACCESS_READ_ONLY;
    EXPECT_EQ(scan->setFullTransform(placement), writable);
    QvTransform after;
    ASSERT_TRUE(scan->getFullTransform(after));
    if (!writable) {
      EXPECT_EQ(after, before);
      continue;
    }
    // Compared with a tolerance because the transform was set and read back, with translations in
    // the millions. The next check is exact again, since both sides come from the same node.
    expectNear(after, placement, 1e-8);
    EXPECT_EQ(after, scan->getImpl()->node->getTransform());
    EXPECT_NEAR(scan->getOrigin().x, placement.getTranslation().x, 1e-9);
    // The box follows the scan: the placed centre of the old box.
    const Foundation::QvBox box = scan->getBoundingBox();
    // Corners cannot be compared, because rotating the scan changes the extent of its axis-aligned
    // box. The centre can: a box from (0, 0, 0) to (2, 4, 6) has its centre at (1, 2, 3), and that
    // point moves with the placement.
    const QvVector3T<double> centre = placement * ((boxBefore.min + boxBefore.max) * 0.5);
    EXPECT_NEAR((box.min.x + box.max.x) * 0.5, centre.x, 1e-6);
    EXPECT_NEAR((box.min.z + box.max.z) * 0.5, centre.z, 1e-6);
  }
}

// For each density the test checks the class of the point iterator and of the batch iterator, then
// how many points they deliver. The class shows which kind was chosen, and the count shows that
// the density was scaled correctly.
TEST(QvScanPoints, SettingsChooseTheIterator) {
  qvtest::ScratchDir dir;
  writeScan(dir / "points.qvs");
  QvSharedPtr<QvScan> scan = open(dir / "points.qvs");
  ASSERT_TRUE(scan);
  auto* node = scan->getImpl()->node;
  // Count of a density iterator made directly with that cell edge in metres.
  auto directDensityCount = [&](double metres) {
    Data::QvScanPointSampleByDensityIterator it(nullptr, node, metres, false);
    return countPoints(it);
  };

  struct Case {
    double density;
    bool densityIterator;
    double metres;
  };
  // The density setting is in millimetres and the iterator's cell edge in metres, so 1500.0
  // becomes 1.5 and 0.5 becomes 0.0005. Zero and negative values mean no thinning and select the
  // plain iterator over all points.
  const Case cases[] = {{-1.0, false, 0.0}, {0.0, false, 0.0}, {0.5, true, 0.0005}, {1500.0, true, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.density);
    QvPointIteratorSettings settings;
    settings.setDensity(c.density);
    QvSharedPtr<Data::IQvPointIterator> it = scan->createPointIterator(settings);
    QvSharedPtr<Data::IQvPointBatchIterator> batches = scan->createPointBatchIterator(settings);
    ASSERT_TRUE(it);
    ASSERT_TRUE(batches);
    EXPECT_EQ(dynamic_cast<Data::QvScanPointSampleByDensityIterator*>(it.get()) != nullptr, c.densityIterator);
    EXPECT_EQ(dynamic_cast<Data::QvScanPointIterator*>(it.get()) != nullptr, !c.densityIterator);
    EXPECT_EQ(dynamic_cast<Data::QvScanPointBatchSampleByDensityIterator*>(batches.get()) != nullptr,
              c.densityIterator);
    EXPECT_EQ(dynamic_cast<Data::QvScanPointBatchIterator*>(batches.get()) != nullptr, !c.densityIterator);
    const uint64_t n = countPoints(*it);
    if (c.densityIterator) {
      EXPECT_EQ(n, directDensityCount(c.metres));
    } else {
      EXPECT_EQ(n, scan->getNumberOfPoints());
    }
    uint64_t batched = 0;
    // Each step of a batch iterator yields a whole batch in spite of the method names, so the
    // batch sizes are added up. The sum must equal the count of the single-point iterator.
    for (; !batches->atEnd(); batches->moveToNextPoint()) batched += batches->getPoint().getSize();
    EXPECT_EQ(batched, n);
  }
  // The cell edges differ enough to tell the scaling apart.
  EXPECT_LT(directDensityCount(1.5), directDensityCount(0.0005));
}

TEST(QvScanPoints, ReadOnlyAccessForcesReadOnlyIterators) {
  qvtest::ScratchDir dir;
  writeScan(dir / "points.qvs", {.points = 200});
  struct Case {
    Data::QvFileAccess access;
    bool settingsReadOnly;
    bool iteratorReadOnly;
  };
  // The iterator is read-only if either the handle or the settings ask for it. Settings can
  // restrict a writable handle, but they cannot make a read-only one writable: the third row asks
  // for write access and still gets a read-only iterator.
  const Case cases[] = {{Data::QV_FILE_ACCESS_READ_WRITE, false, false},
                        {Data::QV_FILE_ACCESS_READ_WRITE, true, true},
                        {Data::QV_FILE_ACCESS_READ_ONLY, false, true},
                        {Data::QV_FILE_ACCESS_READ_ONLY, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.access << " " << c.settingsReadOnly);
    QvSharedPtr<QvScan> scan = open(dir / "points.qvs", c.access);
    ASSERT_TRUE(scan);
    QvPointIteratorSettings settings;
    settings.setIsReadOnly(c.settingsReadOnly);
    EXPECT_EQ(scan->createPointIterator(settings)->isReadOnly(), c.iteratorReadOnly);
    EXPECT_EQ(scan->createPointBatchIterator(settings)->isReadOnly(), c.iteratorReadOnly);
  }
}

TEST(QvScanPoints, DefaultEstimateIsThePointCountAndLoadsNothing) {
  qvtest::ScratchDir dir;
  // Large enough to be split over several voxel containers, which the check on the list size
  // confirms. With a single container the final loop would prove little.
  writeScan(dir / "points.qvs", {.points = 140000});
  QvSharedPtr<QvScan> scan = open(dir / "points.qvs");
  ASSERT_TRUE(scan);
  const auto containers = scan->getImpl()->node->getVoxelContainerList();
  ASSERT_GT(containers.size(), 1u);
  QvPointIteratorSettings settings;
  EXPECT_EQ(scan->getNumberOfPointsEstimate(settings), 140000u);
  EXPECT_EQ(scan->getNumberOfPointsEstimate(settings), scan->getNumberOfPoints());
  // Runs after the estimates: a container with loaded points would mean that an estimate had read
  // point data instead of using stored counts.
  for (const auto* c : containers) EXPECT_EQ(c->getLoadedPointCount(), 0u);
}

TEST(QvScanPoints, VisibleEstimateOfSmallContainersUsesTheirLastLevel) {
  // Containers below 200 points are sampled whole; an empty scan adds 0.
  qvtest::ScratchDir dir;
  // The casts give the list one element type, which the range-based loop needs to deduce it. All
  // three counts lie below the 200-point limit, including the smallest possible scan and an empty
  // one.
  for (const size_t count : {size_t(150), size_t(1), size_t(0)}) {
    SCOPED_TRACE(count);
    writeScan(dir / "small.qvs", {.points = count});
    QvSharedPtr<QvScan> scan = open(dir / "small.qvs");
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->getNumberOfPoints(), count);
    QvPointIteratorSettings settings;
    settings.setIsVisiblePointsOnly(true);
    // At these sizes the estimate has to be exact. The iterator made from the same settings
    // confirms it below by delivering just as many points.
    EXPECT_EQ(scan->getNumberOfPointsEstimate(settings), count);
    QvSharedPtr<Data::IQvPointIterator> it = scan->createPointIterator(settings);
    EXPECT_EQ(countPoints(*it), count);
  }
}
