#pragma once
// QvScanBuilder: the work behind QvSExporter, independent of the point type.
// It keeps the points it is given, then sorts them into the octree of
// containers, draws each container's levels and writes the scan file through
// QvsWriter.
//
// Up to the spill threshold the points are kept and sorted in memory. Past
// it the rest go to unlinked temporary files in the target's folder, and the
// write builds the octree out of core: it counts the points per cell of the
// top levels of their sort key, decides the upper cubes of the octree from
// those counts, and partitions the points (the ones kept in memory and the
// spilled ones) into a second set of unlinked files, a round at a time, each
// round written in one stretch grouped by cell. Then it reads the cubes back
// in order, a bounded batch at a time (one stretch per round), to sort and
// encode them in memory; a cell too large for one batch is partitioned again
// by the next levels. Consumed stretches are given back at once. So the
// memory held stays bounded by the threshold whatever the number of points,
// except for more than half the threshold of points that share one cell of
// the finest sort key (identical positions, or a cluster far denser than the
// key resolves).
//
// The output depends only on the points, their order and the settings, never
// on where the points were kept or on the number of threads: spilled and
// in-memory writes of the same points give the same bytes.
#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/QvBox.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"
#include "platform/export/OctreeImportPoint.h"
#include "QvIOStatus.h"

namespace Korveth::Nexmora::ImportExport {

class ScratchStore;

class QvScanBuilder {
 public:
  static constexpr uint64_t kDefaultSpillThreshold = uint64_t(6) << 20;  // 6 M points

  // Attributes a point record carries; fixed once the first point arrives.
  struct Attributes {
    bool rgb = false;
    bool intensity = false;
    bool normals = false;
    bool segments = false;
    bool classification = false;
    bool timestamps = false;
  };

  // Settings of the header and the grid.
  struct Settings {
    std::wstring nodeName;
    std::wstring coordinateSystem;
    Foundation::QvUUID scanId;  // fresh unless set
    double quantum = 0.0001;
    uint16_t segmentCount = 0;
    bool lidar = false;
    // Header facts a rewrite of an existing scan carries over.
    Foundation::QvVector3T<double> translation{0, 0, 0};
    Foundation::QvVector3T<double> rotation{0, 0, 0};  // Euler angles, radians
    uint32_t provider = 0;
    bool structured = false;
    int32_t rangeImageWidth = 0;
    int32_t rangeImageHeight = 0;
    std::array<double, 4> angles{0, 0, 0, 0};
    // The intensity range to write instead of the points' own (min > max:
    // the points' own). Taken only when it is finite and holds every kept
    // intensity, so that a rewrite keeps the encoding of its values.
    float intensityMin = 1.0f;
    float intensityMax = 0.0f;
    // When set, a write that sees it true stops between batches of
    // containers and fails (leaving no file).
    const std::atomic<bool>* cancel = nullptr;
    // When set, called with the percent written (on the writing thread).
    std::function<void(uint8_t)> onProgress;
  };

  explicit QvScanBuilder(std::wstring targetPath);
  ~QvScanBuilder();
  QvScanBuilder(const QvScanBuilder&) = delete;
  QvScanBuilder& operator=(const QvScanBuilder&) = delete;

  // Ignored once the first point has been added.
  void setAttributes(const Attributes& a) noexcept;
  const Attributes& attributes() const noexcept { return attributes_; }
  // Points kept in memory before the rest goes to the spill file; half of it
  // (at least 4,096) is also the batch of points an out-of-core write sorts
  // and encodes at a time.
  void setSpillThreshold(uint64_t points) noexcept { spillThreshold_ = points; }
  // When given, a successful write leaves in it, for each point of the file
  // in file order (containers in order, each in its point order), the
  // number of the kept point it is (0 for the first one addPoint kept).
  void setSourceOrder(std::vector<uint32_t>* order) noexcept { sourceOrder_ = order; }

  // Keeps one point. False for a non-finite position (the point is not kept)
  // or when the spill file cannot be written or 2^32 - 1 points are kept
  // already (the writer has then failed). A non-finite intensity (NaN or
  // infinite) keeps the point and is stored as the scan's lowest finite
  // intensity (0 when no point has a finite one).
  bool addPoint(const double xyz[3], const uint8_t rgba[4], float intensity, uint16_t normal, uint16_t segment,
                uint8_t classification, double timestamp);
  // Keeps `count` points at `first`, `stride` bytes apart, in order, as
  // addPoint would one by one (points with a non-finite position are
  // skipped), copying them in parallel. `timestampOffset` is the offset of
  // each point's f64 timestamp from its start, negative for none. False when
  // the writer has failed (or fails now: then none of these points is kept).
  bool addPoints(const BasicOctreeImportPoint* first, size_t stride, size_t count, ptrdiff_t timestampOffset);
  uint64_t pointCount() const noexcept { return count_; }
  bool spilled() const noexcept { return spill_ != nullptr; }
  bool failed() const noexcept { return failed_; }
  // Whether the last failure was an allocation that could not be made.
  bool ranOutOfMemory() const noexcept { return outOfMemory_; }

  // Builds and writes the file; false (and no file left behind) on any
  // failure. The progress callback, when given, is called on this thread.
  // One write per builder: later calls, and points added after it, fail.
  bool write(const Settings& settings, void (*progress)(const Data::QvIOStatus&));

 private:
  struct Impl;
  struct Stats;

  size_t recordSize() const noexcept;
  void freeze() noexcept;
  uint8_t* appendRecord();
  bool startSpill(uint64_t inMemory);
  bool flushSpill();
  bool reserveBlocks(uint64_t records);
  uint8_t* blockRecord(uint64_t i) const noexcept;
  void merge(const Stats& s) noexcept;
  void releaseStorage() noexcept;

  std::wstring target_;
  Attributes attributes_;
  uint64_t spillThreshold_ = kDefaultSpillThreshold;
  std::vector<uint32_t>* sourceOrder_ = nullptr;
  uint64_t count_ = 0;
  size_t stride_ = 0;
  bool frozen_ = false;
  bool failed_ = false;
  bool finished_ = false;
  bool outOfMemory_ = false;

  // In memory: blocks of 2^kBlockShift records, on huge pages where the
  // system gives them (the records are read in spatial order, far from the
  // order they came in).
  static constexpr unsigned kBlockShift = 16;
  struct BlockFree {
    void operator()(uint8_t* p) const noexcept;
  };
  using Block = std::unique_ptr<uint8_t[], BlockFree>;
  std::vector<Block> blocks_;
  // Spilled: the records past the threshold in unlinked scratch files, appended through a buffer.
  std::unique_ptr<ScratchStore> spill_;
  uint64_t memoryRecords_ = 0;   // records kept in memory, before the spilled ones
  uint64_t spilledRecords_ = 0;  // records in the spill file
  std::vector<uint8_t> spillBuffer_;
  // The out-of-core write's partitioned records (unlinked files too).
  std::unique_ptr<ScratchStore> bucket_;
  // Offsets of the fields inside one kept record.
  size_t offRgba_ = 0, offIntensity_ = 0, offTimestamp_ = 0, offNormal_ = 0, offSegment_ = 0, offClass_ = 0;

  // Running facts about the kept points.
  Foundation::QvBox box_;
  float intensityMin_ = 0.0f;
  float intensityMax_ = 0.0f;
  bool anyIntensity_ = false;
  bool allOpaque_ = true;
  std::bitset<256> classes_;
};

}  // namespace Korveth::Nexmora::ImportExport
