// Editing structured scans: range-image segmentation and point deletion.
//
// segment: a synthetic 40-megapixel scan (4,000 x 10,000, a station inside a
//   12 x 9 x 4 m room) labelled with about 1,000 segments whose sizes span
//   100:1 (runs of pixels in row order, none above 2% of the image), fitted
//   with TBB on one thread and on every core in turn; prints seconds,
//   megapixels per second, the speedup and the speedup per core, whether the
//   two segment files are identical, and the time of one whole-image segment.
//   Target: speedup at least 0.6 x cores.
// delete: four structured scans of 2,000 x 5,000 with scan files holding
//   their images' points, a sphere and a box region over about 10% of the
//   cells; the region pass alone on one thread and on every core (ns per
//   cell, speedup), the point pass with a classifier that deletes 5% of the
//   points (points per second), and the shares of one whole run (passes,
//   cache rewrite, tiled images). The inputs are restored between runs.
//   Target: region pass speedup at least 0.6 x cores.
//
// Usage: StructuredScanEditBench [segment|delete|all] [folder] [repetitions]
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "platform/common/QvByteOrder.h"
#include "platform/common/QvUtf8.h"
#include "platform/data/QvShot.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/SelectionRecords.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/export/QvSExporter.h"
#include "structured/QvStructuredScanImpl.h"
#include "structured/QvTiledScanHeader.h"
#include "structured/ScanSegmenter.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanDeletion.h"

using namespace Korveth::Nexmora;
using Data::RangeCellGrid;
using Foundation::QvAngle;
using Foundation::QvSphericalModel;
using Foundation::QvVector3T;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
// Takes the path's narrow bytes as UTF-8, so a folder name in another encoding would not convert
// correctly.
std::wstring w(const std::filesystem::path& p) { return Foundation::fromUtf8(p.string()); }

// Distance from the station along a direction to the room's walls, floor and
// ceiling.
double roomRange(double dx, double dy, double dz) {
  // Half extents of the room around the station: 2 x 6 m by 2 x 4.5 m, and 2.5 m up plus 1.5 m
  // down for the 4 m height.
  const double hx = 6.0, hy = 4.5, up = 2.5, down = 1.5;
  // The ray leaves the room at the nearest of the planes it heads for, so the smallest quotient
  // wins. For the direction (0.6, 0.8, 0) the x wall gives 6 / 0.6 = 10 and the y wall 4.5 / 0.8 =
  // 5.625, so the range is 5.625. A zero component is skipped, since that ray never meets those
  // planes.
  double t = 1e9;
  if (dx != 0) t = std::min(t, hx / std::fabs(dx));
  if (dy != 0) t = std::min(t, hy / std::fabs(dy));
  // The station is not at mid-height, so the sign of dz chooses between ceiling and floor.
  if (dz != 0) t = std::min(t, (dz > 0 ? up : down) / std::fabs(dz));
  return t;
}

// A full turn in azimuth, running from pi down to -pi, and elevations from +72 down to -72
// degrees. The steps follow from the image size: 10,000 columns and 4,000 rows give 360 / 10,000 =
// 144 / 4,000 = 0.036 degrees both ways, and 5,000 x 2,000 gives 0.072.
QvSphericalModel panoramaModel(uint64_t rows, uint64_t columns) {
  return QvSphericalModel(QvAngle::createFromRadians(2.0 * std::numbers::pi / double(columns)),
                          QvAngle::createFromRadians(std::numbers::pi * 0.8 / double(rows)),
                          QvAngle::createFromRadians(std::numbers::pi), QvAngle::createFromRadians(-std::numbers::pi),
                          QvAngle::createFromRadians(std::numbers::pi * 0.4),
                          QvAngle::createFromRadians(-std::numbers::pi * 0.4));
}

// Fills ranges (and offsets) of any grid-like image with the room, through
// the image's own cellToPoint at range 1.
template <class Image, class SetRange>
void fillRoom(Image& image, uint64_t rows, uint64_t columns, SetRange setRange) {
  // Rows are filled concurrently, so setRange may write only the cell it is given.
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, rows), [&](const tbb::blocked_range<uint64_t>& rr) {
    for (uint64_t r = rr.begin(); r != rr.end(); ++r) {
      // Seeded per row, so the image is the same whatever the ranges.
      std::mt19937 rng{uint32_t(r)};
      // The distribution is created per row like the generator, because it may keep a spare value
      // between calls that would otherwise carry over from one row to the next. The noise has a
      // standard deviation of 0.5 mm.
      std::normal_distribution<double> noise(0.0, 0.0005);
      for (uint64_t c = 0; c < columns; ++c) {
        // The range must be 1 before cellToPoint is called: the point it returns is then the
        // cell's direction, and the factor roomRange finds along it is the range to store. The
        // second call replaces the 1.
        setRange(r, c, 1.0f);
        const std::array<double, 3> d = Data::cellToPoint(image, c, r);
        setRange(r, c, float(roomRange(d[0], d[1], d[2]) + noise(rng)));
      }
    }
  });
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> segmentOnce(std::unique_ptr<RangeCellGrid>& grid, const std::vector<uint16_t>& labels, int threads,
                                 double& elapsed, uint64_t& patches) {
  // The limit holds until this object is destroyed at the end of the function, so it also covers
  // the calls after the timed one.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
  // The segmenter gets the address of the caller's unique_ptr, and the same grid serves every
  // later run, so the pointer must still be filled when this function returns.
  Engine::QvCustomizedSegmentation segmenter(&grid, grid->columns, grid->rows);
  // Only the labelling is timed; constructing the segmenter and building the file bytes stay
  // outside.
  const auto start = Clock::now();
  segmenter.assignSegmentLabels(labels, 0);
  elapsed = seconds(start);
  patches = segmenter.getPatchCount();
  return segmenter.segmentFileBytes();
}

// Times the segmentation on one grid and one label image shared by every run. The result is 1 only
// when a one-thread file differs from its all-core counterpart; a missed speedup target is printed
// but does not change it.
int benchSegmentation(int repetitions) {
  const uint64_t rows = 4000, columns = 10000, n = rows * columns;
  auto grid = std::make_unique<RangeCellGrid>();
  grid->model = panoramaModel(rows, columns);
  grid->rows = rows;
  grid->columns = columns;
  grid->cells.assign(size_t(rows), std::vector<uint8_t>(size_t(columns * RangeCellGrid::kCellSize), 0));
  Data::buildAngleTables(*grid, grid->model.computeTargetPrecision(8));
  RangeCellGrid& g = *grid;
  fillRoom(g, rows, columns, [&](uint64_t r, uint64_t c, float v) {
    // The callback receives row then column, while cell takes column then row.
    uint8_t* cell = g.cell(c, r);
    Foundation::storeLittleEndian(cell, v);
    // The offsets depend only on the cell's position and are written on both calls, so the cell is
    // complete when fillRoom reads it back at range 1. The sums wrap within a byte: row 40, column
    // 0 gives 280 % 256 = 24.
    cell[RangeCellGrid::kAzimuthOffset] = uint8_t((r * 7 + c) % 256);
    cell[RangeCellGrid::kElevationOffset] = uint8_t((r * 3) % 256);
  });

  // Segment sizes log-uniform over 100:1, scaled to fill the image.
  std::mt19937 rng(5);
  // The exponential of a uniform value in 0 to log(100) lies between 1 and 100, with sizes from 1
  // to 10 as likely as sizes from 10 to 100.
  std::uniform_real_distribution<double> u(0.0, std::log(100.0));
  std::vector<double> sizes(1000);
  double total = 0;
  for (double& s : sizes) total += (s = std::exp(u(rng)));
  std::vector<uint16_t> labels(static_cast<size_t>(n));
  uint64_t at = 0, largest = 0, smallest = n;
  for (size_t k = 0; k < sizes.size(); ++k) {
    // Each share is cut down to whole pixels, so the last segment takes whatever is left and no
    // pixel stays unassigned. With a total near 21,500, the average for this distribution, a size
    // of 1 becomes about 1,860 pixels and a size of 100 about 186,000, or 0.47% of the image.
    const uint64_t count = k + 1 == sizes.size() ? n - at : uint64_t(sizes[k] / total * double(n));
    // Label 0 is a segment like the others, and the 1,000 labels fit easily in 16 bits.
    std::fill(labels.begin() + ptrdiff_t(at), labels.begin() + ptrdiff_t(at + count), uint16_t(k));
    at += count;
    largest = std::max(largest, count);
    smallest = std::min(smallest, count);
  }
  const int cores = int(tbb::info::default_concurrency());
  std::printf("segmentation of %llu x %llu pixels, %zu segments of %llu to %llu pixels (largest %.2f%%), %d cores\n",
              (unsigned long long)rows, (unsigned long long)columns, sizes.size(), (unsigned long long)smallest,
              (unsigned long long)largest, 100.0 * double(largest) / double(n), cores);
  std::vector<double> one, all;
  bool identical = true;
  uint64_t patches = 0;
  // The two thread counts alternate within each repetition, so a slow change in machine load
  // affects both.
  for (int i = 0; i < repetitions; ++i) {
    double t1 = 0, tn = 0;
    const auto a = segmentOnce(grid, labels, 1, t1, patches);
    const auto b = segmentOnce(grid, labels, cores, tn, patches);
    // One mismatch in any repetition keeps this false to the end.
    identical = identical && a == b;
    one.push_back(t1);
    all.push_back(tn);
  }
  // After sorting, the first entry is the best time and the middle one the median, the upper of
  // the two middle values for an even count. main passes at least one repetition, so the first
  // entry exists.
  std::sort(one.begin(), one.end());
  std::sort(all.begin(), all.end());
  const double mpx = double(n) / 1e6;
  std::printf("  1 thread:   best %.3f s (%.1f Mpx/s), median %.3f s\n", one[0], mpx / one[0], one[one.size() / 2]);
  std::printf("  %d threads: best %.3f s (%.1f Mpx/s), median %.3f s\n", cores, all[0], mpx / all[0],
              all[all.size() / 2]);
  // The speedup compares the best times: 4.0 s against 0.8 s on 8 cores is 5.0, or 0.625 per core.
  std::printf("  speedup %.2f (%.2f per core; target 0.60), %llu patches, files identical: %s\n", one[0] / all[0],
              one[0] / all[0] / cores, (unsigned long long)patches, identical ? "yes" : "NO");
  qvbench::printLoadAverage();
  double whole = 0;
  // Overwrites patches, which is why the count of the segmented runs is printed before this.
  segmentOnce(grid, std::vector<uint16_t>(size_t(n), 0), cores, whole, patches);
  std::printf("  one whole-image segment: %.3f s (%.1f Mpx/s), %llu patches\n", whole, mpx / whole,
              (unsigned long long)patches);
  return identical ? 0 : 1;
}

// ---------------------------------------------------------------------------

struct DeleteEveryTwentieth final : Engine::IQvPointClassifier {
  // Deletes indexes 3, 23, 43 and so on, one in each full 20. It holds no state, so concurrent
  // calls from the point pass do not affect each other.
  uint8_t classify(const Engine::VoxelTreeRunTime&, const Engine::VoxelContainer&, uint32_t i,
                   const QvVector3T<double>&) const override {
    return i % 20 == 3 ? Engine::kPointDeleted : 0;
  }
};

// One scan's files and its shot. The pristine copy of the cache is what each whole run starts
// from, and points counts the exported points for the points-per-second figure.
struct DeletionScan {
  std::filesystem::path scan, cache, pristine;
  std::shared_ptr<Data::QvLaserShot> shot;
  uint64_t points = 0;
};

// Builds and loads the four scans, times the region pass alone without applying its mask, then
// times whole runs that do rewrite the caches. It returns 1 only when the setup fails; the timings
// are reported, not judged.
int benchDeletion(const std::filesystem::path& folder, int repetitions) {
  const uint64_t rows = 2000, columns = 5000;
  std::filesystem::create_directories(folder);
  Engine::QvEngineState state;
  std::vector<DeletionScan> scans(4);
  const auto setup = Clock::now();
  for (size_t k = 0; k < scans.size(); ++k) {
    DeletionScan& s = scans[k];
    s.scan = folder / ("scan" + std::to_string(k) + ".qvs");
    // writeStructuredScanCache below gets only the scan's path, so this name has to match the one
    // it writes, or the pristine copy fails.
    s.cache = std::filesystem::path(s.scan).replace_extension(".qvc");
    s.pristine = folder / ("scan" + std::to_string(k) + ".qvc.pristine");
    Data::StructuredScanRaster raster;
    raster.model = panoramaModel(rows, columns);
    raster.allocateCells(rows, columns);
    Data::buildAngleTables(raster, raster.model.computeTargetPrecision(8));
    fillRoom(raster, rows, columns, [&](uint64_t r, uint64_t c, float v) {
      uint8_t* cell = raster.cell({c, r});
      Data::StructuredCell::setRange(cell, v);
      cell[6] = uint8_t(r % 256), cell[7] = uint8_t(c % 256), cell[8] = 90;
      Data::StructuredCell::setIntensity(cell, uint16_t((r * 31 + c) % 65536));
    });
    {
      // The block ends the exporter's life before the scan file is loaded further down.
      Korveth::Nexmora::ImportExport::QvSExporter<Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint> exporter{
          std::wstring_view(w(s.scan))};
      exporter.setPositionQuantum(0.00001);
      for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t c = 0; c < columns; ++c) {
          // The cells now hold their room ranges, so this yields the actual wall, floor or ceiling
          // point. Each cell exports one, 10 million per scan.
          const auto q = Data::cellToPoint(raster, c, r);
          Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint p;
          p.x = q[0], p.y = q[1], p.z = q[2];
          exporter.writePoint(p);
          ++s.points;
        }
      }
      if (!exporter.writeOutQVS()) {
        std::printf("could not write %s\n", s.scan.c_str());
        return 1;
      }
    }
    if (Data::writeStructuredScanCache(raster, w(s.scan)) != Foundation::QV_SUCCESS) return 1;
    // Taken before any pass runs, so this copy never contains a deletion.
    std::filesystem::copy_file(s.cache, s.pristine, std::filesystem::copy_options::overwrite_existing);
    auto* runtime = new Engine::VoxelTreeRunTime(&state);
    if (runtime->loadFromMedium(w(s.scan)) != Foundation::QV_SUCCESS) return 1;
    state.getPointCloudProject()->addScan(runtime);
    // The shot carries the runtime's id, which the passes later use to find the loaded scan in the
    // project.
    s.shot = std::make_shared<Data::QvLaserShot>(Foundation::QvString(runtime->getId()),
                                                 Foundation::QvString(w(s.scan)), Foundation::QvString(L"scan"));
    s.shot->setCacheDir(Foundation::QvString(w(folder / "cache")));
    const auto shotFolder = folder / "cache" / Foundation::toUtf8(s.shot->getShotId().getWString());
    std::filesystem::create_directories(shotFolder);
    std::FILE* f = std::fopen((shotFolder / "full_c0.qvh").c_str(), "wb");
    if (f) std::fclose(f);
    f = std::fopen((shotFolder / "preview_c1.qvh").c_str(), "wb");
    if (f) std::fclose(f);
  }
  std::printf("deletion over 4 scans of %llu x %llu (set up in %.1f s)\n", (unsigned long long)rows,
              (unsigned long long)columns, seconds(setup));

  // A sphere and a box over about 10% of the cells.
  Engine::OperationTreeIntermNode tree;
  tree.operation = 0;  // union
  auto sphere = std::make_unique<Engine::SphereSelectionNode>();
  // Centred on the wall at x = 6, level with the station.
  sphere->spheres = {{{6.0, 0.0, 0.0}, 3.6}};
  tree.left = std::make_unique<Engine::OperationTreeIntermNode>();
  tree.left->selection = std::move(sphere);
  auto other = std::make_unique<Engine::SphereSelectionNode>();
  // The second region is also a sphere, centred on the floor corner at (-6, -4.5, -1.5).
  other->spheres = {{{-6.0, -4.5, -1.5}, 2.6}};
  tree.right = std::make_unique<Engine::OperationTreeIntermNode>();
  tree.right->selection = std::move(other);
  state.getPointSelectionManager()->getPointDeleteRegionManager()->setTree(tree);

  // The region pass alone, one thread against every core.
  const int cores = int(tbb::info::default_concurrency());
  std::vector<double> one, all;
  uint64_t marked = 0;
  // Returns the time spent in computeRegionDeletionMask summed over the scans. Opening the raster
  // and sizing the mask are needed first but not timed, and the mask is dropped unapplied, so
  // every repetition sees the same cells.
  auto regionPass = [&](int threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
    double total = 0;
    // Reset on each call, so the printed share describes the last pass rather than a sum over
    // repetitions.
    marked = 0;
    for (DeletionScan& s : scans) {
      Data::StructuredScanDeletionJob job;
      job.engineState = &state;
      job.shot = s.shot.get();
      job.scan = state.getPointCloudProject()->getScanById(s.shot->getPCPGuid().str());
      job.raster = Data::openStructuredScanRaster(w(s.scan));
      job.model = job.raster->model;
      job.rows = rows;
      job.columns = columns;
      job.mask.resize(rows, columns);
      const auto start = Clock::now();
      Data::computeRegionDeletionMask(job);
      total += seconds(start);
      // Each set bit is one marked cell.
      for (uint64_t word : job.mask.words()) marked += uint64_t(__builtin_popcountll(word));
    }
    return total;
  };
  for (int i = 0; i < repetitions; ++i) {
    one.push_back(regionPass(1));
    all.push_back(regionPass(cores));
  }
  std::sort(one.begin(), one.end());
  std::sort(all.begin(), all.end());
  // 40 million cells over the four scans, so 0.4 s would print as 10 ns per cell.
  const double cells = double(rows * columns * scans.size());
  std::printf("  region pass: %.1f%% of the cells marked\n", 100.0 * double(marked) / cells);
  std::printf("    1 thread:   best %.3f s (%.1f ns per cell)\n", one[0], one[0] / cells * 1e9);
  std::printf("    %d threads: best %.3f s (%.1f ns per cell)\n", cores, all[0], all[0] / cells * 1e9);
  std::printf("    speedup %.2f (%.2f per core; target 0.60)\n", one[0] / all[0], one[0] / all[0] / cores);
  qvbench::printLoadAverage();

  // Whole runs with the point pass too; inputs restored before each.
  state.getPointCloudProject()->setPointClassifier(std::make_shared<DeleteEveryTwentieth>());
  for (int i = 0; i < repetitions; ++i) {
    // The previous run rewrote the caches. They are put back before the clock starts, so the
    // copying is not part of the run.
    for (DeletionScan& s : scans)
      std::filesystem::copy_file(s.pristine, s.cache, std::filesystem::copy_options::overwrite_existing);
    double pointPass = 0, regions = 0, rewrite = 0, tiled = 0, open = 0;
    uint64_t points = 0;
    // The total also includes looking up the scans and building the jobs, which belong to none of
    // the five shares, so these need not add up to 100%.
    const auto whole = Clock::now();
    for (DeletionScan& s : scans) {
      Data::StructuredScanDeletionJob job;
      job.engineState = &state;
      job.shot = s.shot.get();
      job.scan = state.getPointCloudProject()->getScanById(s.shot->getPCPGuid().str());
      auto t = Clock::now();
      // Opened anew in every run, because the cache file has been replaced since.
      job.raster = Data::openStructuredScanRaster(w(s.scan));
      job.model = job.raster->model;
      job.rows = rows;
      job.columns = columns;
      job.mask.resize(rows, columns);
      open += seconds(t);
      t = Clock::now();
      // The workers below read the containers through list.data(), so the list has to stay alive
      // until the loop ends.
      const auto list = job.scan->getVoxelContainerList();
      job.containerCount = list.size();
      // A grain of 1 lets TBB split down to single containers. No thread limit is in force here,
      // since the one in regionPass ended with each call.
      tbb::parallel_for(tbb::blocked_range<size_t>(0, list.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
        Data::markDeletedPointsOfContainers(job, list.data(), r.begin(), r.end());
      });
      pointPass += seconds(t);
      points += s.points;
      t = Clock::now();
      // Works on the same job as the point pass; the mask is applied only after both, so one
      // rewrite per scan covers both kinds of deletion.
      Data::computeRegionDeletionMask(job);
      regions += seconds(t);
      t = Clock::now();
      Data::applyDeletionMask(job);
      rewrite += seconds(t);
      t = Clock::now();
      // Follows the rewrite, so the images are rebuilt after the deletions have been applied.
      Data::rebuildTiledScanImages(job, Data::QvTiledScanHeader::Color);
      Data::rebuildTiledScanImages(job, Data::QvTiledScanHeader::GreyIntensity);
      tiled += seconds(t);
    }
    const double total = seconds(whole);
    std::printf("  whole run %d: %.2f s; open %.0f%%, point pass %.0f%% (%.1f M points/s), region pass %.0f%%, "
                "rewrite %.0f%%, tiled images %.0f%%\n",
                i + 1, total, 100 * open / total, 100 * pointPass / total, double(points) / pointPass / 1e6,
                100 * regions / total, 100 * rewrite / total, 100 * tiled / total);
  }
  // Leaves the folder with undeleted caches, as they were before the first run.
  for (DeletionScan& s : scans)
    std::filesystem::copy_file(s.pristine, s.cache, std::filesystem::copy_options::overwrite_existing);
  return 0;
}

}  // namespace

// Both benchmarks run under "all" even if the first one fails, and the exit status combines their
// results. Any other word runs neither and returns 0.
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  const std::filesystem::path folder =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "qv-edit-bench";
  // Text that is not a number reads as 0 and is raised to 1, which the benchmarks rely on when
  // they take the first sorted time.
  const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  int status = 0;
  if (what == "segment" || what == "all") status |= benchSegmentation(repetitions);
  if (what == "delete" || what == "all") status |= benchDeletion(folder, repetitions);
  return status;
}
