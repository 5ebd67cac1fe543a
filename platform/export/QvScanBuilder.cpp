#include "platform/export/QvScanBuilder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr size_t kSpillBufferSize = size_t(4) << 20;
constexpr unsigned kKeyDepth = 21;           // Morton key: 21 bits per axis
constexpr uint64_t kBatchPoints = 1u << 21;  // points per parallel batch of containers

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
  std::vector<uint8_t> state;  // 0 empty, 1 taken by an earlier level, 2 candidate
};

// Draws the levels of one container (steps in container order, edge 2^k
// steps). Leaves the final point order in w.order; answers the level count.
unsigned drawLevels(uint32_t n, unsigned k, LevelScratch& w, std::array<uint32_t, kQvsMaxLevels>& cumulative) {
  w.order.clear();
  w.remaining.resize(n);
  for (uint32_t i = 0; i < n; ++i) w.remaining[i] = i;
  w.slotOf.resize(n);
  const uint32_t* s = w.steps.data();
  unsigned levels = 0;
  for (unsigned L = 0; L + 1 < kQvsMaxLevels && !w.remaining.empty() && L + 2 <= k; ++L) {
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
      uint64_t d = 0;
      for (unsigned a = 0; a < 3; ++a) {
        const int64_t c = static_cast<int64_t>(s[3 * i + a] >> shift);
        const int64_t dx = 2 * static_cast<int64_t>(s[3 * i + a]) - ((2 * c + 1) << shift);
        d += static_cast<uint64_t>(dx * dx);
      }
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
  std::array<std::vector<uint8_t>, Engine::kQvsColumnCount> columns;
  QvBox box;
};

}  // namespace

struct QvScanBuilder::Impl {
  Impl(const QvScanBuilder& owner, const RecordLayout& l) : self(owner), layout(l) {}

  const QvScanBuilder& self;
  RecordLayout layout;
  double quantum = 0.0;
  QvVector3T<double> rootMin;
  unsigned rootExponent = 0;  // K
  unsigned keyDepth = 0;      // D
  std::vector<KeyedPoint> points;
  std::vector<Leaf> leaves;
  uint32_t bits = 0;
  double intensityMin = 0.0, intensityRange = 0.0;
  bool intensity16 = false;

  // The intensity stored for a record: its own when finite, else the lowest
  // finite intensity of the scan (0 when there is none).
  float intensityOf(const uint8_t* record) const noexcept {
    float v;
    std::memcpy(&v, record + layout.intensity, 4);
    return std::isfinite(v) ? v : static_cast<float>(intensityMin);
  }

  uint64_t stepOf(double v, double min) const noexcept {
    // Rounds halves away from zero, as llround does for these non-negative
    // values (t - trunc(t) is exact below 2^52).
    const double t = (v - min) / quantum;
    const uint64_t r = static_cast<uint64_t>(t);
    return t - static_cast<double>(r) >= 0.5 ? r + 1 : r;
  }
  void steps(uint64_t i, uint64_t out[3]) const noexcept {
    double p[3];
    std::memcpy(p, self.record(i), sizeof p);
    out[0] = stepOf(p[0], rootMin.x);
    out[1] = stepOf(p[1], rootMin.y);
    out[2] = stepOf(p[2], rootMin.z);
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
      if (j + kAhead < n) __builtin_prefetch(self.record(points[leaf.lo + j + kAhead].index));
      const uint8_t* r = self.record(points[leaf.lo + j].index);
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
    d.levelCount = static_cast<uint8_t>(drawLevels(n, leaf.k, w, d.cumulative));
    d.cubeMin = {rootMin.x + static_cast<double>(leaf.minStep[0]) * quantum,
                 rootMin.y + static_cast<double>(leaf.minStep[1]) * quantum,
                 rootMin.z + static_cast<double>(leaf.minStep[2]) * quantum};

    out.box.clear();
    for (size_t c = 0; c < out.columns.size(); ++c)
      out.columns[c].resize(Engine::qvsElementSize(static_cast<QvsColumn>(c), bits) * n);
    uint8_t* pos = out.columns[size_t(QvsColumn::Position)].data();
    uint8_t* colour = out.columns[size_t(QvsColumn::Colour)].data();
    uint8_t* intensity = out.columns[size_t(QvsColumn::Intensity)].data();
    uint8_t* normal = out.columns[size_t(QvsColumn::Normal)].data();
    uint8_t* segment = out.columns[size_t(QvsColumn::Segment)].data();
    uint8_t* classification = out.columns[size_t(QvsColumn::Classification)].data();
    uint8_t* timestamp = out.columns[size_t(QvsColumn::Timestamp)].data();
    const bool alpha = (bits & Engine::QVS_ATTR_COLOUR_ALPHA) != 0;
    if (self.sourceOrder_ != nullptr)
      for (uint32_t j = 0; j < n; ++j) (*self.sourceOrder_)[leaf.lo + j] = points[leaf.lo + w.order[j]].index;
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
    for (size_t c = 0; c < out.columns.size(); ++c)
      d.columns[c] = out.columns[c].empty() ? nullptr : out.columns[c].data();
  }
};

void QvScanBuilder::BlockFree::operator()(uint8_t* p) const noexcept { std::free(p); }

QvScanBuilder::QvScanBuilder(std::wstring targetPath) : target_(std::move(targetPath)) {}

QvScanBuilder::~QvScanBuilder() { releaseStorage(); }

void QvScanBuilder::releaseStorage() noexcept {
  if (spillMap_ != nullptr) ::munmap(const_cast<uint8_t*>(spillMap_), spillMapSize_);
  spillMap_ = nullptr;
  spillMapSize_ = 0;
  if (spillFd_ >= 0) ::close(spillFd_);
  spillFd_ = -1;
  std::vector<uint8_t>().swap(spillBuffer_);
  std::vector<Block>().swap(blocks_);
}

void QvScanBuilder::setAttributes(const Attributes& a) noexcept {
  if (!frozen_) attributes_ = a;
}

size_t QvScanBuilder::recordSize() const noexcept { return layoutFor(attributes_).size; }

const uint8_t* QvScanBuilder::record(uint64_t i) const noexcept {
  if (spillMap_ != nullptr) return spillMap_ + i * stride_;
  return blocks_[static_cast<size_t>(i >> kBlockShift)].get() + (i & ((uint64_t(1) << kBlockShift) - 1)) * stride_;
}

bool QvScanBuilder::spillAll() {
  std::string name;
  spillFd_ = Engine::qvsCreateBeside(Foundation::toUtf8(target_), ".spill", O_RDWR, 0600, name);
  if (spillFd_ >= 0) ::unlink(name.c_str());  // nothing stays behind, whatever happens next
  if (spillFd_ < 0) return false;
  for (uint64_t done = 0; done < count_; done += uint64_t(1) << kBlockShift) {
    const uint64_t records = std::min<uint64_t>(count_ - done, uint64_t(1) << kBlockShift);
    if (!Engine::qvsWriteFully(spillFd_, blocks_[static_cast<size_t>(done >> kBlockShift)].get(), records * stride_))
      return false;
  }
  std::vector<Block>().swap(blocks_);
  spillBuffer_.reserve(kSpillBufferSize);
  return true;
}

bool QvScanBuilder::flushSpill() {
  if (!spillBuffer_.empty() && !Engine::qvsWriteFully(spillFd_, spillBuffer_.data(), spillBuffer_.size())) return false;
  spillBuffer_.clear();
  return true;
}

uint8_t* QvScanBuilder::appendRecord() {
  if (spillFd_ >= 0) {
    if (spillBuffer_.size() + stride_ > kSpillBufferSize && !flushSpill()) return nullptr;
    spillBuffer_.resize(spillBuffer_.size() + stride_);
    return spillBuffer_.data() + spillBuffer_.size() - stride_;
  }
  const uint64_t within = count_ & ((uint64_t(1) << kBlockShift) - 1);
  if (within == 0) {
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t bytes = ((stride_ << kBlockShift) + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, bytes);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint only
    blocks_.emplace_back(static_cast<uint8_t*>(p));
  }
  return blocks_.back().get() + within * stride_;
}

bool QvScanBuilder::mapSpill() {
  if (!flushSpill()) return false;
  spillMapSize_ = static_cast<size_t>(count_ * stride_);
  if (spillMapSize_ == 0) return true;
  void* m = ::mmap(nullptr, spillMapSize_, PROT_READ, MAP_SHARED, spillFd_, 0);
  if (m == MAP_FAILED) {
    spillMapSize_ = 0;
    return false;
  }
  spillMap_ = static_cast<const uint8_t*>(m);
  return true;
}

bool QvScanBuilder::addPoint(const double xyz[3], const uint8_t rgba[4], float intensity, uint16_t normal,
                             uint16_t segment, uint8_t classification, double timestamp) {
  if (failed_ || finished_) return false;
  if (count_ == UINT32_MAX) {  // the sort entries index points with 32 bits
    failed_ = true;
    return false;
  }
  if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) return false;
  if (!frozen_) {
    frozen_ = true;
    stride_ = recordSize();
  }
  try {
    if (count_ == spillThreshold_ && spillFd_ < 0 && !spillAll()) {
      failed_ = true;
      return false;
    }
    uint8_t* r = appendRecord();
    if (r == nullptr) {
      failed_ = true;
      return false;
    }
    const RecordLayout l = layoutFor(attributes_);
    std::memcpy(r, xyz, 24);
    if (attributes_.rgb) {
      std::memcpy(r + l.rgba, rgba, 4);
      allOpaque_ = allOpaque_ && rgba[3] == 255;
    }
    if (attributes_.intensity) {
      std::memcpy(r + l.intensity, &intensity, 4);
      if (std::isfinite(intensity)) {
        if (!anyIntensity_ || intensity < intensityMin_) intensityMin_ = intensity;
        if (!anyIntensity_ || intensity > intensityMax_) intensityMax_ = intensity;
        anyIntensity_ = true;
      }
    }
    if (attributes_.timestamps) std::memcpy(r + l.timestamp, &timestamp, 8);
    if (attributes_.normals) std::memcpy(r + l.normal, &normal, 2);
    if (attributes_.segments) std::memcpy(r + l.segment, &segment, 2);
    if (attributes_.classification) {
      r[l.classification] = classification;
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

bool QvScanBuilder::write(const Settings& settings, void (*progress)(const Data::QvIOStatus&)) {
  if (failed_ || finished_) return false;
  finished_ = true;  // one write per builder: the points are released after it
  try {
    if (spillFd_ >= 0 && !mapSpill()) {
      failed_ = true;
      return false;
    }
    Impl impl(*this, layoutFor(attributes_));
    impl.quantum = settings.quantum;
    if (!std::isfinite(impl.quantum) || !(impl.quantum > 0.0)) return false;

    QvsWriter writer;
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

    // Column encodings.
    uint32_t bits = 0;
    if (attributes_.rgb) bits |= Engine::QVS_ATTR_RGB | (allOpaque_ ? 0u : uint32_t(Engine::QVS_ATTR_COLOUR_ALPHA));
    if (attributes_.normals) bits |= Engine::QVS_ATTR_NORMALS;
    if (attributes_.timestamps) bits |= Engine::QVS_ATTR_TIMESTAMPS;
    if (attributes_.segments) bits |= Engine::QVS_ATTR_SEGMENTS;
    if (attributes_.classification) bits |= Engine::QVS_ATTR_CLASSIFICATION;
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
      impl.intensity16 = anyRange && std::isfinite(impl.intensityRange) &&
                         tbb::parallel_reduce(
                             tbb::blocked_range<uint64_t>(0, count_, 1 << 16), true,
                             [&](const tbb::blocked_range<uint64_t>& r, bool ok) {
                               for (uint64_t i = r.begin(); ok && i != r.end(); ++i) {
                                 const float v = impl.intensityOf(record(i));
                                 ok = decodeIntensity16(encodeIntensity16(v, impl.intensityMin, impl.intensityRange),
                                                        impl.intensityMin, impl.intensityRange) == v;
                               }
                               return ok;
                             },
                             [](bool a, bool b) { return a && b; });
      if (!impl.intensity16) bits |= Engine::QVS_ATTR_INTENSITY_FLOAT;
      if (anyRange) {
        h.setIntensityMin(lo);
        h.setIntensityMax(hi);
      }
    }
    impl.bits = bits;
    h.setAttributeBits(bits);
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
    const auto cancelled = [&] {
      return settings.cancel != nullptr && settings.cancel->load(std::memory_order_relaxed);
    };
    report(0);

    QvBox decodedBox;
    if (sourceOrder_ != nullptr) sourceOrder_->assign(count_, 0);
    if (count_ > 0) {
      impl.rootMin = box_.min;
      const QvVector3T<double> extent = box_.max - box_.min;
      const double widest = std::max({extent.x, extent.y, extent.z}) / impl.quantum;
      if (!(widest < 9.0e15)) return false;  // beyond 2^53 grid steps
      const uint64_t maxStep = static_cast<uint64_t>(std::llround(widest));
      impl.rootExponent = static_cast<unsigned>(std::bit_width(maxStep));
      if (impl.rootExponent > 53) return false;
      impl.keyDepth = std::min(impl.rootExponent, kKeyDepth);
      const unsigned keyShift = impl.rootExponent - impl.keyDepth;

      impl.points.resize(count_);
      tbb::parallel_for(tbb::blocked_range<uint64_t>(0, count_, 1 << 14), [&](const tbb::blocked_range<uint64_t>& r) {
        for (uint64_t i = r.begin(); i != r.end(); ++i) {
          uint64_t s[3];
          impl.steps(i, s);
          impl.points[i] = {mortonKey(s[0] >> keyShift, s[1] >> keyShift, s[2] >> keyShift), static_cast<uint32_t>(i)};
        }
      });
      if (cancelled()) return false;
      tbb::parallel_sort(impl.points.begin(), impl.points.end());
      if (cancelled()) return false;
      const uint64_t origin[3] = {0, 0, 0};
      impl.split(0, count_, 0, origin);

      tbb::enumerable_thread_specific<LevelScratch> scratch;
      std::vector<EncodedContainer> batch;
      uint64_t done = 0;
      uint8_t reported = 0;
      for (size_t first = 0; first < impl.leaves.size();) {
        if (cancelled()) return false;
        size_t last = first;
        uint64_t points = 0;
        while (last < impl.leaves.size() && (last == first || points < kBatchPoints)) {
          points += impl.leaves[last].hi - impl.leaves[last].lo;
          ++last;
        }
        batch.resize(last - first);
        tbb::parallel_for(size_t(first), last,
                          [&](size_t j) { impl.encode(impl.leaves[j], scratch.local(), batch[j - first]); });
        for (EncodedContainer& c : batch) {
          if (!writer.addContainer(c.data)) return false;
          decodedBox.updateBounds(c.box);
        }
        done += points;
        const uint8_t percent = static_cast<uint8_t>(std::min<uint64_t>(99, done * 100 / count_));
        if (percent != reported) report(reported = percent);
        first = last;
      }
    }
    h.setBoundingBox(decodedBox);
    if (!writer.commit(settings.coordinateSystem)) return false;
    releaseStorage();
    report(100);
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
