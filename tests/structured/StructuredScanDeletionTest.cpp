// Removing the engine's deleted points and the delete regions' points from
// the range images of structured scans.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/SelectionRecords.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/export/QvSExporter.h"
#include "structured/QvStructuredScanImpl.h"
#include "structured/StructuredScanDeletion.h"
#include "tests/structured/StructuredScanFixture.h"

using namespace sscantest;
using Data::QvStructuredScan;
using Engine::VoxelTreeRunTime;
using Foundation::QV_FAILURE;
using Foundation::QV_READ_ONLY_TARGET;
using Foundation::QV_SUCCESS;
using Foundation::QvVector3T;
using Foundation::QvVector4T;

namespace {

// Progress can come from the worker threads of the point pass, so each append takes this lock. The
// tests clear and read progressSeen without it, which holds only while no callback outlives the
// call that was given it.
std::mutex progressMutex;
std::vector<std::pair<std::wstring, float>> progressSeen;
void recordProgress(const Foundation::QvString& name, float fraction) {
  std::lock_guard<std::mutex> lock(progressMutex);
  progressSeen.emplace_back(name.str(), fraction);
}

// Deletes points below a height, in the scan frame.
struct DeleteBelowZ final : Engine::IQvPointClassifier {
  double z;
  explicit DeleteBelowZ(double limit) : z(limit) {}
  uint8_t classify(const VoxelTreeRunTime&, const Engine::VoxelContainer&, uint32_t,
                   const QvVector3T<double>& p) const override {
    // Strictly below, so a point exactly at the limit stays. The tests that compute their own mask
    // must use the same comparison.
    return p.z < z ? Engine::kPointDeleted : 0;
  }
};

// A classifier that fails on every point.
struct Throwing final : Engine::IQvPointClassifier {
  // The exception starts inside the point pass, possibly on a worker thread.
  // FailedPointPassWritesNothing expects it to come back as QV_FAILURE and not to leave the
  // deletion call.
  uint8_t classify(const VoxelTreeRunTime&, const Engine::VoxelContainer&, uint32_t,
                   const QvVector3T<double>&) const override {
    throw std::runtime_error("classifier failed");
  }
};

// A structured scan on disk with a .qvs holding its image's points (and a few
// points behind the scanner, outside the image), loaded into the engine.
struct EngineRoom {
  RoomScan room;
  fs::path cacheFolder;
  std::shared_ptr<Data::QvLaserShot> shot;
  // Handed to the project of the engine state in the constructor and not deleted here. Each test
  // declares the state before its rooms, so the state outlives this pointer.
  VoxelTreeRunTime* scan = nullptr;
  // Row by row: pixel (row r, column c) is at r * columns + c. With 120 columns, row 2, column 5
  // is entry 245. The masks and the expected planes use the same index.
  std::vector<QvVector3T<double>> points;  // per pixel, (0,0,0) where empty

  // A constructor cannot use the ASSERT macros, because they return from the function. A failed
  // step is therefore recorded and the set-up goes on, so the first failure in the log is the one
  // to look at.
  EngineRoom(Engine::QvEngineState& state, uint64_t rows, uint64_t columns) : room(rows, columns, true) {
    auto handle = room.handle();
    EXPECT_TRUE(handle.load());
    points.resize(size_t(rows * columns));
    Korveth::Nexmora::ImportExport::QvSExporter<Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint> exporter{
        std::wstring_view(w(room.dir / "points.qvs"))};
    // The engine's copy of a point is rounded to steps of this size, while the points vector keeps
    // the unrounded position. A test limit that lies within a step of a point could make the two
    // disagree.
    exporter.setPositionQuantum(0.00001);
    for (uint64_t r = 0; r < rows; ++r) {
      for (uint64_t c = 0; c < columns; ++c) {
        if (!room.hasReturn(r, c)) continue;
        QvVector3T<double> q;
        // QvPixelIndex takes the column first, whereas the points vector is indexed by row first.
        EXPECT_TRUE(handle.getPosition(QvPixelIndex{c, r}, q));
        points[size_t(r * columns + c)] = q;
        Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint p;
        p.x = q.x, p.y = q.y, p.z = q.z;
        EXPECT_TRUE(exporter.writePoint(p));
      }
    }
    // These run from (-3.0, 0.0, -1.45) to (-4.9, 0.95, -1.45), all below the -1.4 limit of the
    // classifier test. They are left out of the points vector, so a cell marked because of one of
    // them shows up as a difference from the expected mask.
    for (int k = 0; k < 20; ++k) {  // behind the scanner, low enough to be deleted
      Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint p;
      p.x = -3.0 - 0.1 * k, p.y = 0.05 * k, p.z = -1.45;
      EXPECT_TRUE(exporter.writePoint(p));
    }
    // The points have to be written out before the load below reads the same path.
    EXPECT_TRUE(exporter.writeOutQVS());
    scan = new VoxelTreeRunTime(&state);
    EXPECT_EQ(scan->loadFromMedium(w(room.dir / "points.qvs")), QV_SUCCESS);
    state.getPointCloudProject()->addScan(scan);
    cacheFolder = room.dir / "cache";
    // The shot carries the id of the scan just loaded, so it can only be made after the load.
    shot = std::make_shared<Data::QvLaserShot>(Foundation::QvString(scan->getId()), Foundation::QvString(w(room.scan)),
                                               Foundation::QvString(L"room.qvs"));
    shot->setCacheDir(Foundation::QvString(w(cacheFolder)));
  }
  // The pixels with a return whose point passes the test.
  template <class Test>
  std::vector<bool> pixelsWhere(Test test) const {
    std::vector<bool> out(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      const auto& p = points[i];
      // The test is not asked about empty pixels. Without the first condition, a region around the
      // origin would select every pixel that has no return.
      out[i] = (p.x != 0 || p.y != 0 || p.z != 0) && test(p);
    }
    return out;
  }
  fs::path shotFolder() const { return cacheFolder / Foundation::toUtf8(shot->getShotId().getWString()); }
};

// The planes the cache must hold after deletion: those of the current cache
// with the masked pixels cleared.
void writeExpectedPlanes(const EngineRoom& e, const fs::path& folder, const std::vector<bool>& masked,
                         const unsigned char* fill) {
  // Reads the cache as it is now, so this must run before the deletion. Afterwards the expected
  // planes would be built from the result they are meant to check. The mask needs one entry per
  // pixel, and a null fill means the colours stay.
  auto handle = e.room.handle();
  ASSERT_TRUE(handle.load());
  const Data::StructuredScanRaster& raster = *handle.getImpl()->raster;
  std::vector<uint8_t> ranges, azimuth, elevation, intensity, rgb;
  for (uint64_t r = 0; r < raster.rows; ++r) {
    for (uint64_t c = 0; c < raster.columns; ++c) {
      const uint8_t* cell = raster.cell({c, r});
      const bool m = masked[size_t(r * raster.columns + c)];
      uint8_t b[4];
      // A cleared cell has range 0, stored like the others as four little-endian bytes.
      Foundation::storeLittleEndian(b, m ? 0u : Data::rangeToQuanta(StructuredCell::range(cell)));
      ranges.insert(ranges.end(), b, b + 4);
      // Both angle bytes are copied for masked cells too: a deletion must leave them as they were.
      azimuth.push_back(cell[4]);
      elevation.push_back(cell[5]);
      // Only two bytes of b are kept here. The cast stops a plain 0 from widening the whole
      // expression to int.
      Foundation::storeLittleEndian(b, m ? uint16_t(0) : StructuredCell::intensity(cell));
      intensity.insert(intensity.end(), b, b + 2);
      // The condition groups as (m && fill), so a masked cell takes the fill only if there is one.
      // With kFill it becomes 10, 200, 30; the fourth component has no place in this plane.
      for (int k = 0; k < 3; ++k) rgb.push_back(m && fill ? fill[k] : cell[6 + k]);
    }
  }
  fs::create_directories(folder);
  qvtest::writeFile(folder / "ranges.u32", ranges);
  qvtest::writeFile(folder / "azimuth.u8", azimuth);
  qvtest::writeFile(folder / "elevation.u8", elevation);
  qvtest::writeFile(folder / "intensity.u16", intensity);
  qvtest::writeFile(folder / "rgb.u8", rgb);
}

// The comparison is done by a separate Python script, so an error shared by the library's own
// reader and writer cannot hide here. A non-zero exit status fails the test and shows the script's
// output.
void expectCacheHolds(const EngineRoom& e, const fs::path& planes) {
  const std::string command = "/usr/bin/python3 " + std::string(QV_SOURCE_DIR) +
                              "/tests/structured/check_raster_cache.py " + e.room.cache().string() + " " +
                              planes.string() + " " + std::to_string(e.room.rows) + " " +
                              std::to_string(e.room.columns);
  const auto result = qvtest::runCommand(command);
  EXPECT_EQ(result.status, 0) << result.output;
}

std::vector<std::shared_ptr<Data::QvShot>> shotsOf(std::initializer_list<const EngineRoom*> rooms) {
  std::vector<std::shared_ptr<Data::QvShot>> shots;
  for (const EngineRoom* r : rooms) shots.push_back(r->shot);
  return shots;
}

// The region belongs to the engine state and not to one room, so with two rooms in the same state
// it applies to both scans.
void setSphereRegion(Engine::QvEngineState& state, QvVector3T<double> centre, double radius) {
  auto sphere = std::make_unique<Engine::SphereSelectionNode>();
  sphere->spheres = {{centre, radius}};
  Engine::OperationTreeIntermNode tree;
  tree.selection = std::move(sphere);
  state.getPointSelectionManager()->getPointDeleteRegionManager()->setTree(tree);
}

// The three colour values differ, so swapped channels would fail the plane comparison.
const QvVector4T<unsigned char> kFill{10, 200, 30, 255};

// Runs the deletion over the room's shot alone and checks its cache against
// the planes with the masked cells cleared (and filled unless the colour is
// kept).
void runAndExpect(Engine::QvEngineState& state, const EngineRoom& a, const std::vector<bool>& masked, bool keepColour) {
  // The fill for the expected planes and the keepColour flag of the call must agree: kept colours
  // go with a null fill.
  const unsigned char fill[3] = {kFill.x, kFill.y, kFill.z};
  writeExpectedPlanes(a, a.room.dir / "expected", masked, keepColour ? nullptr : fill);
  EXPECT_EQ(Data::deletePointsFromStructuredShots(&state, shotsOf({&a}), keepColour, kFill, nullptr), QV_SUCCESS);
  expectCacheHolds(a, a.room.dir / "expected");
}

}  // namespace

TEST(StructuredScanDeletion, NothingToDo) {
  Engine::QvEngineState state;
  // The list is shared by the whole file, so reports of an earlier test in the same process must
  // be dropped first.
  progressSeen.clear();
  EXPECT_EQ(Data::deletePointsFromStructuredShots(&state, {}, false, kFill, recordProgress), QV_SUCCESS);
  EXPECT_TRUE(progressSeen.empty());

  // An empty manager and no deleted point: 0.3 per shot, nothing written.
  EngineRoom a(state, 100, 120), b(state, 60, 80);
  auto unstructured =
      std::make_shared<Data::QvUnstructuredShot>(Foundation::QvUUID(), Foundation::QvString(),
                                                 Foundation::QvString(L"/nowhere/u.qvs"), Foundation::QvString(L"u"));
  const auto cacheA = qvtest::readFileBytes(a.room.cache()), cacheB = qvtest::readFileBytes(b.room.cache());
  EXPECT_EQ(Data::deletePointsFromStructuredShots(&state, {a.shot, unstructured, b.shot}, false, kFill, recordProgress),
            QV_SUCCESS);
  // Three shots but two reports: the unstructured one is passed over silently. With nothing
  // marked, the stages after 0.3 do not run.
  ASSERT_EQ(progressSeen.size(), 2u);
  // The shot was created with room.qvs; the callback gets the name without the extension.
  EXPECT_EQ(progressSeen[0], std::make_pair(std::wstring(L"room"), 0.3f));
  EXPECT_EQ(progressSeen[1].second, 0.3f);
  EXPECT_EQ(qvtest::readFileBytes(a.room.cache()), cacheA);
  EXPECT_EQ(qvtest::readFileBytes(b.room.cache()), cacheB);

  // Only the unstructured shot: 100. A laser shot without a cache: 101.
  EXPECT_EQ(Data::deletePointsFromStructuredShots(&state, {unstructured}, false, kFill, nullptr), QV_SUCCESS);
  auto lost = std::make_shared<Data::QvLaserShot>(Foundation::QvString(), Foundation::QvString(w(a.room.dir / "x.qvs")),
                                                  Foundation::QvString(L"x.qvs"));
  // One laser shot that cannot be processed fails the whole call, even beside a shot that is
  // merely passed over.
  EXPECT_EQ(Data::deletePointsFromStructuredShots(&state, {unstructured, lost}, false, kFill, nullptr), QV_FAILURE);
}

TEST(StructuredScanDeletion, SphereRegionClearsItsCellsAndRebuildsExistingTiledImages) {
  Engine::QvEngineState state;
  EngineRoom a(state, 100, 120), b(state, 60, 80);
  const QvVector3T<double> centre{4.0, 1.0, 0.0};
  const double radius = 0.8;
  setSphereRegion(state, centre, radius);
  // Shot a has a full colour image and a grey preview.
  fs::create_directories(a.shotFolder());
  // The three bytes only make the file exist, which is what selects an image for rebuilding. The
  // size and the QVTH header checked below show that it was really replaced.
  qvtest::writeFile(a.shotFolder() / "full_c0.qvh", std::string_view("old"));
  qvtest::writeFile(a.shotFolder() / "preview_c1.qvh", std::string_view("old"));

  const std::vector<bool> masked =
      a.pixelsWhere([&](const QvVector3T<double>& p) { return (p - centre).lengthSquared() <= radius * radius; });
  // Guards against a region that misses the room, where an empty mask would let the comparison
  // pass without clearing a cell.
  ASSERT_GT(std::count(masked.begin(), masked.end(), true), 50);
  const unsigned char fill[3] = {kFill.x, kFill.y, kFill.z};
  writeExpectedPlanes(a, a.room.dir / "expected", masked, fill);
  progressSeen.clear();
  EXPECT_EQ(Data::deletePointsFromStructuredShots(&state, shotsOf({&a, &b}), false, kFill, recordProgress), QV_SUCCESS);
  expectCacheHolds(a, a.room.dir / "expected");
  // Both rooms see the sphere: 0.3, 0.6, 0.8, 1.0 each.
  std::vector<float> fractions;
  for (const auto& p : progressSeen) fractions.push_back(p.second);
  // No fraction comes before 0.3 because neither scan reaches a hundred containers.
  EXPECT_EQ(fractions, (std::vector<float>{0.3f, 0.6f, 0.8f, 1.0f, 0.3f, 0.6f, 0.8f, 1.0f}));
  // Only the images that existed, rebuilt from the new cache.
  EXPECT_GT(fs::file_size(a.shotFolder() / "full_c0.qvh"), 20u);
  EXPECT_GT(fs::file_size(a.shotFolder() / "preview_c1.qvh"), 20u);
  EXPECT_FALSE(fs::exists(a.shotFolder() / "preview_c0.qvh"));
  EXPECT_FALSE(fs::exists(a.shotFolder() / "full_c1.qvh"));
  EXPECT_EQ(qvtest::readFile(a.shotFolder() / "full_c0.qvh").substr(0, 4), "QVTH");
}

TEST(StructuredScanDeletion, KeepColourKeepsTheColourBytes) {
  Engine::QvEngineState state;
  EngineRoom a(state, 100, 120);
  setSphereRegion(state, {4.0, -1.0, 0.2}, 0.7);
  const std::vector<bool> masked = a.pixelsWhere([](const QvVector3T<double>& p) {
    // 0.49 is the square of the radius 0.7 given above; change the two together.
    return (p - QvVector3T<double>{4.0, -1.0, 0.2}).lengthSquared() <= 0.49;
  });
  runAndExpect(state, a, masked, true);
}

// Points the engine deletes clear their cells without any region; points
// outside the image change nothing. The mask is the same at any thread count.
TEST(StructuredScanDeletion, EngineDeletedPointsClearTheirCells) {
  Engine::QvEngineState state;
  EngineRoom a(state, 100, 120);
  state.getPointCloudProject()->setPointClassifier(std::make_shared<DeleteBelowZ>(-1.4));
  const std::vector<bool> masked = a.pixelsWhere([](const QvVector3T<double>& p) { return p.z < -1.4; });
  const size_t count = size_t(std::count(masked.begin(), masked.end(), true));
  ASSERT_GT(count, 100u);

  // The mask alone, at one thread and at many.
  auto maskAt = [&](int threads) {
    // The limit applies while this object lives, so it ends with each call of maskAt. It is an
    // upper bound: a machine with fewer cores may run fewer than eight threads.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
    Data::StructuredScanDeletionJob job;
    job.engineState = &state;
    job.shot = a.shot.get();
    job.scan = a.scan;
    job.raster = Data::openStructuredScanRaster(w(a.room.scan));
    job.model = job.raster->model;
    job.rows = job.model.getRowCount();
    job.columns = job.model.getColumnCount();
    // The mask needs its size before the pass starts, and the size comes from the model, which
    // comes from the opened raster. Keep these steps in this order.
    job.mask.resize(job.rows, job.columns);
    const auto list = a.scan->getVoxelContainerList();
    job.containerCount = list.size();
    // A grain size of 1 lets the range split down to single containers, so several workers can
    // mark bits in the one shared mask at the same time.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, list.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      Data::markDeletedPointsOfContainers(job, list.data(), r.begin(), r.end());
    });
    // The pass reports a failure through this flag on the job, so a caller has to look at it once
    // the loop has ended.
    EXPECT_FALSE(job.pointPassFailed.load());
    return job.mask.words();
  };
  const auto one = maskAt(1);
  EXPECT_EQ(one, maskAt(8));
  size_t bits = 0;
  for (uint64_t word : one) bits += size_t(__builtin_popcountll(word));
  // Two equal masks could still share an error. The bit count catches a lost cell or an extra one,
  // such as from the points behind the scanner.
  EXPECT_EQ(bits, count);

  runAndExpect(state, a, masked, true);
}

// The point pass reports every hundredth finished container, in order,
// whichever worker finishes it.
TEST(StructuredScanDeletion, PointPassReportsEveryHundredContainers) {
  Engine::QvEngineState state;
  EngineRoom a(state, 100, 120);
  Data::StructuredScanDeletionJob job;
  job.engineState = &state;
  job.shot = a.shot.get();
  job.scan = a.scan;
  job.raster = Data::openStructuredScanRaster(w(a.room.scan));
  job.model = job.raster->model;
  job.rows = job.model.getRowCount();
  job.columns = job.model.getColumnCount();
  job.mask.resize(job.rows, job.columns);
  job.progress = recordProgress;
  job.name = Foundation::QvString(L"room");
  // 250 containers: the scan's own, checked 250 times.
  const std::vector<Engine::VoxelContainer*> list(250, a.scan->getVoxelContainerList().at(0));
  job.containerCount = list.size();
  progressSeen.clear();
  tbb::parallel_for(tbb::blocked_range<size_t>(0, list.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    Data::markDeletedPointsOfContainers(job, list.data(), r.begin(), r.end());
  });
  std::vector<float> fractions;
  for (const auto& p : progressSeen) fractions.push_back(p.second);
  // The pass fills the first 0.3 of the progress: 0.3 * 100 / 250 = 0.12 and 0.3 * 200 / 250 =
  // 0.24. The last 50 containers do not complete a hundred and report nothing. The order is
  // compared too, so the reports must not overtake each other.
  EXPECT_EQ(fractions, (std::vector<float>{0.12f, 0.24f}));
  EXPECT_EQ(job.finishedContainers, 250u);
}

// A container whose points cannot be checked fails the shot before anything
// is written, also when a region would mark cells.
TEST(StructuredScanDeletion, FailedPointPassWritesNothing) {
  Engine::QvEngineState state;
  EngineRoom a(state, 100, 120);
  // Gives the later stages cells to clear, so an unchanged cache can only come from stopping after
  // the failed pass.
  setSphereRegion(state, {4.0, 1.0, 0.0}, 0.8);
  state.getPointCloudProject()->setPointClassifier(std::make_shared<Throwing>());
  const auto cache = qvtest::readFileBytes(a.room.cache());
  EXPECT_EQ(Data::deletePointsFromStructuredShots(&state, shotsOf({&a}), false, kFill, nullptr), QV_FAILURE);
  EXPECT_EQ(qvtest::readFileBytes(a.room.cache()), cache);
}

TEST(StructuredScanDeletion, ReadOnlyScanGivesReadOnlyAndRebuildsNothing) {
  Engine::QvEngineState state;
  EngineRoom a(state, 100, 120);
  setSphereRegion(state, {4.0, 1.0, 0.0}, 0.8);
  fs::create_directories(a.shotFolder());
  qvtest::writeFile(a.shotFolder() / "full_c0.qvh", std::string_view("old"));
  ::chmod(a.room.scan.c_str(), 0444);
  const auto cache = qvtest::readFileBytes(a.room.cache());
  progressSeen.clear();
  EXPECT_EQ(Data::deletePointsFromStructuredShots(&state, shotsOf({&a}), false, kFill, recordProgress),
            QV_READ_ONLY_TARGET);
  EXPECT_EQ(qvtest::readFileBytes(a.room.cache()), cache);
  EXPECT_EQ(qvtest::readFile(a.shotFolder() / "full_c0.qvh"), "old");
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // reported.
  ASSERT_FALSE(progressSeen.empty());
  // The progress still ends at 1.0 although the shot could not be written.
  EXPECT_EQ(progressSeen.back().second, 1.0f);
}
