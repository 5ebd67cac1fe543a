#pragma once
// Range-image segmentation: the per-pixel label image of a structured scan
// becomes segment records (centroid, boxes, covariance, normal) and small
// planar patches, found by a binary partition of each segment along its
// principal axis, and both are written as the segment bounds file and the
// segment file.
//
// Segment bounds file (little-endian, no header): one 80-byte record per
// segment, in segment order:
//   0   24  image bounds as a LegacyBox2f (f32 min column, min row, max column,
//           max row, 8 zero bytes)
//   24  48  3-D bounds: f64 minimum x, y, z, maximum x, y, z
//   72  8   zero
//
// Segment file (little-endian):
//   0          8        u64 first segment id (0)
//   8          8        u64 segment count N
//   16         160 N    segment records
//   16 + 160N  8        u64 patch count P
//   24 + 160N  ...      P patch records, segment 0's first; within a segment
//                       depth first, left before right
// Segment record (160 bytes): f64 centroid x, y, z; f64 3-D bounds (min x, y,
// z, max x, y, z); f64 image bounds (min column, row, max column, row); 24
// reserved zero bytes; f32 covariance xx, xy, xz, yy, yz, zz; u32 first patch;
// u32 last patch (first - 1, mod 2^32, for a segment without patches).
// Patch record (56 + 4k bytes): f64 centroid x, y, z; f32 covariance (as
// above); u32 segment index; u32 pixel count k; k u32 pixel indexes
// (row x columns + column). Normals are not written.
//
// Both files are written beside their target and renamed over it; a writer
// reports false when any byte could not be written or put in place, and the
// previous file then stays.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/GePlane.h"
#include "platform/data/SegmentRecords.h"
#include "structured/StructuredScanCache.h"

namespace Korveth::Nexmora::Engine {

// The unit normal of a covariance: the eigenvector of its smallest eigenvalue,
// turned to face away from `reference` (negated when their dot product is
// positive), so that a wall seen from the scanner faces the scanner.
std::array<double, 3> normalFromCovariance(const std::array<double, 3>& reference,
                                           const std::array<float, 6>& covariance);

// One node of a segment's partition tree: the plane that splits it and an
// inclusive range of positions in the segment's pixel list.
struct PatchTreeNode {
  ZuGePlane plane;
  std::unique_ptr<PatchTreeNode> left;
  std::unique_ptr<PatchTreeNode> right;
  uint64_t first = 0;
  uint64_t last = 0;

  PatchTreeNode(uint64_t f, uint64_t l) : first(f), last(l) {}
  // Frees the subtree without recursion, whatever its depth, and without
  // allocating.
  ~PatchTreeNode();
};

// The state of one segment's partition.
struct SegmentPatchBuilder {
  std::unique_ptr<PatchTreeNode> root;
  const Data::RangeCellGrid* grid = nullptr;
  Data::Segment* segment = nullptr;
  std::vector<Data::Patch> patches;
  double planarityLimit = 0.0001;
  uint64_t leafSizeLimit = 5000;
  uint64_t splitSizeLimit = 200;
  uint32_t segmentIndex = 0;
  // The points of the segment's pixels, in the pixel list's order, when kept.
  std::vector<std::array<double, 3>> points;
};

// Segments of at most this many pixels keep their points during the partition.
inline constexpr size_t kCachedPointLimit = size_t(1) << 22;

// Builds the patches of the builder's segment (its pixel list reordered in
// place), depth first and left before right. Every range of a single position
// becomes a one-pixel patch; a split whose partition would leave one side
// empty is made at the middle instead, so every split shrinks both sides.
void subdividePatch(SegmentPatchBuilder& builder, PatchTreeNode& root);

class ScanSegmenter {
 public:
  ScanSegmenter(std::unique_ptr<Data::RangeCellGrid>* grid, uint64_t columns, uint64_t rows);
  virtual ~ScanSegmenter();
  ScanSegmenter(const ScanSegmenter&) = delete;
  ScanSegmenter& operator=(const ScanSegmenter&) = delete;

  virtual bool writeSegmentBoundsFile(std::wstring path);
  virtual bool writeSegmentFile(std::wstring path);
  virtual void writeSegmentExtras(std::wstring) {}
  virtual void writeSegmentHistory(std::wstring) {}
  // Statistics and patches of the first `count` segments (in parallel, one
  // segment per iteration; the result does not depend on the thread count),
  // then the patch numbering. Returns the total patch count. Memory that runs
  // out on any thread throws std::bad_alloc here, on the caller's thread.
  virtual int32_t fitSegmentPlanes(int32_t count);

  uint64_t getColumns() const noexcept { return columns_; }
  uint64_t getRows() const noexcept { return rows_; }
  uint64_t getSegmentCount() const noexcept { return segmentCount_; }
  uint64_t getPatchCount() const noexcept { return patchCount_; }
  const std::vector<Data::Segment>& getSegments() const noexcept { return segments_; }
  const std::vector<std::vector<Data::Patch>>& getPatchLists() const noexcept { return patchLists_; }

  // The segment bounds file and the segment file as bytes.
  std::vector<uint8_t> segmentBoundsBytes() const;
  std::vector<uint8_t> segmentFileBytes() const;

 protected:
  std::unique_ptr<Data::RangeCellGrid>* grid_;
  uint64_t columns_;
  uint64_t rows_;
  uint64_t segmentCount_ = 0;
  uint64_t firstSegment_ = 0;
  uint64_t patchCount_ = 0;
  std::vector<Data::Segment> segments_;
  std::vector<std::vector<Data::Patch>> patchLists_;
};

class QvCustomizedSegmentation : public ScanSegmenter {
 public:
  using ScanSegmenter::ScanSegmenter;
  ~QvCustomizedSegmentation() override;

  // One label per pixel, row by row (65535: no segment). Cells without a range
  // get 65535 in the grid and join no segment. False, building nothing, when
  // the labels are empty, not rows x columns, or the image holds 2^31 pixels
  // or more. Memory that runs out throws std::bad_alloc, as fitSegmentPlanes.
  bool assignSegmentLabels(std::vector<uint16_t> labels, uint64_t unused);

  const std::vector<uint16_t>& getLabels() const noexcept { return labels_; }

 private:
  std::vector<uint16_t> labels_;
};

// The u16 label at bytes 6-7 of a grid cell.
inline constexpr size_t kGridLabelOffset = 6;
uint16_t gridLabel(const Data::RangeCellGrid& grid, uint64_t column, uint64_t row);

}  // namespace Korveth::Nexmora::Engine
