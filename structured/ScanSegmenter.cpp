#include "structured/ScanSegmenter.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/common/LegacyBox2f.h"
#include "platform/common/QvByteOrder.h"
#include "platform/common/QvEigenSolverSymmetric3x3.h"
#include "platform/filesystem/QvReplacingFile.h"

namespace Korveth::Nexmora::Engine {

using Data::Patch;
using Data::RangeCellGrid;
using Data::Segment;
using Foundation::QvEigenSolverSymmetric3x3;

namespace {

// The point of pixel number p of the grid.
inline std::array<double, 3> pointOf(const RangeCellGrid& grid, uint64_t p) {
  return Data::cellToPoint(grid, p % grid.columns, p / grid.columns);
}

// Sums of coordinates and their products over a set of points.
struct Moments {
  double sx = 0, sy = 0, sz = 0;
  double sxx = 0, syy = 0, szz = 0, sxy = 0, sxz = 0, syz = 0;
  void add(const std::array<double, 3>& q) {
    sx += q[0];
    sy += q[1];
    sz += q[2];
    sxx += q[0] * q[0];
    syy += q[1] * q[1];
    szz += q[2] * q[2];
    sxy += q[0] * q[1];
    sxz += q[0] * q[2];
    syz += q[1] * q[2];
  }
  // Centroid and covariance (xx, xy, xz, yy, yz, zz) of m points.
  void finish(double m, std::array<double, 3>& centroid, std::array<float, 6>& covariance) const {
    centroid = {sx / m, sy / m, sz / m};
    covariance = {float(sxx / m - centroid[0] * centroid[0]), float(sxy / m - centroid[0] * centroid[1]),
                  float(sxz / m - centroid[0] * centroid[2]), float(syy / m - centroid[1] * centroid[1]),
                  float(syz / m - centroid[1] * centroid[2]), float(szz / m - centroid[2] * centroid[2])};
  }
};

QvEigenSolverSymmetric3x3 solverOf(const std::array<float, 6>& c) {
  return QvEigenSolverSymmetric3x3(double(c[0]), double(c[1]), double(c[2]), double(c[3]), double(c[4]), double(c[5]));
}

void computeSegmentStatistics(const RangeCellGrid& grid, Segment& segment) {
  // Accumulated in locals and stored once: the records of segments that other
  // threads work on may share cache lines with this one.
  Moments moments;
  Foundation::QvBox bounds = segment.bounds;
  Foundation::QvBox2D imageBounds = segment.imageBounds;
  for (uint64_t p : segment.pixels) {
    const std::array<double, 3> q = pointOf(grid, p);
    bounds.updateBounds({q[0], q[1], q[2]});
    imageBounds.updateBounds({double(p % grid.columns), double(p / grid.columns)});
    moments.add(q);
  }
  segment.bounds = bounds;
  segment.imageBounds = imageBounds;
  moments.finish(double(segment.pixels.size()), segment.centroid, segment.covariance);
  segment.normal = normalFromCovariance(segment.centroid, segment.covariance);
}

// The point at a position of the builder's segment: from the builder's copy
// when it keeps one, else from the grid (the same value either way).
inline std::array<double, 3> builderPoint(const SegmentPatchBuilder& builder, uint64_t at) {
  if (!builder.points.empty()) return builder.points[size_t(at)];
  return pointOf(*builder.grid, builder.segment->pixels[size_t(at)]);
}

struct PatchFit {
  double planarity = 0;
  double spread = 0;
  std::array<double, 3> normal{};
  std::array<double, 3> centroid{};
  std::array<float, 6> covariance{};
};

PatchFit fitPatch(const SegmentPatchBuilder& builder, PatchTreeNode& node) {
  Moments moments;
  for (uint64_t at = node.first; at <= node.last; ++at) moments.add(builderPoint(builder, at));
  PatchFit fit;
  moments.finish(double(node.last - node.first + 1), fit.centroid, fit.covariance);
  const QvEigenSolverSymmetric3x3 solver = solverOf(fit.covariance);
  const std::array<double, 3>& e = solver.getEigenvalues();
  fit.planarity = e[0] < 0.000001 ? 0.0 : e[0] / (e[0] + e[1] + e[2]);
  fit.spread = e[2];
  const auto& axis = solver.getEigenvector(2);
  node.plane =
      ZuGePlane(ZuGePoint3d(fit.centroid[0], fit.centroid[1], fit.centroid[2]), ZuGeVector3d(axis.x, axis.y, axis.z));
  const auto& n = solver.getEigenvector(0);
  fit.normal = {n.x, n.y, n.z};
  return fit;
}

double signedDistance(const SegmentPatchBuilder& builder, const PatchTreeNode& node, uint64_t at) {
  const std::array<double, 3> q = builderPoint(builder, at);
  return node.plane.signedDistanceTo(ZuGePoint3d(q[0], q[1], q[2]));
}

// Hoare partition of the node's positions by the side of its plane: points on
// the positive side end up in first ... result.
uint64_t partitionPatch(SegmentPatchBuilder& builder, const PatchTreeNode& node) {
  std::vector<uint64_t>& pixels = builder.segment->pixels;
  // i and j start one outside the range; unsigned wrap-around makes first - 1
  // step back to first on the first increment.
  uint64_t i = node.first - 1;
  uint64_t j = node.last + 1;
  for (;;) {
    ++i;
    while (signedDistance(builder, node, i) > 0 && i != node.last) ++i;
    --j;
    while (signedDistance(builder, node, j) <= 0 && j != node.first) --j;
    if (i >= j) return j;
    std::swap(pixels[i], pixels[j]);
    if (!builder.points.empty()) std::swap(builder.points[size_t(i)], builder.points[size_t(j)]);
  }
}

}  // namespace

std::array<double, 3> normalFromCovariance(const std::array<double, 3>& reference,
                                           const std::array<float, 6>& covariance) {
  const QvEigenSolverSymmetric3x3 solver = solverOf(covariance);
  const auto& v = solver.getEigenvector(0);
  std::array<double, 3> normal{v.x, v.y, v.z};
  if (normal[0] * reference[0] + normal[1] * reference[1] + normal[2] * reference[2] > 0)
    for (double& c : normal) c = -c;
  return normal;
}

PatchTreeNode::~PatchTreeNode() {
  // Rotations turn the subtree into a chain along `right`, and each node is
  // freed once it has no left child (so its own destructor has nothing to
  // do): no recursion, and no allocation, which a destructor that runs while
  // an allocation failure unwinds must not make.
  const auto release = [](std::unique_ptr<PatchTreeNode> node) noexcept {
    while (node) {
      if (node->left) {
        std::unique_ptr<PatchTreeNode> top = std::move(node->left);
        node->left = std::move(top->right);
        top->right = std::move(node);
        node = std::move(top);
      } else {
        std::unique_ptr<PatchTreeNode> next = std::move(node->right);
        node.reset();
        node = std::move(next);
      }
    }
  };
  release(std::move(left));
  release(std::move(right));
}

void subdividePatch(SegmentPatchBuilder& builder, PatchTreeNode& root) {
  // An explicit stack in place of recursion; the right child is pushed first so
  // that the left one is finished first, as a recursion would.
  std::vector<PatchTreeNode*> stack{&root};
  const std::vector<uint64_t>& pixels = builder.segment->pixels;
  while (!stack.empty()) {
    PatchTreeNode& node = *stack.back();
    stack.pop_back();
    const PatchFit fit = fitPatch(builder, node);
    const uint64_t n = node.last - node.first + 1;
    const bool leaf =
        (fit.planarity < builder.planarityLimit && fit.spread < builder.planarityLimit && n < builder.leafSizeLimit) ||
        n < builder.splitSizeLimit;
    if (leaf) {
      Patch patch;
      patch.segment = builder.segmentIndex;
      patch.pixels.reserve(size_t(n));
      for (uint64_t at = node.first; at <= node.last; ++at) patch.pixels.push_back(uint32_t(pixels[at]));
      patch.centroid = fit.centroid;
      patch.normal = fit.normal;
      patch.covariance = fit.covariance;
      builder.patches.push_back(std::move(patch));
      continue;
    }
    uint64_t mid = partitionPatch(builder, node);
    const bool positiveSideEmpty = mid == node.first && signedDistance(builder, node, node.first) <= 0;
    if (mid >= node.last || positiveSideEmpty) mid = node.first + (n - 1) / 2;
    node.left = std::make_unique<PatchTreeNode>(node.first, mid);
    node.right = std::make_unique<PatchTreeNode>(mid + 1, node.last);
    stack.push_back(node.right.get());
    stack.push_back(node.left.get());
  }
}

uint16_t gridLabel(const RangeCellGrid& grid, uint64_t column, uint64_t row) {
  return Foundation::loadLittleEndian<uint16_t>(grid.cell(column, row) + kGridLabelOffset);
}

// ---------------------------------------------------------------------------

ScanSegmenter::ScanSegmenter(std::unique_ptr<RangeCellGrid>* grid, uint64_t columns, uint64_t rows)
    : grid_(grid), columns_(columns), rows_(rows) {}
ScanSegmenter::~ScanSegmenter() = default;
QvCustomizedSegmentation::~QvCustomizedSegmentation() = default;

int32_t ScanSegmenter::fitSegmentPlanes(int32_t count) {
  const size_t segmentTotal = size_t(std::max<int32_t>(count, 0));
  patchLists_.resize(segmentTotal);
  const RangeCellGrid* grid = (grid_ != nullptr) ? grid_->get() : nullptr;
  const size_t fitted = grid != nullptr ? std::min(segmentTotal, segments_.size()) : 0;
  // Segments differ widely in size, so they are handed out one at a time; each
  // iteration writes only its own segment and patch list, so the outcome is
  // the same for any thread count and order. An exception of any iteration
  // (an allocation that fails) reaches the caller once the others stop.
  const auto fitOne = [&](size_t i) {
    Segment& segment = segments_[i];
    if (segment.pixels.empty()) return;
    computeSegmentStatistics(*grid, segment);
    SegmentPatchBuilder builder;
    builder.grid = grid;
    builder.segment = &segment;
    builder.segmentIndex = uint32_t(i);
    builder.root = std::make_unique<PatchTreeNode>(0, segment.pixels.size() - 1);
    // Segments up to a bound keep their points beside the pixel list for the
    // partition's passes; larger ones recompute them from the grid.
    if (segment.pixels.size() <= kCachedPointLimit) {
      builder.points.resize(segment.pixels.size());
      for (size_t k = 0; k < segment.pixels.size(); ++k) builder.points[k] = pointOf(*grid, segment.pixels[k]);
    }
    subdividePatch(builder, *builder.root);
    patchLists_[i] = std::move(builder.patches);
    std::vector<uint64_t>().swap(segment.pixels);
  };
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, fitted, 1),
      [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) fitOne(i);
      },
      tbb::simple_partitioner());
  uint32_t total = 0;
  for (size_t i = 0; i < segments_.size(); ++i) {
    segments_[i].firstPatch = total;
    if (i < patchLists_.size()) total += uint32_t(patchLists_[i].size());
    segments_[i].lastPatch = total - 1u;
  }
  patchCount_ = total;
  return int32_t(total);
}

bool QvCustomizedSegmentation::assignSegmentLabels(std::vector<uint16_t> labels, uint64_t) {
  if (labels.empty() || grid_ == nullptr || !*grid_) return false;
  const RangeCellGrid& grid = **grid_;
  const uint64_t n = grid.rows * grid.columns;
  if (n >= (uint64_t(1) << 31) || labels.size() != n) return false;
  labels_ = std::move(labels);
  uint16_t largest = 0;
  for (uint16_t label : labels_)
    if (label != 65535 && label > largest) largest = label;
  firstSegment_ = 0;
  segmentCount_ = uint64_t(largest) + 1;
  segments_.clear();
  segments_.resize(size_t(segmentCount_));
  RangeCellGrid& cells = **grid_;
  // The pixel lists are filled in two passes over bands of rows: counts per
  // band and segment, then each band writes its pixels at its own offsets, so
  // every list comes out in pixel order whatever the threads do.
  const int64_t bands = int64_t(std::min<uint64_t>(64, grid.rows));
  const size_t segmentTotal = size_t(segmentCount_);
  std::vector<std::vector<uint64_t>> offsets(size_t(bands), std::vector<uint64_t>(segmentTotal, 0));
  const uint64_t columns = grid.columns;
  const auto bandRows = [&](int64_t b, uint64_t& first, uint64_t& end) {
    first = uint64_t(b) * grid.rows / uint64_t(bands);
    end = uint64_t(b + 1) * grid.rows / uint64_t(bands);
  };
  // Each loop writes only what its index owns: the result does not depend on
  // how the indexes are shared out.
  const auto eachIndex = [](int64_t count, const auto& body) {
    tbb::parallel_for(tbb::blocked_range<int64_t>(0, count), [&](const tbb::blocked_range<int64_t>& range) {
      for (int64_t i = range.begin(); i != range.end(); ++i) body(i);
    });
  };
  eachIndex(bands, [&](int64_t b) {
    uint64_t first = 0, end = 0;
    bandRows(b, first, end);
    std::vector<uint64_t>& counts = offsets[size_t(b)];
    for (uint64_t p = first * columns; p < end * columns; ++p) {
      uint8_t* cell = cells.cell(p % columns, p / columns);
      const float range = Foundation::loadLittleEndian<float>(cell + RangeCellGrid::kRange);
      uint16_t stored = 65535;
      if (range > 0 && labels_[p] < 65535) {
        stored = labels_[p];
        ++counts[stored];
      }
      Foundation::storeLittleEndian(cell + kGridLabelOffset, stored);
    }
  });
  eachIndex(int64_t(segmentTotal), [&](int64_t k) {
    uint64_t total = 0;
    for (auto& band : offsets) {
      const uint64_t count = band[size_t(k)];
      band[size_t(k)] = total;
      total += count;
    }
    segments_[size_t(k)].pixels.resize(size_t(total));
  });
  eachIndex(bands, [&](int64_t b) {
    uint64_t first = 0, end = 0;
    bandRows(b, first, end);
    std::vector<uint64_t>& next = offsets[size_t(b)];
    for (uint64_t p = first * columns; p < end * columns; ++p) {
      const uint16_t label = gridLabel(cells, p % columns, p / columns);
      if (label != 65535) segments_[label].pixels[size_t(next[label]++)] = p;
    }
  });
  fitSegmentPlanes(int32_t(segmentCount_));
  return true;
}

// ---------------------------------------------------------------------------
// Files

namespace {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  template <class T>
  void put(T value) {
    const size_t at = out_.size();
    out_.resize(at + sizeof(T));
    Foundation::storeLittleEndian(out_.data() + at, value);
  }
  void zeros(size_t count) { out_.resize(out_.size() + count, 0); }
  void bytes(const uint8_t* data, size_t count) { out_.insert(out_.end(), data, data + count); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

std::vector<uint8_t> ScanSegmenter::segmentBoundsBytes() const {
  std::vector<uint8_t> out;
  out.reserve(segments_.size() * 80);
  ByteWriter w(out);
  for (const Segment& s : segments_) {
    const auto box = Foundation::LegacyBox2f::fromQvBox(s.imageBounds).bytes();
    w.bytes(box.data(), box.size());
    for (size_t i = 0; i < 3; ++i) w.put<double>(s.bounds.min[i]);
    for (size_t i = 0; i < 3; ++i) w.put<double>(s.bounds.max[i]);
    w.zeros(8);
  }
  return out;
}

std::vector<uint8_t> ScanSegmenter::segmentFileBytes() const {
  uint64_t size = 24 + 160 * uint64_t(segments_.size());
  for (const auto& list : patchLists_)
    for (const Patch& p : list) size += 56 + 4 * uint64_t(p.pixels.size());
  std::vector<uint8_t> out;
  out.reserve(size_t(size));
  ByteWriter w(out);
  w.put<uint64_t>(firstSegment_);
  w.put<uint64_t>(segmentCount_ - firstSegment_);
  for (const Segment& s : segments_) {
    for (double c : s.centroid) w.put<double>(c);
    for (size_t i = 0; i < 3; ++i) w.put<double>(s.bounds.min[i]);
    for (size_t i = 0; i < 3; ++i) w.put<double>(s.bounds.max[i]);
    w.put<double>(s.imageBounds.min.x);
    w.put<double>(s.imageBounds.min.y);
    w.put<double>(s.imageBounds.max.x);
    w.put<double>(s.imageBounds.max.y);
    for (uint64_t r : s.reserved) w.put<uint64_t>(r);
    for (float c : s.covariance) w.put<float>(c);
    w.put<uint32_t>(s.firstPatch);
    w.put<uint32_t>(s.lastPatch);
  }
  w.put<uint64_t>(patchCount_);
  for (const auto& list : patchLists_) {
    for (const Patch& p : list) {
      for (double c : p.centroid) w.put<double>(c);
      for (float c : p.covariance) w.put<float>(c);
      w.put<uint32_t>(p.segment);
      w.put<uint32_t>(uint32_t(p.pixels.size()));
      const size_t at = out.size();
      out.resize(at + 4 * p.pixels.size());
      for (size_t k = 0; k < p.pixels.size(); ++k) Foundation::storeLittleEndian(out.data() + at + 4 * k, p.pixels[k]);
    }
  }
  return out;
}

bool ScanSegmenter::writeSegmentBoundsFile(std::wstring path) {
  if (segmentCount_ == 0) return false;
  const std::vector<uint8_t> bytes = segmentBoundsBytes();
  return Foundation::replaceFileContent(path, bytes.data(), bytes.size());
}

bool ScanSegmenter::writeSegmentFile(std::wstring path) {
  const std::vector<uint8_t> bytes = segmentFileBytes();
  return Foundation::replaceFileContent(path, bytes.data(), bytes.size());
}

}  // namespace Korveth::Nexmora::Engine
