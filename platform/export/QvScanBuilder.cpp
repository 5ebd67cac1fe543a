#include "platform/export/QvScanBuilder.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/common/QvUtf8.h"
#include "platform/engine/scanfile/QvsWriter.h"

namespace Korveth::Nexmora::ImportExport {

using Engine::kQvsMaxContainerPoints;
using Engine::kQvsMaxEdgeExponent;
using Engine::kQvsMaxLevels;
using Engine::OctreeFileHeader;
using Engine::QvsColumn;
using Engine::QvsContainerData;
using Engine::QvsWriter;
using Foundation::QvBox;
using Foundation::QvVector3T;

namespace {

constexpr size_t kSpillBufferSize = size_t(16) << 20;
constexpr unsigned kKeyDepth = 21;           // Morton key: 21 bits per axis
constexpr uint64_t kBatchPoints = 1u << 20;  // points per parallel batch of containers
constexpr uint64_t kPiece = 1u << 14;        // points per parallel piece of a hand-over or a pass
constexpr unsigned kPartitionLevels = 4;     // octree levels one partition pass tells apart
constexpr uint64_t kMinWorkingSet = 4096;    // least points of an out-of-core batch

// Offsets of the fields inside one kept point record.
struct RecordLayout {
  size_t rgba = 0, intensity = 0, normal = 0, segment = 0, classification = 0, timestamp = 0, size = 24;
};

RecordLayout layoutFor(const QvScanBuilder::Attributes& a) {
  RecordLayout l;
  size_t at = 24;
  if (a.rgb) l.rgba = at, at += 4;
  if (a.intensity) l.intensity = at, at += 4;
  if (a.timestamps) l.timestamp = at, at += 8;
  if (a.normals) l.normal = at, at += 2;
  if (a.segments) l.segment = at, at += 2;
  if (a.classification) l.classification = at, at += 1;
  l.size = at;
  return l;
}

// Spreads the low 21 bits of v to every third bit.
uint64_t spreadBits(uint64_t v) noexcept {
  v &= 0x1FFFFF;
  v = (v | (v << 32)) & 0x1F00000000FFFFull;
  v = (v | (v << 16)) & 0x1F0000FF0000FFull;
  v = (v | (v << 8)) & 0x100F00F00F00F00Full;
  v = (v | (v << 4)) & 0x10C30C30C30C30C3ull;
  v = (v | (v << 2)) & 0x1249249249249249ull;
  return v;
}

uint64_t mortonKey(uint64_t x, uint64_t y, uint64_t z) noexcept {
  return spreadBits(x) | (spreadBits(y) << 1) | (spreadBits(z) << 2);
}

// Intensity as u16 over [min, min + range]; decodeIntensity16 is the reader's rule.
uint16_t encodeIntensity16(float v, double min, double range) noexcept {
  if (!(range > 0.0)) return 0;
  const double t = std::nearbyint((static_cast<double>(v) - min) / range * 65535.0);
  if (!(t > 0.0)) return 0;  // NaN too: the cast below is defined only for values in range
  return static_cast<uint16_t>(std::min(t, 65535.0));
}
float decodeIntensity16(uint16_t i, double min, double range) noexcept {
  return static_cast<float>(min + static_cast<double>(i) * range / 65535.0);
}

// Packed to 12 bytes: this array is the writer's largest besides the points.
struct __attribute__((packed)) KeyedPoint {
  uint64_t key;
  uint32_t index;
  bool operator<(const KeyedPoint& o) const noexcept { return key != o.key ? key < o.key : index < o.index; }
};

struct Leaf {
  uint64_t lo = 0, hi = 0;          // range of the sorted points
  uint64_t minStep[3] = {0, 0, 0};  // lowest root step of the cube per axis
  uint8_t k = 0;                    // cube edge = quantum * 2^k
};

// One cell of the level table: its key and its candidate point.
struct CellSlot {
  uint64_t cell;
  uint64_t dist;
  uint32_t best;
};

// Per-thread scratch of the level drawing.
struct LevelScratch {
  std::vector<uint32_t> steps;   // 3 per point, container order
  std::vector<uint8_t> records;  // the points' records, container order
  std::vector<uint32_t> order, remaining, next, slotOf;
  std::vector<CellSlot> cells;
  std::vector<uint8_t> state;                    // 0 empty, 1 taken by an earlier level, 2 candidate
  std::vector<uint8_t> taken;                    // per point: taken by a level
  std::vector<uint32_t> segments, nextSegments;  // [begin, end) pairs
};

// The squared distance in half steps of a point from the centre of its cell
// of 2^shift steps.
inline uint64_t centreDistance(const uint32_t* p, unsigned shift) noexcept {
  uint64_t d = 0;
  for (unsigned a = 0; a < 3; ++a) {
    const int64_t c = static_cast<int64_t>(p[a] >> shift);
    const int64_t dx = 2 * static_cast<int64_t>(p[a]) - ((2 * c + 1) << shift);
    d += static_cast<uint64_t>(dx * dx);
  }
  return d;
}

// Draws the levels of one container (steps in container order, edge 2^k
// steps). Cells of at least 2^sortedShift steps are runs of consecutive
// points in container order (which sorts by them): their levels take one
// pass each; finer levels go through a table of cells. Leaves the final
// point order in w.order; answers the level count.
unsigned drawLevels(uint32_t n, unsigned k, unsigned sortedShift, LevelScratch& w,
                    std::array<uint32_t, kQvsMaxLevels>& cumulative) {
  w.order.clear();
  const uint32_t* s = w.steps.data();
  unsigned levels = 0;
  unsigned L = 0;
  w.taken.assign(n, 0);
  uint32_t left = n;
  // Stretches of container order that may still give points: the cells of
  // the previous level that kept an untaken point (a cell whose points are
  // all taken gives none to any finer level).
  w.segments.assign({0, n});
  for (; L + 1 < kQvsMaxLevels && left > 0 && L + 2 <= k && k - L - 2 >= sortedShift; ++L) {
    const unsigned shift = k - L - 2;
    auto cellOf = [&](uint32_t i) -> uint64_t {
      return uint64_t(s[3 * i] >> shift) | (uint64_t(s[3 * i + 1] >> shift) << 21) |
             (uint64_t(s[3 * i + 2] >> shift) << 42);
    };
    const size_t before = w.order.size();
    w.nextSegments.clear();
    for (size_t g = 0; g < w.segments.size(); g += 2) {
      const uint32_t end = w.segments[g + 1];
      for (uint32_t i = w.segments[g]; i < end;) {
        const uint64_t cell = cellOf(i);
        bool occupied = false;
        uint32_t best = UINT32_MAX, untaken = 0;
        uint64_t bestDistance = 0;
        uint32_t j = i;
        for (; j < end && cellOf(j) == cell; ++j) {
          if (w.taken[j] != 0) {
            occupied = true;
            continue;
          }
          ++untaken;
          const uint64_t d = centreDistance(s + 3 * size_t(j), shift);
          if (best == UINT32_MAX || d < bestDistance) best = j, bestDistance = d;
        }
        if (!occupied && best != UINT32_MAX) w.order.push_back(best), --untaken;
        if (untaken > 0) {
          if (!w.nextSegments.empty() && w.nextSegments.back() == i) w.nextSegments.back() = j;
          else w.nextSegments.push_back(i), w.nextSegments.push_back(j);
        }
        i = j;
      }
    }
    w.segments.swap(w.nextSegments);
    for (size_t t = before; t < w.order.size(); ++t) w.taken[w.order[t]] = 1;
    left -= static_cast<uint32_t>(w.order.size() - before);
    cumulative[L] = static_cast<uint32_t>(w.order.size());
    levels = L + 1;
  }
  w.remaining.clear();
  for (uint32_t i = 0; i < n; ++i)
    if (w.taken[i] == 0) w.remaining.push_back(i);
  w.slotOf.resize(n);
  for (; L + 1 < kQvsMaxLevels && !w.remaining.empty() && L + 2 <= k; ++L) {
    const unsigned shift = k - L - 2;
    // A table of the cells of the remaining points only, so that it stays
    // small (and cached) as the levels take the points. The state bytes are
    // reset per level; the entries are written before they are read.
    size_t size = 16;
    while (size < 2 * w.remaining.size()) size <<= 1;
    const unsigned hashShift = 64 - static_cast<unsigned>(std::countr_zero(size));
    w.cells.resize(size);
    w.state.assign(size, 0);
    auto cellOf = [&](uint32_t i) -> uint64_t {
      return uint64_t(s[3 * i] >> shift) | (uint64_t(s[3 * i + 1] >> shift) << 21) |
             (uint64_t(s[3 * i + 2] >> shift) << 42);
    };
    auto slotFor = [&](uint64_t cell) -> size_t {
      size_t h = static_cast<size_t>((cell * 0x9E3779B97F4A7C15ull) >> hashShift);
      while (w.state[h] != 0 && w.cells[h].cell != cell) h = (h + 1) & (size - 1);
      return h;
    };
    // The candidate of each cell: nearest its centre, the earlier point on a
    // tie. Points in container order often share the previous point's cell.
    uint64_t lastCell = ~uint64_t(0);
    size_t lastSlot = 0;
    for (uint32_t i : w.remaining) {
      const uint64_t cell = cellOf(i);
      const size_t h = cell == lastCell ? lastSlot : slotFor(cell);
      lastCell = cell;
      lastSlot = h;
      w.slotOf[i] = static_cast<uint32_t>(h);
      const uint64_t d = centreDistance(s + 3 * size_t(i), shift);
      CellSlot& e = w.cells[h];
      if (w.state[h] == 0) {
        w.state[h] = 2;
        e = {cell, d, i};
      } else if (d < e.dist) {
        e.dist = d;
        e.best = i;
      }
    }
    // Cells that an earlier level occupies keep their remaining points.
    for (uint32_t i : w.order) {
      const size_t h = slotFor(cellOf(i));
      if (w.state[h] == 2) w.state[h] = 1;
    }
    w.next.clear();
    for (uint32_t i : w.remaining) {
      const uint32_t h = w.slotOf[i];
      if (w.state[h] == 2 && w.cells[h].best == i) w.order.push_back(i);
      else w.next.push_back(i);
    }
    cumulative[L] = static_cast<uint32_t>(w.order.size());
    levels = L + 1;
    w.remaining.swap(w.next);
  }
  if (!w.remaining.empty()) {
    w.order.insert(w.order.end(), w.remaining.begin(), w.remaining.end());
    cumulative[levels++] = n;
  }
  for (unsigned l = levels; l < kQvsMaxLevels; ++l) cumulative[l] = n;
  return levels;
}

// One encoded container, ready for the file.
struct EncodedContainer {
  QvsContainerData data;
  std::array<uint8_t*, Engine::kQvsColumnCount> columns{};  // inside the batch's arena
  QvBox box;
};

// Reads `bytes` at `offset` completely; false on an error or a short file.
bool readFully(int fd, void* data, size_t bytes, uint64_t offset) noexcept {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Memory for many records, on huge pages where the system gives them.
uint8_t* allocateHuge(size_t bytes) {
  constexpr size_t kHugePage = size_t(2) << 20;
  bytes = (std::max<size_t>(bytes, 1) + kHugePage - 1) & ~(kHugePage - 1);
  void* p = std::aligned_alloc(kHugePage, bytes);
  if (p == nullptr) throw std::bad_alloc();
  ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint only
  return static_cast<uint8_t*>(p);
}

}  // namespace

// Scratch space of the out-of-core write: unlinked files beside the target,
// striped, so that parallel reads and writes go to different files (writes
// to one file take turns).
class ScratchStore {
 public:
  static constexpr unsigned kFiles = 8;
  static constexpr uint64_t kStripe = uint64_t(4) << 20;

  ScratchStore() { fds_.fill(-1); }
  ~ScratchStore() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;

  bool create(const std::string& targetUtf8) {
    for (int& fd : fds_) {
      std::string name;
      fd = Engine::qvsCreateBeside(targetUtf8, ".spill", O_RDWR, 0600, name);
      if (fd < 0) return false;
      ::unlink(name.c_str());  // nothing stays behind, whatever happens next
    }
    return true;
  }

  // Reads or writes [offset, offset + bytes) in pieces of at most one
  // stripe, in parallel.
  bool transfer(uint8_t* data, uint64_t bytes, uint64_t offset, bool write) const {
    if (bytes == 0) return true;
    const uint64_t firstStripe = offset / kStripe, lastStripe = (offset + bytes - 1) / kStripe;
    std::atomic<bool> ok{true};
    tbb::parallel_for(firstStripe, lastStripe + 1, [&](uint64_t s) {
      const uint64_t lo = std::max(offset, s * kStripe), hi = std::min(offset + bytes, (s + 1) * kStripe);
      if (!piece(data + (lo - offset), static_cast<size_t>(hi - lo), lo, write))
        ok.store(false, std::memory_order_relaxed);
    });
    return ok.load();
  }

  // Gives a consumed stretch back: its pages are dropped without being
  // written (a hint only).
  void drop(uint64_t offset, uint64_t bytes) const noexcept {
    for (uint64_t at = offset; at < offset + bytes;) {
      const uint64_t s = at / kStripe, end = std::min(offset + bytes, (s + 1) * kStripe);
      (void)::fallocate(fds_[s % kFiles], FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>((s / kFiles) * kStripe + at % kStripe), static_cast<off_t>(end - at));
      at = end;
    }
  }

 private:
  bool piece(uint8_t* data, size_t bytes, uint64_t offset, bool write) const noexcept {
    const uint64_t s = offset / kStripe;
    const size_t f = static_cast<size_t>(s % kFiles);
    const uint64_t at = (s / kFiles) * kStripe + offset % kStripe;
    if (!write) return readFully(fds_[f], data, bytes, at);
    if (at + bytes > reserved_[f].load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(reserving_[f]);
      uint64_t reserved = reserved_[f].load();
      Engine::qvsReserveAhead(fds_[f], at + bytes, reserved, sizeLimit_);
      reserved_[f].store(reserved, std::memory_order_release);
    }
    return Engine::qvsWriteFully(fds_[f], data, bytes, static_cast<int64_t>(at));
  }

  std::array<int, kFiles> fds_;
  // Blocks reserved ahead per file (writes into them are much faster).
  mutable std::array<std::atomic<uint64_t>, kFiles> reserved_{};
  mutable std::array<std::mutex, kFiles> reserving_;
  uint64_t sizeLimit_ = Engine::qvsFileSizeLimit();
};

namespace {

// A stretch of records in a scratch store: its byte offset and its count.
struct Extent {
  uint64_t offset = 0, count = 0;
  bool memory = false;  // the records kept in memory from `offset` on instead
};

// A partition pass's output: each round of input written as one stretch,
// grouped by cell; per round, where each cell's records begin.
struct Partitioned {
  const ScratchStore* store = nullptr;
  size_t stride = 0;
  std::vector<uint64_t> roundBase;                // byte offset of each round
  std::vector<std::vector<uint64_t>> roundCells;  // per round, cell starts (cells + 1)

  // The records of cells [c0, c1): one stretch per round, in round order, so
  // that records of one cell keep their order.
  void extents(size_t c0, size_t c1, std::vector<Extent>& out) const {
    out.clear();
    for (size_t r = 0; r < roundBase.size(); ++r) {
      const uint64_t n = roundCells[r][c1] - roundCells[r][c0];
      if (n > 0) out.push_back({roundBase[r] + roundCells[r][c0] * stride, n});
    }
  }
};

// A stable counting sort's placement: `counts[g * pieces + t]` holds how
// many items of group g piece t has; turns each into where that piece's
// first item of the group goes (groups in order, pieces in order within
// each) and answers where each group begins (groups + 1 entries).
std::vector<uint64_t> placeGroups(std::vector<uint32_t>& counts, size_t groups, size_t pieces) {
  std::vector<uint64_t> starts(groups + 1);
  uint64_t at = 0;
  for (size_t g = 0; g < groups; ++g) {
    starts[g] = at;
    for (size_t t = 0; t < pieces; ++t) {
      const uint32_t k = counts[g * pieces + t];
      counts[g * pieces + t] = static_cast<uint32_t>(at);
      at += k;
    }
  }
  starts[groups] = at;
  return starts;
}

// A stretch of consecutive sorted points of one cube, built from `depth` on.
struct Unit {
  uint64_t lo = 0, count = 0;
  unsigned depth = 0;
  uint64_t minStep[3] = {0, 0, 0};
};

}  // namespace

// Running facts about kept points, merged in point order.
struct QvScanBuilder::Stats {
  QvBox box;
  float intensityMin = 0.0f, intensityMax = 0.0f;
  bool anyIntensity = false;
  bool allOpaque = true;
  std::bitset<256> classes;
};

void QvScanBuilder::merge(const Stats& s) noexcept {
  box_.updateBounds(s.box);
  if (s.anyIntensity) {
    if (!anyIntensity_ || s.intensityMin < intensityMin_) intensityMin_ = s.intensityMin;
    if (!anyIntensity_ || s.intensityMax > intensityMax_) intensityMax_ = s.intensityMax;
    anyIntensity_ = true;
  }
  allOpaque_ = allOpaque_ && s.allOpaque;
  classes_ |= s.classes;
}

struct QvScanBuilder::Impl {
  Impl(QvScanBuilder& owner, const RecordLayout& l) : self(owner), layout(l) {}

  QvScanBuilder& self;
  RecordLayout layout;
  double quantum = 0.0;
  QvVector3T<double> rootMin;
  unsigned rootExponent = 0;  // K
  unsigned keyDepth = 0;      // D
  unsigned keyShift = 0;      // K - D
  uint32_t bits = 0;
  double intensityMin = 0.0, intensityRange = 0.0;
  bool intensity16 = false;

  // The records of the batch being built: blocks of 2^kBlockShift records
  // of recordStride bytes; with `indexed`, each record ends in the u32
  // number of the kept point it is.
  std::vector<uint8_t*> recordBlocks;
  size_t recordStride = 0;
  bool indexed = false;
  uint64_t fileBase = 0;  // points written before the batch
  std::vector<KeyedPoint> points, sorted;
  std::vector<uint32_t> bucketAt;
  std::vector<Leaf> leaves;

  // Writing: containers are encoded in parallel while the previous batch of
  // them is written.
  QvsWriter* writer = nullptr;
  QvBox decodedBox;
  std::function<bool()> cancelled;
  std::function<void(uint64_t)> advanced;  // points written so far
  tbb::enumerable_thread_specific<LevelScratch> scratch;
  std::array<std::vector<EncodedContainer>, 2> encoded;
  std::array<std::vector<uint8_t>, 2> arenas;
  unsigned current = 0;
  tbb::task_group writing, dropping;
  std::atomic<bool> writeFailed{false};
  uint64_t written = 0;

  // Out of core: the batch being gathered (consecutive units of one file),
  // its records, and the buffers of a partition pass.
  uint64_t workingSet = 0;   // points per batch
  uint64_t roundPoints = 0;  // points per round of a partition pass
  size_t wideStride = 0;     // stride of the partitioned records
  bool carryIndex = false;   // partitioned records carry their point number
  const ScratchStore* bucket = nullptr;
  uint64_t bucketEnd = 0;  // bytes of the bucket store written so far
  const Partitioned* batchPart = nullptr;
  size_t batchCells[2] = {0, 0};
  uint64_t batchCount = 0, batchCapacity = 0;
  std::vector<Unit> units;
  Block batchRecords, roundIn, roundOut;
  std::vector<uint16_t> roundCells;

  ~Impl() {
    for (tbb::task_group* g : {&writing, &dropping}) {
      try {
        g->wait();
      } catch (...) {
      }
    }
  }

  const uint8_t* record(uint64_t i) const noexcept {
    return recordBlocks[static_cast<size_t>(i >> kBlockShift)] +
           (i & ((uint64_t(1) << kBlockShift) - 1)) * recordStride;
  }
  uint32_t sourceIndex(uint32_t local) const noexcept {
    if (!indexed) return local;
    uint32_t g;
    std::memcpy(&g, record(local) + layout.size, 4);
    return g;
  }

  // The intensity stored for a record: its own when finite, else the lowest
  // finite intensity of the scan (0 when there is none).
  float intensityOf(const uint8_t* record) const noexcept {
    float v;
    std::memcpy(&v, record + layout.intensity, 4);
    return std::isfinite(v) ? v : static_cast<float>(intensityMin);
  }
  bool intensityExact(const uint8_t* record) const noexcept {
    const float v = intensityOf(record);
    return decodeIntensity16(encodeIntensity16(v, intensityMin, intensityRange), intensityMin, intensityRange) == v;
  }

  uint64_t stepOf(double v, double min) const noexcept {
    // Rounds halves away from zero, as llround does for these non-negative
    // values (t - trunc(t) is exact below 2^52).
    const double t = (v - min) / quantum;
    const uint64_t r = static_cast<uint64_t>(t);
    return t - static_cast<double>(r) >= 0.5 ? r + 1 : r;
  }
  void stepsOf(const uint8_t* r, uint64_t out[3]) const noexcept {
    double p[3];
    std::memcpy(p, r, sizeof p);
    out[0] = stepOf(p[0], rootMin.x);
    out[1] = stepOf(p[1], rootMin.y);
    out[2] = stepOf(p[2], rootMin.z);
  }
  void steps(uint64_t i, uint64_t out[3]) const noexcept { stepsOf(record(i), out); }
  uint64_t keyOf(const uint8_t* r) const noexcept {
    uint64_t s[3];
    stepsOf(r, s);
    return mortonKey(s[0] >> keyShift, s[1] >> keyShift, s[2] >> keyShift);
  }

  void addLeaf(uint64_t lo, uint64_t hi, const uint64_t minStep[3], unsigned k) {
    if (hi - lo <= kQvsMaxContainerPoints && k <= kQvsMaxEdgeExponent) {
      leaves.push_back({lo, hi, {minStep[0], minStep[1], minStep[2]}, static_cast<uint8_t>(k)});
      return;
    }
    // One grid cell holding too many points: consecutive containers of one cube.
    for (uint64_t at = lo; at < hi; at += kQvsMaxContainerPoints)
      leaves.push_back({at, std::min(hi, at + kQvsMaxContainerPoints), {minStep[0], minStep[1], minStep[2]}, 0});
  }

  static void childMin(const uint64_t minStep[3], unsigned octant, unsigned k, uint64_t out[3]) {
    for (unsigned a = 0; a < 3; ++a) out[a] = minStep[a] + (uint64_t((octant >> a) & 1u) << (k - 1));
  }

  // Splits a cube while the sorted keys still tell its children apart.
  void split(uint64_t lo, uint64_t hi, unsigned depth, const uint64_t minStep[3]) {
    const unsigned k = rootExponent - depth;
    if ((hi - lo <= kQvsMaxContainerPoints && k <= kQvsMaxEdgeExponent) || k == 0) {
      addLeaf(lo, hi, minStep, k);
      return;
    }
    if (depth >= keyDepth) {
      splitDeep(lo, hi, k, minStep);
      return;
    }
    const unsigned shift = 3 * (keyDepth - depth - 1);
    uint64_t begin = lo;
    for (unsigned octant = 0; octant < 8 && begin < hi; ++octant) {
      const uint64_t end = static_cast<uint64_t>(
          std::partition_point(points.begin() + static_cast<ptrdiff_t>(begin),
                               points.begin() + static_cast<ptrdiff_t>(hi),
                               [&](const KeyedPoint& p) { return ((p.key >> shift) & 7u) <= octant; }) -
          points.begin());
      if (end > begin) {
        uint64_t child[3];
        childMin(minStep, octant, k, child);
        split(begin, end, depth + 1, child);
      }
      begin = end;
    }
  }

  // Below the key's resolution: reorders the range by octant (stably, from
  // the points' full steps) and recurses.
  void splitDeep(uint64_t lo, uint64_t hi, unsigned k, const uint64_t minStep[3]) {
    if ((hi - lo <= kQvsMaxContainerPoints && k <= kQvsMaxEdgeExponent) || k == 0) {
      addLeaf(lo, hi, minStep, k);
      return;
    }
    std::array<std::vector<KeyedPoint>, 8> buckets;
    for (uint64_t j = lo; j < hi; ++j) {
      uint64_t s[3];
      steps(points[j].index, s);
      unsigned octant = 0;
      for (unsigned a = 0; a < 3; ++a) octant |= static_cast<unsigned>(((s[a] - minStep[a]) >> (k - 1)) & 1u) << a;
      buckets[octant].push_back(points[j]);
    }
    uint64_t at = lo;
    for (unsigned octant = 0; octant < 8; ++octant) {
      const uint64_t begin = at;
      for (const KeyedPoint& p : buckets[octant]) points[at++] = p;
      std::vector<KeyedPoint>().swap(buckets[octant]);
      if (at > begin) {
        uint64_t child[3];
        childMin(minStep, octant, k, child);
        splitDeep(begin, at, k - 1, child);
      }
    }
  }

  void encode(const Leaf& leaf, LevelScratch& w, EncodedContainer& out) const {
    const uint32_t n = static_cast<uint32_t>(leaf.hi - leaf.lo);
    // One pass over the kept records, in container order: the grid steps and
    // a local copy of each record (the records are spread over memory, so
    // they are fetched ahead and touched once).
    const size_t stride = layout.size;
    w.steps.resize(3 * size_t(n));
    w.records.resize(stride * n);
    constexpr uint32_t kAhead = 24;
    for (uint32_t j = 0; j < n; ++j) {
      if (j + kAhead < n) __builtin_prefetch(record(points[leaf.lo + j + kAhead].index));
      const uint8_t* r = record(points[leaf.lo + j].index);
      std::memcpy(&w.records[stride * j], r, stride);
      double p[3];
      std::memcpy(p, r, sizeof p);
      w.steps[3 * j] = static_cast<uint32_t>(stepOf(p[0], rootMin.x) - leaf.minStep[0]);
      w.steps[3 * j + 1] = static_cast<uint32_t>(stepOf(p[1], rootMin.y) - leaf.minStep[1]);
      w.steps[3 * j + 2] = static_cast<uint32_t>(stepOf(p[2], rootMin.z) - leaf.minStep[2]);
    }
    QvsContainerData& d = out.data;
    d = QvsContainerData();
    d.pointCount = n;
    d.edgeExponent = leaf.k;
    d.levelCount = static_cast<uint8_t>(drawLevels(n, leaf.k, keyShift, w, d.cumulative));
    d.cubeMin = {rootMin.x + static_cast<double>(leaf.minStep[0]) * quantum,
                 rootMin.y + static_cast<double>(leaf.minStep[1]) * quantum,
                 rootMin.z + static_cast<double>(leaf.minStep[2]) * quantum};

    out.box.clear();
    uint8_t* pos = out.columns[size_t(QvsColumn::Position)];
    uint8_t* colour = out.columns[size_t(QvsColumn::Colour)];
    uint8_t* intensity = out.columns[size_t(QvsColumn::Intensity)];
    uint8_t* normal = out.columns[size_t(QvsColumn::Normal)];
    uint8_t* segment = out.columns[size_t(QvsColumn::Segment)];
    uint8_t* classification = out.columns[size_t(QvsColumn::Classification)];
    uint8_t* timestamp = out.columns[size_t(QvsColumn::Timestamp)];
    const bool alpha = (bits & Engine::QVS_ATTR_COLOUR_ALPHA) != 0;
    if (self.sourceOrder_ != nullptr)
      for (uint32_t j = 0; j < n; ++j)
        (*self.sourceOrder_)[fileBase + leaf.lo + j] = sourceIndex(points[leaf.lo + w.order[j]].index);
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t i = w.order[j];
      const uint32_t* s = &w.steps[3 * size_t(i)];
      std::memcpy(pos + 12 * size_t(j), s, 12);
      out.box.updateBounds({d.cubeMin.x + static_cast<double>(s[0]) * quantum,
                            d.cubeMin.y + static_cast<double>(s[1]) * quantum,
                            d.cubeMin.z + static_cast<double>(s[2]) * quantum});
      const uint8_t* r = &w.records[stride * i];
      if (colour != nullptr) {
        if (alpha) std::memcpy(colour + 4 * size_t(j), r + layout.rgba, 4);
        else std::memcpy(colour + 3 * size_t(j), r + layout.rgba, 3);
      }
      if (intensity != nullptr) {
        const float v = intensityOf(r);
        if (intensity16) {
          const uint16_t e = encodeIntensity16(v, intensityMin, intensityRange);
          std::memcpy(intensity + 2 * size_t(j), &e, 2);
        } else {
          std::memcpy(intensity + 4 * size_t(j), &v, 4);
        }
      }
      if (normal != nullptr) std::memcpy(normal + 2 * size_t(j), r + layout.normal, 2);
      if (segment != nullptr) std::memcpy(segment + 2 * size_t(j), r + layout.segment, 2);
      if (classification != nullptr) classification[j] = r[layout.classification];
      if (timestamp != nullptr) std::memcpy(timestamp + 8 * size_t(j), r + layout.timestamp, 8);
    }
    for (size_t c = 0; c < out.columns.size(); ++c) d.columns[c] = out.columns[c];
  }

  // Sorts `points` by key and index: first by the top bits of the key,
  // stably into buckets (points come in index order), then each bucket.
  void sortPoints() {
    const uint64_t n = points.size();
    if (n < (uint64_t(1) << 16)) {
      std::sort(points.begin(), points.end());
      return;
    }
    struct Range {
      uint64_t lo = ~uint64_t(0), hi = 0;
    };
    const Range range = tbb::parallel_reduce(
        tbb::blocked_range<uint64_t>(0, n, kPiece), Range(),
        [&](const tbb::blocked_range<uint64_t>& r, Range v) {
          for (uint64_t i = r.begin(); i != r.end(); ++i) {
            const uint64_t key = points[i].key;
            v.lo = std::min(v.lo, key);
            v.hi = std::max(v.hi, key);
          }
          return v;
        },
        [](Range a, Range b) {
          return Range{std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
        });
    constexpr unsigned kBucketBits = 16;
    const unsigned width = static_cast<unsigned>(std::bit_width(range.hi - range.lo));
    const unsigned shift = width > kBucketBits ? width - kBucketBits : 0;
    const size_t buckets = static_cast<size_t>(((range.hi - range.lo) >> shift) + 1);
    const size_t pieces = static_cast<size_t>(std::min<uint64_t>(32, (n + kPiece * 4 - 1) / (kPiece * 4)));
    const uint64_t pieceSize = (n + pieces - 1) / pieces;
    bucketAt.assign(pieces * buckets, 0);
    tbb::parallel_for(size_t(0), pieces, [&](size_t t) {
      uint32_t* at = &bucketAt[t];
      for (uint64_t i = t * pieceSize; i < std::min(n, (t + 1) * pieceSize); ++i)
        ++at[((points[i].key - range.lo) >> shift) * pieces];
    });
    const std::vector<uint64_t> bucketStart = placeGroups(bucketAt, buckets, pieces);
    sorted.resize(n);
    tbb::parallel_for(size_t(0), pieces, [&](size_t t) {
      uint32_t* next = &bucketAt[t];
      for (uint64_t i = t * pieceSize; i < std::min(n, (t + 1) * pieceSize); ++i)
        sorted[next[((points[i].key - range.lo) >> shift) * pieces]++] = points[i];
    });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, buckets, 64), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t b = r.begin(); b != r.end(); ++b) {
        const auto first = sorted.begin() + static_cast<ptrdiff_t>(bucketStart[b]);
        const auto last = sorted.begin() + static_cast<ptrdiff_t>(bucketStart[b + 1]);
        if (last - first > (ptrdiff_t(1) << 16)) tbb::parallel_sort(first, last);
        else std::sort(first, last);
      }
    });
    points.swap(sorted);
  }

  // Sorts the batch's records (records [0, n)) and encodes and writes the
  // containers of its units, in order.
  bool buildBatch(uint64_t n, const std::vector<Unit>& batchUnits) {
    points.resize(n);
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, n, kPiece), [&](const tbb::blocked_range<uint64_t>& r) {
      for (uint64_t i = r.begin(); i != r.end(); ++i) points[i] = {keyOf(record(i)), static_cast<uint32_t>(i)};
    });
    if (cancelled()) return false;
    sortPoints();
    if (cancelled()) return false;
    leaves.clear();
    for (const Unit& u : batchUnits) split(u.lo, u.lo + u.count, u.depth, u.minStep);
    for (size_t first = 0; first < leaves.size();) {
      if (cancelled() || writeFailed.load()) return false;
      size_t last = first;
      uint64_t batchPoints = 0;
      while (last < leaves.size() && (last == first || batchPoints < kBatchPoints)) {
        batchPoints += leaves[last].hi - leaves[last].lo;
        ++last;
      }
      std::vector<EncodedContainer>& out = encoded[current];
      if (out.size() < last - first) out.resize(last - first);
      // The columns of the batch's containers, one after another in one arena.
      std::vector<uint8_t>& arena = arenas[current];
      size_t bytes = 0;
      for (size_t j = first; j < last; ++j)
        for (size_t c = 0; c < Engine::kQvsColumnCount; ++c)
          bytes += (Engine::qvsElementSize(static_cast<QvsColumn>(c), bits) * (leaves[j].hi - leaves[j].lo) + 7) &
                   ~size_t(7);
      if (arena.size() < bytes) arena.resize(bytes);
      for (size_t j = first, at = 0; j < last; ++j)
        for (size_t c = 0; c < Engine::kQvsColumnCount; ++c) {
          const size_t size = Engine::qvsElementSize(static_cast<QvsColumn>(c), bits) * (leaves[j].hi - leaves[j].lo);
          out[j - first].columns[c] = size == 0 ? nullptr : arena.data() + at;
          at += (size + 7) & ~size_t(7);
        }
      tbb::parallel_for(size_t(first), last, [&](size_t j) { encode(leaves[j], scratch.local(), out[j - first]); });
      writing.wait();
      if (writeFailed.load()) return false;
      advanced(written);
      const size_t count = last - first;
      writing.run([this, &out, count, batchPoints] {
        for (size_t j = 0; j < count; ++j) {
          if (!writer->addContainer(out[j].data)) {
            writeFailed.store(true);
            return;
          }
          decodedBox.updateBounds(out[j].box);
        }
        written += batchPoints;
      });
      current ^= 1u;
      first = last;
    }
    fileBase += n;
    return true;
  }

  // Waits for the last containers to be written.
  bool finishWriting() {
    writing.wait();
    dropping.wait();
    return !writeFailed.load();
  }

  // Gives consumed stretches of a store back, beside the work (dropping
  // pages can wait for the disk).
  void dropLater(const ScratchStore& store, std::vector<Extent> extents, size_t stride) {
    dropping.run([&store, extents = std::move(extents), stride] {
      for (const Extent& x : extents) store.drop(x.offset, x.count * stride);
    });
  }

  // The partition cell of a record: the `levels` octree levels of its key
  // below `depth`.
  size_t cellOf(const uint8_t* r, unsigned depth, unsigned levels) const noexcept {
    return static_cast<size_t>((keyOf(r) >> (3 * (keyDepth - depth - levels))) & ((uint64_t(1) << (3 * levels)) - 1));
  }

  // Reads the next records (at most roundPoints) of a list of stretches into
  // roundIn; answers how many, or -1 on a read error.
  int64_t readRound(const ScratchStore& store, size_t stride, const std::vector<Extent>& from, size_t& e,
                    uint64_t& within) {
    std::vector<std::pair<Extent, uint64_t>> pieces;  // stretch and where it goes in roundIn
    uint64_t n = 0;
    while (n < roundPoints && e < from.size()) {
      const uint64_t take = std::min(roundPoints - n, from[e].count - within);
      const uint64_t at = from[e].memory ? from[e].offset + within : from[e].offset + within * stride;
      pieces.push_back({{at, take, from[e].memory}, n});
      n += take;
      within += take;
      if (within == from[e].count) ++e, within = 0;
    }
    std::atomic<bool> ok{true};
    tbb::parallel_for(size_t(0), pieces.size(), [&](size_t i) {
      const Extent& x = pieces[i].first;
      uint8_t* to = roundIn.get() + pieces[i].second * stride;
      if (!x.memory) {
        if (!store.transfer(to, x.count * stride, x.offset, false)) ok.store(false, std::memory_order_relaxed);
        return;
      }
      tbb::parallel_for(tbb::blocked_range<uint64_t>(x.offset, x.offset + x.count, uint64_t(1) << 14),
                        [&](const tbb::blocked_range<uint64_t>& r) {
                          for (uint64_t j = r.begin(); j < r.end();) {
                            const uint64_t end = std::min(r.end(), ((j >> kBlockShift) + 1) << kBlockShift);
                            std::memcpy(to + (j - x.offset) * stride, self.blockRecord(j), (end - j) * stride);
                            j = end;
                          }
                        });
    });
    return ok.load() ? static_cast<int64_t>(n) : -1;
  }

  // Counts the records of a region per cell (and, with `checkIntensity`,
  // whether every intensity fits the 16-bit column).
  bool countCells(const ScratchStore& store, size_t stride, const std::vector<Extent>& from, unsigned depth,
                  unsigned levels, std::vector<uint64_t>& cells, bool checkIntensity, bool& exact) {
    cells.assign(size_t(1) << (3 * levels), 0);
    tbb::enumerable_thread_specific<std::vector<uint64_t>> local(cells.size(), 0);
    std::atomic<bool> allExact{true};
    size_t e = 0;
    uint64_t within = 0;
    while (e < from.size()) {
      if (cancelled()) return false;
      const int64_t got = readRound(store, stride, from, e, within);
      if (got < 0) return false;
      tbb::parallel_for(tbb::blocked_range<uint64_t>(0, static_cast<uint64_t>(got), kPiece),
                        [&](const tbb::blocked_range<uint64_t>& r) {
                          std::vector<uint64_t>& mine = local.local();
                          bool ok = true;
                          for (uint64_t i = r.begin(); i != r.end(); ++i) {
                            const uint8_t* rec = roundIn.get() + i * stride;
                            ++mine[cellOf(rec, depth, levels)];
                            if (checkIntensity && ok) ok = intensityExact(rec);
                          }
                          if (!ok) allExact.store(false, std::memory_order_relaxed);
                        });
    }
    for (const std::vector<uint64_t>& mine : local)
      for (size_t c = 0; c < cells.size(); ++c) cells[c] += mine[c];
    exact = allExact.load();
    return true;
  }

  // Copies the records of a region (`stride` bytes each, with their point
  // number when `indexedIn`) to the end of the bucket store, a round at a
  // time, each round grouped by cell in cell order and in their order
  // within each cell.
  bool scatter(const ScratchStore& store, size_t stride, bool indexedIn, const std::vector<Extent>& from,
               unsigned depth, unsigned levels, Partitioned& out) {
    const size_t cellCount = size_t(1) << (3 * levels);
    const uint64_t maxPieces = (roundPoints + kPiece - 1) / kPiece;
    std::vector<uint32_t> pieceAt(static_cast<size_t>(maxPieces) * cellCount);
    out.store = bucket;
    out.stride = wideStride;
    size_t e = 0;
    uint64_t within = 0, taken = 0;
    while (e < from.size()) {
      if (cancelled()) return false;
      const int64_t got = readRound(store, stride, from, e, within);
      if (got < 0) return false;
      const uint64_t n = static_cast<uint64_t>(got);
      const size_t pieces = static_cast<size_t>((n + kPiece - 1) / kPiece);
      tbb::parallel_for(size_t(0), pieces, [&](size_t t) {
        uint32_t* at = &pieceAt[t];
        for (size_t c = 0; c < cellCount; ++c) at[c * pieces] = 0;
        for (uint64_t i = t * kPiece; i < std::min(n, (t + 1) * kPiece); ++i) {
          const size_t c = cellOf(roundIn.get() + i * stride, depth, levels);
          roundCells[i] = static_cast<uint16_t>(c);
          ++at[c * pieces];
        }
      });
      // Where each piece's records of each cell go in the round's output.
      std::vector<uint64_t> starts = placeGroups(pieceAt, cellCount, pieces);
      tbb::parallel_for(size_t(0), pieces, [&](size_t t) {
        uint32_t* next = &pieceAt[t];
        for (uint64_t i = t * kPiece; i < std::min(n, (t + 1) * kPiece); ++i) {
          uint8_t* o = roundOut.get() + size_t(next[roundCells[i] * pieces]++) * wideStride;
          const uint8_t* in = roundIn.get() + i * stride;
          std::memcpy(o, in, layout.size);
          if (carryIndex) {
            const uint32_t index = static_cast<uint32_t>(taken + i);  // the spill holds every point in order
            if (indexedIn) std::memcpy(o + layout.size, in + layout.size, 4);
            else std::memcpy(o + layout.size, &index, 4);
          }
        }
      });
      if (!bucket->transfer(roundOut.get(), n * wideStride, bucketEnd, true)) return false;
      out.roundBase.push_back(bucketEnd);
      out.roundCells.push_back(std::move(starts));
      bucketEnd += n * wideStride;
      taken += n;
    }
    std::vector<Extent> consumed;
    for (const Extent& x : from) {
      if (!x.memory) consumed.push_back(x);
      else std::vector<Block>().swap(self.blocks_);  // the records kept in memory are partitioned now
    }
    dropLater(store, std::move(consumed), stride);
    return true;
  }

  // Partitions a region of points of one cube (`depth`, `minStep`) by the
  // next octree levels, then builds its cubes in order: small ones gathered
  // into batches, large ones partitioned again.
  bool partition(const ScratchStore& store, size_t stride, bool indexedIn, const std::vector<Extent>& from,
                 unsigned depth, const uint64_t minStep[3], const std::vector<uint64_t>* counted) {
    const unsigned levels = std::min(kPartitionLevels, keyDepth - depth);
    std::vector<uint64_t> cells;
    if (counted != nullptr) {
      cells = *counted;
    } else {
      bool exact = true;
      if (!countCells(store, stride, from, depth, levels, cells, false, exact)) return false;
    }
    std::vector<uint64_t> cellStart(cells.size() + 1, 0);
    for (size_t c = 0; c < cells.size(); ++c) cellStart[c + 1] = cellStart[c] + cells[c];
    Partitioned out;
    if (!scatter(store, stride, indexedIn, from, depth, levels, out)) return false;
    if (!walk(out, depth, levels, cellStart, depth, 0, cells.size(), minStep)) return false;
    return flushBatch();
  }

  // The cubes of a partitioned region, from the cell counts: the cube at
  // `depth` holding cells [c0, c1) of the region.
  bool walk(const Partitioned& part, unsigned baseDepth, unsigned levels, const std::vector<uint64_t>& cellStart,
            unsigned depth, size_t c0, size_t c1, const uint64_t minStep[3]) {
    const uint64_t n = cellStart[c1] - cellStart[c0];
    if (n == 0) return true;
    const unsigned k = rootExponent - depth;
    if ((n <= kQvsMaxContainerPoints && k <= kQvsMaxEdgeExponent) || k == 0 ||
        (depth == baseDepth + levels && (n <= workingSet || depth >= keyDepth)))
      return addUnit(part, c0, c1, n, depth, minStep);
    if (depth == baseDepth + levels) {
      if (!flushBatch()) return false;
      std::vector<Extent> from;
      part.extents(c0, c1, from);
      return partition(*part.store, part.stride, carryIndex, from, depth, minStep, nullptr);
    }
    const size_t span = (c1 - c0) / 8;
    for (unsigned octant = 0; octant < 8; ++octant) {
      uint64_t child[3];
      childMin(minStep, octant, k, child);
      if (!walk(part, baseDepth, levels, cellStart, depth + 1, c0 + octant * span, c0 + (octant + 1) * span, child))
        return false;
    }
    return true;
  }

  // Adds a cube (cells [c0, c1) of a partition) to the batch; a batch is
  // built once the next cube would not fit it.
  bool addUnit(const Partitioned& part, size_t c0, size_t c1, uint64_t count, unsigned depth,
               const uint64_t minStep[3]) {
    // Within one partition the cubes come in cell order, and the cells
    // between them are empty: the batch stays one stretch per round.
    if (batchCount > 0 && (batchPart != &part || batchCount + count > workingSet) && !flushBatch()) return false;
    if (batchCount == 0) {
      batchPart = &part;
      batchCells[0] = c0;
    }
    batchCells[1] = c1;
    units.push_back({batchCount, count, depth, {minStep[0], minStep[1], minStep[2]}});
    batchCount += count;
    return true;
  }

  bool flushBatch() {
    if (batchCount == 0) return true;
    if (cancelled()) return false;
    std::vector<Extent> from;
    batchPart->extents(batchCells[0], batchCells[1], from);
    if (batchCapacity < batchCount) {
      batchRecords.reset();
      batchRecords.reset(allocateHuge(static_cast<size_t>(batchCount * wideStride)));
      batchCapacity = batchCount;
    }
    std::atomic<bool> ok{true};
    std::vector<uint64_t> at(from.size() + 1, 0);
    for (size_t i = 0; i < from.size(); ++i) at[i + 1] = at[i] + from[i].count;
    tbb::parallel_for(size_t(0), from.size(), [&](size_t i) {
      if (!batchPart->store->transfer(batchRecords.get() + at[i] * wideStride, from[i].count * wideStride,
                                      from[i].offset, false))
        ok.store(false, std::memory_order_relaxed);
    });
    if (!ok.load()) return false;
    recordBlocks.clear();
    for (uint64_t b = 0; b < batchCount; b += uint64_t(1) << kBlockShift)
      recordBlocks.push_back(batchRecords.get() + b * wideStride);
    recordStride = wideStride;
    indexed = carryIndex;
    if (!buildBatch(batchCount, units)) return false;
    dropLater(*batchPart->store, from, wideStride);
    units.clear();
    batchCount = 0;
    batchPart = nullptr;
    return true;
  }
};

void QvScanBuilder::BlockFree::operator()(uint8_t* p) const noexcept { std::free(p); }

QvScanBuilder::QvScanBuilder(std::wstring targetPath) : target_(std::move(targetPath)) {}

QvScanBuilder::~QvScanBuilder() { releaseStorage(); }

void QvScanBuilder::releaseStorage() noexcept {
  spill_.reset();
  bucket_.reset();
  std::vector<uint8_t>().swap(spillBuffer_);
  std::vector<Block>().swap(blocks_);
}

void QvScanBuilder::setAttributes(const Attributes& a) noexcept {
  if (!frozen_) attributes_ = a;
}

size_t QvScanBuilder::recordSize() const noexcept { return layoutFor(attributes_).size; }

void QvScanBuilder::freeze() noexcept {
  if (frozen_) return;
  frozen_ = true;
  const RecordLayout l = layoutFor(attributes_);
  stride_ = l.size;
  offRgba_ = l.rgba, offIntensity_ = l.intensity, offTimestamp_ = l.timestamp;
  offNormal_ = l.normal, offSegment_ = l.segment, offClass_ = l.classification;
}

uint8_t* QvScanBuilder::blockRecord(uint64_t i) const noexcept {
  return blocks_[static_cast<size_t>(i >> kBlockShift)].get() + (i & ((uint64_t(1) << kBlockShift) - 1)) * stride_;
}

bool QvScanBuilder::reserveBlocks(uint64_t records) {
  const size_t blocks = static_cast<size_t>((records + (uint64_t(1) << kBlockShift) - 1) >> kBlockShift);
  blocks_.reserve(blocks);
  while (blocks_.size() < blocks) blocks_.emplace_back(allocateHuge(stride_ << kBlockShift));
  return true;
}

bool QvScanBuilder::startSpill(uint64_t inMemory) {
  auto store = std::make_unique<ScratchStore>();
  if (!store->create(Foundation::toUtf8(target_))) return false;
  spill_ = std::move(store);
  memoryRecords_ = inMemory;  // they stay where they are: the write partitions them from memory
  spillBuffer_.reserve(kSpillBufferSize);
  return true;
}

bool QvScanBuilder::flushSpill() {
  if (!spillBuffer_.empty() &&
      !spill_->transfer(spillBuffer_.data(), spillBuffer_.size(), spilledRecords_ * stride_, true))
    return false;
  spilledRecords_ += spillBuffer_.size() / stride_;
  spillBuffer_.clear();
  return true;
}

uint8_t* QvScanBuilder::appendRecord() {
  if (spill_ != nullptr) {
    if (spillBuffer_.size() + stride_ > kSpillBufferSize && !flushSpill()) return nullptr;
    spillBuffer_.resize(spillBuffer_.size() + stride_);
    return spillBuffer_.data() + spillBuffer_.size() - stride_;
  }
  if ((count_ & ((uint64_t(1) << kBlockShift) - 1)) == 0) reserveBlocks(count_ + 1);
  return blockRecord(count_);
}

bool QvScanBuilder::addPoint(const double xyz[3], const uint8_t rgba[4], float intensity, uint16_t normal,
                             uint16_t segment, uint8_t classification, double timestamp) {
  if (failed_ || finished_) return false;
  if (count_ == UINT32_MAX) {  // the sort entries index points with 32 bits
    failed_ = true;
    return false;
  }
  if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) return false;
  freeze();
  try {
    if (count_ >= spillThreshold_ && spill_ == nullptr && !startSpill(count_)) {
      failed_ = true;
      return false;
    }
    uint8_t* r = appendRecord();
    if (r == nullptr) {
      failed_ = true;
      return false;
    }
    std::memcpy(r, xyz, 24);
    if (attributes_.rgb) {
      std::memcpy(r + offRgba_, rgba, 4);
      allOpaque_ = allOpaque_ && rgba[3] == 255;
    }
    if (attributes_.intensity) {
      std::memcpy(r + offIntensity_, &intensity, 4);
      if (std::isfinite(intensity)) {
        if (!anyIntensity_ || intensity < intensityMin_) intensityMin_ = intensity;
        if (!anyIntensity_ || intensity > intensityMax_) intensityMax_ = intensity;
        anyIntensity_ = true;
      }
    }
    if (attributes_.timestamps) std::memcpy(r + offTimestamp_, &timestamp, 8);
    if (attributes_.normals) std::memcpy(r + offNormal_, &normal, 2);
    if (attributes_.segments) std::memcpy(r + offSegment_, &segment, 2);
    if (attributes_.classification) {
      r[offClass_] = classification;
      classes_.set(classification);
    }
  } catch (...) {
    failed_ = true;
    return false;
  }
  box_.updateBounds({xyz[0], xyz[1], xyz[2]});
  ++count_;
  return true;
}

bool QvScanBuilder::addPoints(const BasicOctreeImportPoint* first, size_t stride, size_t count,
                              ptrdiff_t timestampOffset) {
  if (failed_ || finished_) return false;
  if (count == 0) return true;
  freeze();
  const uint8_t* base = reinterpret_cast<const uint8_t*>(first);
  auto at = [&](size_t i) { return reinterpret_cast<const BasicOctreeImportPoint*>(base + i * stride); };
  auto finite = [](const BasicOctreeImportPoint* p) {
    return std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z);
  };
  try {
    // First the kept points of each piece and their facts, then the records.
    const size_t pieces = (count + kPiece - 1) / kPiece;
    std::vector<Stats> stats(pieces);
    std::vector<uint64_t> keptBefore(pieces + 1, 0);
    tbb::parallel_for(size_t(0), pieces, [&](size_t t) {
      Stats& s = stats[t];
      uint64_t kept = 0;
      for (size_t i = t * kPiece; i < std::min<size_t>(count, (t + 1) * kPiece); ++i) {
        const BasicOctreeImportPoint* p = at(i);
        if (!finite(p)) continue;
        ++kept;
        s.box.updateBounds({p->x, p->y, p->z});
        if (attributes_.rgb) s.allOpaque = s.allOpaque && p->rgba[3] == 255;
        if (attributes_.intensity && std::isfinite(p->intensity)) {
          if (!s.anyIntensity || p->intensity < s.intensityMin) s.intensityMin = p->intensity;
          if (!s.anyIntensity || p->intensity > s.intensityMax) s.intensityMax = p->intensity;
          s.anyIntensity = true;
        }
        if (attributes_.classification) s.classes.set(p->classification);
      }
      keptBefore[t + 1] = kept;
    });
    for (size_t t = 0; t < pieces; ++t) keptBefore[t + 1] += keptBefore[t];
    const uint64_t kept = keptBefore[pieces];
    if (kept > UINT32_MAX - count_) {  // the sort entries index points with 32 bits
      failed_ = true;
      return false;
    }
    // Encodes the kept points [lo, hi) of this call, the j-th to dest(j).
    auto encode = [&](uint64_t lo, uint64_t hi, auto dest) {
      const size_t firstPiece =
          static_cast<size_t>(std::upper_bound(keptBefore.begin(), keptBefore.end(), lo) - keptBefore.begin()) - 1;
      tbb::parallel_for(firstPiece, pieces, [&](size_t t) {
        uint64_t j = keptBefore[t];
        if (j >= hi || keptBefore[t + 1] <= lo) return;
        for (size_t i = t * kPiece; i < std::min<size_t>(count, (t + 1) * kPiece) && j < hi; ++i) {
          const BasicOctreeImportPoint* p = at(i);
          if (!finite(p)) continue;
          if (j >= lo) {
            uint8_t* r = dest(j);
            const double xyz[3] = {p->x, p->y, p->z};
            std::memcpy(r, xyz, 24);
            if (attributes_.rgb) std::memcpy(r + offRgba_, p->rgba, 4);
            if (attributes_.intensity) std::memcpy(r + offIntensity_, &p->intensity, 4);
            if (attributes_.timestamps) {
              double ts = 0.0;
              if (timestampOffset >= 0) std::memcpy(&ts, reinterpret_cast<const uint8_t*>(p) + timestampOffset, 8);
              std::memcpy(r + offTimestamp_, &ts, 8);
            }
            if (attributes_.normals) std::memcpy(r + offNormal_, &p->normal, 2);
            if (attributes_.segments) std::memcpy(r + offSegment_, &p->segment, 2);
            if (attributes_.classification) r[offClass_] = p->classification;
          }
          ++j;
        }
      });
    };
    uint64_t done = 0;
    if (spill_ == nullptr && count_ < spillThreshold_) {
      done = std::min<uint64_t>(kept, spillThreshold_ - count_);
      reserveBlocks(count_ + done);
      const uint64_t base0 = count_;
      encode(0, done, [&](uint64_t j) { return blockRecord(base0 + j); });
    }
    if (done < kept) {
      const uint64_t keptBeforeSpill = count_ + done;
      if (spill_ == nullptr && !startSpill(keptBeforeSpill)) {
        failed_ = true;
        return false;
      }
      const size_t capacity = std::max<size_t>(1, kSpillBufferSize / stride_);
      while (done < kept) {
        if (spillBuffer_.size() / stride_ >= capacity && !flushSpill()) {
          failed_ = true;
          return false;
        }
        const size_t buffered = spillBuffer_.size() / stride_;
        const uint64_t take = std::min<uint64_t>(kept - done, capacity - buffered);
        spillBuffer_.resize((buffered + take) * stride_);
        uint8_t* into = spillBuffer_.data() + buffered * stride_;
        const uint64_t from = done;
        encode(done, done + take, [&](uint64_t j) { return into + (j - from) * stride_; });
        done += take;
      }
    }
    for (const Stats& s : stats) merge(s);
    count_ += kept;
  } catch (...) {
    failed_ = true;
    return false;
  }
  return true;
}

bool QvScanBuilder::write(const Settings& settings, void (*progress)(const Data::QvIOStatus&)) {
  if (failed_ || finished_) return false;
  finished_ = true;  // one write per builder: the points are released after it
  freeze();
  try {
    if (spill_ != nullptr && !flushSpill()) {
      failed_ = true;
      return false;
    }
    // The writer outlives the build, whose tasks may still be writing to it
    // when the build stops early.
    QvsWriter writer;
    Impl impl(*this, layoutFor(attributes_));
    impl.quantum = settings.quantum;
    if (!std::isfinite(impl.quantum) || !(impl.quantum > 0.0)) return false;

    if (!writer.open(target_)) return false;
    OctreeFileHeader& h = writer.header();
    h.initializeCurrent();
    h.setPositionQuantum(impl.quantum);
    h.setLidar(settings.lidar ? 1 : 0);
    h.setScanUuid(settings.scanId);
    h.setIdentifier(settings.scanId.toLegacyString());
    h.setNodeName(settings.nodeName);
    h.setTranslation(settings.translation);
    h.setRotation(settings.rotation);
    h.setProvider(settings.provider);
    h.setStructured(settings.structured ? 1 : 0);
    h.setRangeImageWidth(settings.rangeImageWidth);
    h.setRangeImageHeight(settings.rangeImageHeight);
    for (size_t i = 0; i < 4; ++i) h.setAngle(i, settings.angles[i]);

    // Column encodings; the intensity's is settled once every intensity has
    // been seen (below).
    uint32_t bits = 0;
    if (attributes_.rgb) bits |= Engine::QVS_ATTR_RGB | (allOpaque_ ? 0u : uint32_t(Engine::QVS_ATTR_COLOUR_ALPHA));
    if (attributes_.normals) bits |= Engine::QVS_ATTR_NORMALS;
    if (attributes_.timestamps) bits |= Engine::QVS_ATTR_TIMESTAMPS;
    if (attributes_.segments) bits |= Engine::QVS_ATTR_SEGMENTS;
    if (attributes_.classification) bits |= Engine::QVS_ATTR_CLASSIFICATION;
    bool checkIntensity = false;
    if (attributes_.intensity) {
      bits |= Engine::QVS_ATTR_INTENSITY;
      float lo = intensityMin_, hi = intensityMax_;
      bool anyRange = anyIntensity_;
      if (std::isfinite(settings.intensityMin) && std::isfinite(settings.intensityMax) &&
          settings.intensityMin <= settings.intensityMax &&
          (!anyIntensity_ || (settings.intensityMin <= intensityMin_ && intensityMax_ <= settings.intensityMax))) {
        lo = settings.intensityMin;
        hi = settings.intensityMax;
        anyRange = true;
      }
      impl.intensityMin = lo;
      impl.intensityRange = static_cast<double>(hi) - static_cast<double>(lo);
      // u16 only when every value comes back exactly.
      checkIntensity = anyRange && std::isfinite(impl.intensityRange);
      if (anyRange) {
        h.setIntensityMin(lo);
        h.setIntensityMax(hi);
      }
    }
    auto settleBits = [&](bool exact) {
      impl.intensity16 = checkIntensity && exact;
      if (attributes_.intensity && !impl.intensity16) bits |= Engine::QVS_ATTR_INTENSITY_FLOAT;
      impl.bits = bits;
      h.setAttributeBits(bits);
    };
    if (attributes_.segments) {
      h.setSegmentInfo(1);
      h.setSegmentCount(settings.segmentCount);
    }
    if (attributes_.classification)
      for (unsigned c = 0; c < 256; ++c)
        if (classes_.test(c)) h.setClass(static_cast<uint8_t>(c), true);

    Data::QvIOStatus status;
    status.addItem(Foundation::QvString(settings.nodeName), 0);
    status.setIOState(Data::QvIOStatus::STATE_RUNNING);
    auto report = [&](uint8_t percent) {
      status.setProgress(0, percent);
      status.setTotalProgress(percent);
      if (percent >= 100) status.setIOState(Data::QvIOStatus::STATE_FINISHED);
      if (progress != nullptr) progress(status);
      if (settings.onProgress) settings.onProgress(percent);
    };
    uint8_t reported = 0;
    impl.advanced = [&](uint64_t done) {
      const uint8_t percent = static_cast<uint8_t>(std::min<uint64_t>(99, done * 100 / std::max<uint64_t>(1, count_)));
      if (percent != reported) report(reported = percent);
    };
    impl.cancelled = [&] { return settings.cancel != nullptr && settings.cancel->load(std::memory_order_relaxed); };
    impl.writer = &writer;
    report(0);

    if (sourceOrder_ != nullptr) sourceOrder_->assign(count_, 0);
    if (count_ == 0) settleBits(true);
    if (count_ > 0) {
      impl.rootMin = box_.min;
      const QvVector3T<double> extent = box_.max - box_.min;
      const double widest = std::max({extent.x, extent.y, extent.z}) / impl.quantum;
      if (!(widest < 9.0e15)) return false;  // beyond 2^53 grid steps
      const uint64_t maxStep = static_cast<uint64_t>(std::llround(widest));
      impl.rootExponent = static_cast<unsigned>(std::bit_width(maxStep));
      if (impl.rootExponent > 53) return false;
      impl.keyDepth = std::min(impl.rootExponent, kKeyDepth);
      impl.keyShift = impl.rootExponent - impl.keyDepth;
      const uint64_t origin[3] = {0, 0, 0};

      if (spill_ == nullptr) {
        // In memory: one batch of every point.
        for (const Block& b : blocks_) impl.recordBlocks.push_back(b.get());
        impl.recordStride = stride_;
        const bool exact = !checkIntensity || tbb::parallel_reduce(
                                                  tbb::blocked_range<uint64_t>(0, count_, 1 << 16), true,
                                                  [&](const tbb::blocked_range<uint64_t>& r, bool ok) {
                                                    for (uint64_t i = r.begin(); ok && i != r.end(); ++i)
                                                      ok = impl.intensityExact(impl.record(i));
                                                    return ok;
                                                  },
                                                  [](bool a, bool b) { return a && b; });
        settleBits(exact);
        if (impl.cancelled()) return false;
        if (!impl.buildBatch(count_, {Unit{0, count_, 0, {0, 0, 0}}})) return false;
      } else {
        // Out of core, from the spill file through a second scratch file.
        bucket_ = std::make_unique<ScratchStore>();
        if (!bucket_->create(Foundation::toUtf8(target_))) return false;
        impl.bucket = bucket_.get();
        impl.workingSet = std::clamp<uint64_t>(spillThreshold_ / 2, kMinWorkingSet, uint64_t(1) << 30);
        impl.roundPoints = impl.workingSet / 2;
        impl.carryIndex = sourceOrder_ != nullptr;
        impl.wideStride = stride_ + (impl.carryIndex ? 4 : 0);
        impl.roundIn.reset(allocateHuge(static_cast<size_t>(impl.roundPoints * impl.wideStride)));
        impl.roundOut.reset(allocateHuge(static_cast<size_t>(impl.roundPoints * impl.wideStride)));
        impl.roundCells.resize(static_cast<size_t>(impl.roundPoints));
        const unsigned levels = std::min(kPartitionLevels, impl.keyDepth);
        std::vector<uint64_t> cells;
        bool exact = true;
        std::vector<Extent> all;
        if (memoryRecords_ > 0) all.push_back({0, memoryRecords_, true});
        if (count_ > memoryRecords_) all.push_back({0, count_ - memoryRecords_, false});
        if (!impl.countCells(*spill_, stride_, all, 0, levels, cells, checkIntensity, exact)) return false;
        settleBits(exact);
        if (!impl.partition(*spill_, stride_, false, all, 0, origin, &cells)) return false;
      }
      if (!impl.finishWriting()) return false;
    }
    impl.advanced(count_);
    if (impl.cancelled()) return false;
    h.setBoundingBox(impl.decodedBox);
    if (!writer.commit(settings.coordinateSystem)) return false;
    releaseStorage();
    // The file is in place: a last report that fails does not undo it.
    try {
      report(100);
    } catch (...) {
    }
    return true;
  } catch (const std::bad_alloc&) {
    failed_ = true;
    outOfMemory_ = true;
    return false;
  } catch (...) {
    failed_ = true;
    return false;
  }
}

}  // namespace Korveth::Nexmora::ImportExport
