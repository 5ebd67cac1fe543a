#pragma once
// Removing deleted points from the range images of a project's structured
// scans. One job per laser shot builds a mask over the shot's range image from
// two sources: the points the engine marks deleted or filtered (each loaded
// point is mapped to its pixel), and the pixels whose 3-D point lies inside
// the project's delete regions. Marked pixels lose their range, intensity,
// normal and segment (and get the fill colour unless the colour is kept); the
// raster cache is rewritten and the shot's tiled images that existed are
// rebuilt from it.
//
// The mask is one bit per pixel in atomic 64-bit words set with fetch_or, so
// the parallel passes never lose or tear a bit; its content does not depend
// on the thread count.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/QvCode.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvString.h"
#include "platform/common/QvVector4T.h"
#include "platform/data/QvShot.h"
#include "structured/QvTiledScanHeader.h"
#include "structured/StructuredScanRaster.h"

namespace Korveth::Nexmora::Engine {
class QvEngineState;
class VoxelTreeRunTime;
class VoxelContainer;
}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Data {

using DeletionProgressCallback = void (*)(const Foundation::QvString& name, float fraction);

// A bit per pixel, row-major.
class DeletionMask {
 public:
  void resize(uint64_t rows, uint64_t columns);
  // True when the bit was newly set.
  bool set(uint64_t row, uint64_t column) noexcept {
    const uint64_t i = row * columns_ + column;
    const uint64_t bit = uint64_t(1) << (i & 63);
    return (words_[size_t(i >> 6)].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
  }
  bool test(uint64_t row, uint64_t column) const noexcept {
    const uint64_t i = row * columns_ + column;
    return (words_[size_t(i >> 6)].load(std::memory_order_relaxed) >> (i & 63)) & 1u;
  }
  uint64_t rows() const noexcept { return rows_; }
  uint64_t columns() const noexcept { return columns_; }
  // The bits as bytes, for comparisons.
  std::vector<uint64_t> words() const;

 private:
  uint64_t rows_ = 0;
  uint64_t columns_ = 0;
  std::unique_ptr<std::atomic<uint64_t>[]> words_;
};

struct StructuredScanDeletionJob {
  std::unique_ptr<StructuredScanRaster> raster;
  Engine::QvEngineState* engineState = nullptr;
  const QvShot* shot = nullptr;
  Engine::VoxelTreeRunTime* scan = nullptr;
  Foundation::QvSphericalModel model;
  uint64_t columns = 0;
  uint64_t rows = 0;
  // On a cache line of its own: workers set it while others read the fields.
  alignas(64) std::atomic<bool> anyMarked{false};
  alignas(64) bool keepColour = false;
  Foundation::QvVector4T<unsigned char> fillColour{0, 0, 0, 255};
  DeletionMask mask;
  std::mutex progressLock;
  uint64_t finishedContainers = 0;
  uint64_t containerCount = 0;
  DeletionProgressCallback progress = nullptr;
  Foundation::QvString name;
  // Set by a worker whose container could not be read or checked.
  std::atomic<bool> pointPassFailed{false};

  void report(float fraction);
};

// Runs one job per laser shot, in order; shots of other kinds have no range
// image and are skipped. The first result other than 100 ends the run.
Foundation::QvCode deletePointsFromStructuredShots(Engine::QvEngineState* state,
                                                   const std::vector<std::shared_ptr<QvShot>>& shots, bool keepColour,
                                                   Foundation::QvVector4T<unsigned char> fillColour,
                                                   DeletionProgressCallback progress);

// 100 done or nothing to do; 101 no usable raster cache, or a container
// could not be checked (nothing written); 103 no shot; 1003 an empty raster;
// else the cache writer's code (101, 1008).
Foundation::QvCode applyDeletionsToShot(StructuredScanDeletionJob& job, bool keepColour,
                                        Foundation::QvVector4T<unsigned char> fillColour,
                                        DeletionProgressCallback progress);

// The point pass over containers [begin, end) of `containers`.
void markDeletedPointsOfContainers(StructuredScanDeletionJob& job, Engine::VoxelContainer* const* containers,
                                   size_t begin, size_t end);
// The region pass: 100.
Foundation::QvCode computeRegionDeletionMask(StructuredScanDeletionJob& job);
Foundation::QvCode applyDeletionMask(StructuredScanDeletionJob& job);
// Rebuilds the shot's tiled images of that colour mode that existed.
Foundation::QvCode rebuildTiledScanImages(StructuredScanDeletionJob& job, uint32_t mode);

}  // namespace Korveth::Nexmora::Data
