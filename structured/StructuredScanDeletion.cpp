/*
 * Removes deleted points from the range images of laser shots and saves the changed images as
 * their caches. For each shot two passes fill one bit mask: the first marks the pixels of points
 * that the engine has deleted or filtered, the second tests the remaining non-empty cells against
 * the deletion regions. Only when a pixel was marked are the cells cleared, the cache written and
 * the existing tiled images generated again. Both passes run in parallel on one shared job, so the
 * mask words, the flags and the progress count in it are atomic or guarded by a lock. The mask
 * must be complete before it is applied.
 */
#include "structured/StructuredScanDeletion.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <exception>
#include <new>

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelContainer.h"
#include "platform/engine/VoxelTreeRawPointConverter.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "structured/QvStructuredScanImpl.h"
#include "structured/StructuredScanCache.h"

namespace Korveth::Nexmora::Data {

using Engine::PointDeletionManager;
using Engine::VoxelContainer;
using Engine::VoxelTreeRawPointConverter;
using Foundation::QV_FAILURE;
using Foundation::QV_NOT_LOADABLE;
using Foundation::QV_SUCCESS;
using Foundation::QV_WRONG_FILE_TYPE;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;
using Foundation::QvVector3T;

void DeletionMask::resize(uint64_t rows, uint64_t columns) {
  rows_ = rows;
  columns_ = columns;
  // Rounds up to whole 64-bit words: 10 x 13 = 130 pixels need 3 words. The words are atomic
  // because pixels handled by different workers can share one.
  const uint64_t words = (rows * columns + 63) / 64;
  words_.reset(new std::atomic<uint64_t>[size_t(words)]);
  for (uint64_t i = 0; i < words; ++i) words_[size_t(i)].store(0, std::memory_order_relaxed);
}

// Copies word by word with relaxed loads, so the copy is a consistent picture only when no worker
// is still setting bits.
std::vector<uint64_t> DeletionMask::words() const {
  std::vector<uint64_t> out(size_t((rows_ * columns_ + 63) / 64));
  for (size_t i = 0; i < out.size(); ++i) out[i] = words_[i].load(std::memory_order_relaxed);
  return out;
}

void StructuredScanDeletionJob::report(float fraction) {
  if (progress == nullptr) return;
  // The lock keeps callbacks from overlapping, so the receiver need not be thread-safe. The
  // callback must not report on the same job again, as the mutex is not recursive.
  std::lock_guard<std::mutex> lock(progressLock);
  progress(name, fraction);
}

namespace {

PointDeletionManager* deletionManagerOf(const StructuredScanDeletionJob& job) {
  if (job.engineState == nullptr || job.engineState->getPointSelectionManager() == nullptr) return nullptr;
  return job.engineState->getPointSelectionManager()->getPointDeleteRegionManager();
}

// Marks the pixel of a point of the scan frame when it lies on a non-empty
// cell of the image.
void markPoint(StructuredScanDeletionJob& job, const QvVector3T<double>& scanPoint) {
  const auto pixel = job.model.imageFromCartesian(scanPoint);
  if (pixel.row >= job.rows || pixel.column >= job.columns) return;
  if (StructuredCell::isEmpty(job.raster->cell({pixel.column, pixel.row}))) return;
  job.mask.set(pixel.row, pixel.column);
  // Reading before writing avoids needless stores to a flag shared by all workers. Relaxed order
  // is enough, because the flag is evaluated only after the parallel loops have finished.
  if (!job.anyMarked.load(std::memory_order_relaxed)) job.anyMarked.store(true, std::memory_order_relaxed);
}

// The getter is passed as a member pointer so that one loop serves both point formats. The
// container's points must be loaded first, since only the loaded count is walked.
template <class Point>
void markDeletedPoints(StructuredScanDeletionJob& job, const VoxelContainer& container,
                       Point (VoxelContainer::*get)(uint32_t) const noexcept) {
  const uint32_t n = container.getLoadedPointCount();
  for (uint32_t i = 0; i < n; ++i) {
    const Point point = (container.*get)(i);
    if (point.isFiltered() || point.isDeleted(container))
      markPoint(job, VoxelTreeRawPointConverter::rawPointToScanCoord(point));
  }
}

}  // namespace

void markDeletedPointsOfContainers(StructuredScanDeletionJob& job, VoxelContainer* const* containers, size_t begin,
                                   size_t end) {
  for (size_t k = begin; k < end; ++k) {
    try {
      // A scratch copy of the container: the scan's own containers (and what
      // the host has loaded into them) are left alone, and copies of distinct
      // containers load at once.
      VoxelContainer scratch(job.scan, containers[k]->getIndex());
      // The last level is the one requested from the loader; a container without points is
      // skipped, as there is nothing to load.
      const int level = scratch.getLevelCount() - 1;
      if (scratch.getTotalPointCount() > 0) {
        const bool loaded = scratch.isLidar() ? scratch.loadLidarLODInternal(level, nullptr, false)
                                              : scratch.loadTerrestialLODInternal(level, nullptr, false);
        if (!loaded) {
          // Failures are only flagged here, since other workers may still be running;
          // applyDeletionsToShot checks the flag after the loop and gives up before any cell is
          // changed.
          job.pointPassFailed.store(true);
          continue;
        }
        if (scratch.isLidar()) markDeletedPoints(job, scratch, &VoxelContainer::getLidarPoint);
        else markDeletedPoints(job, scratch, &VoxelContainer::getTerrestialPoint);
      }
    } catch (const std::exception&) {
      // The shot fails as a whole rather than losing this container's marks.
      job.pointPassFailed.store(true);
    }
    if (job.progress != nullptr) {
      // The callback is invoked directly because report() would lock this same mutex a second
      // time. Counting and reporting under one lock also keeps the reported fractions from going
      // backwards.
      std::lock_guard<std::mutex> lock(job.progressLock);
      ++job.finishedContainers;
      // The point pass covers the first 0.3 of the progress: 200 of 400 containers report 0.15.
      if (job.finishedContainers % 100 == 0)
        job.progress(job.name, float(0.3 * double(job.finishedContainers) / double(job.containerCount)));
    }
  }
}

QvCode computeRegionDeletionMask(StructuredScanDeletionJob& job) {
  PointDeletionManager* manager = deletionManagerOf(job);
  // Having no regions or no scan is not an error: the marks of the point pass still stand and are
  // applied by the caller.
  if (job.shot == nullptr || manager == nullptr || manager->isEmpty() || job.scan == nullptr) return QV_SUCCESS;
  const Engine::ImpOperationTree* tree = manager->getImpOperationTree();
  const Foundation::QvTransform t = job.scan->getTransform();
  const uint64_t columns = job.columns;
  const uint64_t rows = job.rows;
  const StructuredScanRaster& raster = *job.raster;
  DeletionMask& mask = job.mask;
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, columns * rows, 1), [&](const tbb::blocked_range<uint64_t>& r) {
    // One scratch container per range names the scan to the tree. The shared
    // flag is written once per range, not once per cell, so that workers do
    // not fight over its cache line.
    VoxelContainer scratch(job.scan, 0);
    bool marked = false;
    // Ranges count pixels row by row and may begin in the middle of a row: with 10 columns, index
    // 25 is column 5 of row 2. After that the position is stepped along, which saves a division
    // per pixel.
    uint64_t column = r.begin() % columns;
    uint64_t row = r.begin() / columns;
    for (uint64_t i = r.begin(); i != r.end(); ++i) {
      const uint8_t* cell = raster.cells[size_t(row)].data() + column * StructuredCell::kSize;
      // Pixels already marked by the point pass are skipped, which spares them the costlier
      // transform and tree test.
      if (!StructuredCell::isEmpty(cell) && !mask.test(row, column)) {
        const std::array<double, 3> p = cellToPoint(raster, column, row);
        // Cells give points in the scan's own frame, so the scan's transform is applied before the
        // point goes to the region tree.
        const QvVector3T<double> world = t * QvVector3T<double>{p[0], p[1], p[2]};
        if (tree->classify(world, &scratch, 0) == 0) {
          mask.set(row, column);
          marked = true;
        }
      }
      if (++column == columns) {
        column = 0;
        ++row;
      }
    }
    if (marked) job.anyMarked.store(true, std::memory_order_relaxed);
  });
  job.report(0.6f);
  return QV_SUCCESS;
}

// Clears the marked cells in memory and then writes the whole raster. If the write fails, the
// cells in memory stay cleared although the cache on disk may still hold the old data.
QvCode applyDeletionMask(StructuredScanDeletionJob& job) {
  for (uint64_t row = 0; row < job.rows; ++row) {
    for (uint64_t column = 0; column < job.columns; ++column) {
      if (!job.mask.test(row, column)) continue;
      uint8_t* cell = job.raster->cell({column, row});
      StructuredCell::setRange(cell, 0.0f);
      // The end is exclusive: bytes from kUnused onward keep their values.
      std::fill(cell + StructuredCell::kIntensity, cell + StructuredCell::kUnused, uint8_t(0));
      if (!job.keepColour) {
        cell[StructuredCell::kColour] = job.fillColour.x;
        cell[StructuredCell::kColour + 1] = job.fillColour.y;
        cell[StructuredCell::kColour + 2] = job.fillColour.z;
      }
    }
  }
  try {
    return writeStructuredScanCache(*job.raster, job.shot->getFilePath().str());
  } catch (const std::bad_alloc&) {
    return QV_FAILURE;
  }
}

// Generates again only the tiled images that existed before, so a shot that never had them gets
// none.
QvCode rebuildTiledScanImages(StructuredScanDeletionJob& job, uint32_t mode) {
  // Tiled images live only in the shot's folder under the cache folder.
  if (job.shot->getCacheDir().isEmpty()) return QV_SUCCESS;
  const std::wstring folder = QvFileSystem::combine(job.shot->getCacheDir().str(), job.shot->getShotId().getWString());
  const std::wstring full = QvTiledScanHeader::getFullQVHPath(folder, mode);
  const std::wstring preview = QvTiledScanHeader::getPreviewQVHPath(folder, mode);
  // Existence must be recorded before the removal below, because it decides which of the two
  // images are generated again. The new ones are made from the shot's file, so the updated cache
  // has to be in place first.
  const bool hadFull = QvFileSystem::exists(full);
  const bool hadPreview = QvFileSystem::exists(preview);
  if (!hadFull && !hadPreview) return QV_SUCCESS;
  if (hadFull) QvFileSystem::remove(full);
  if (hadPreview) QvFileSystem::remove(preview);
  QvTiledScanHeader::GenerationOptions options;
  options.full = hadFull;
  options.preview = hadPreview;
  options.folder = QvString(folder);
  options.mode = mode;
  options.previewSize = 800;
  options.reserved = 3;
  return QvTiledScanHeader::QVCtoTiledScan(job.shot->getFilePath().str(), options);
}

QvCode applyDeletionsToShot(StructuredScanDeletionJob& job, bool keepColour,
                            Foundation::QvVector4T<unsigned char> fillColour, DeletionProgressCallback progress) {
  job.keepColour = keepColour;
  job.fillColour = fillColour;
  // A null callback leaves one that was already set in the job.
  if (progress != nullptr) job.progress = progress;
  if (job.shot == nullptr) return QV_WRONG_FILE_TYPE;
  const std::wstring& path = job.shot->getFilePath().str();
  // A raster already present in the job is used as it is. Its model is then not copied here, so
  // whoever supplies the raster must set job.model too, which gives the row and column counts
  // below.
  if (!job.raster && QvFileSystem::exists(path)) {
    job.raster = openStructuredScanRaster(path);
    if (job.raster) job.model = job.raster->model;
  }
  // This also stops a raster that was opened but not loaded successfully, before it could be
  // written back over the cache.
  if (!job.raster || job.raster->loadCode != QV_SUCCESS) return QV_FAILURE;
  if (job.raster->columns == 0 || job.raster->rows == 0) return QV_NOT_LOADABLE;
  job.name = QvString(QvFileSystem::basename(path));
  job.columns = job.model.getColumnCount();
  job.rows = job.model.getRowCount();
  try {
    job.mask.resize(job.rows, job.columns);
  } catch (const std::bad_alloc&) {
    return QV_FAILURE;
  }

  // Point pass: the points the engine deleted or filtered, whatever regions exist.
  if (job.scan != nullptr) {
    const std::vector<VoxelContainer*> containers = job.scan->getVoxelContainerList();
    job.containerCount = containers.size();
    job.finishedContainers = 0;
    // A grain of 1 lets containers be spread singly over the workers, which helps when their
    // loading times differ. The call returns only when the last one is done, so the plain read of
    // the results below is sound.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, containers.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      markDeletedPointsOfContainers(job, containers.data(), r.begin(), r.end());
    });
    if (job.pointPassFailed.load()) return QV_FAILURE;
  }
  job.report(0.3f);

  QvCode r = computeRegionDeletionMask(job);
  // Without a mark the image is unchanged, so the costly cache write and the tiled images are left
  // out.
  if (r != QV_SUCCESS || !job.anyMarked.load()) return r;
  r = applyDeletionMask(job);
  if (r != QV_SUCCESS) {
    job.report(1.0f);
    return r;
  }
  job.report(0.8f);
  rebuildTiledScanImages(job, QvTiledScanHeader::Color);
  rebuildTiledScanImages(job, QvTiledScanHeader::GreyIntensity);
  job.report(1.0f);
  return r;
}

// Handles the shots one after another and stops at the first failure; shots finished before it
// keep their changes. Null entries are skipped.
QvCode deletePointsFromStructuredShots(Engine::QvEngineState* state, const std::vector<std::shared_ptr<QvShot>>& shots,
                                       bool keepColour, Foundation::QvVector4T<unsigned char> fillColour,
                                       DeletionProgressCallback progress) {
  for (const std::shared_ptr<QvShot>& shot : shots) {
    if (!shot) continue;
    // Only laser shots have a range image.
    if (shot->getStructureType() != 0) continue;
    // A new job per shot, so that the mask, the flags and the raster of one shot cannot carry over
    // to the next.
    StructuredScanDeletionJob job;
    job.engineState = state;
    job.shot = shot.get();
    // Without a project the scan is left as the job initialises it, and applyDeletionsToShot runs
    // its point pass only for a non-null scan.
    if (state != nullptr && state->getPointCloudProject() != nullptr)
      job.scan = state->getPointCloudProject()->getScanById(shot->getPCPGuid().str());
    const QvCode r = applyDeletionsToShot(job, keepColour, fillColour, progress);
    if (r != QV_SUCCESS) return r;
  }
  return QV_SUCCESS;
}

}  // namespace Korveth::Nexmora::Data
