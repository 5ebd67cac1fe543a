#pragma once
// Clips. A PointClipNode is a set of clip volumes (each a geometry-volume
// filter with the limit box it was made under) over a list of scans: a point
// of one of those scans is inside the node when it lies in one of the
// filters and in that filter's limit box. With the outside flag the node
// clips the points outside, else those inside; it never acts on scans it
// does not list. The PointClipManager keeps the nodes in order and combines
// them by its operation flag (EngineMultiSpatialFilter::OperationFlag).
//
// Volumes are held in the document (world) frame; the node's frame (set by
// the constructor and updateSelectionVolumeByOffset) is the frame its filters
// were given in, so saving always writes the document-frame values.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/CqvpElements.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvUUID.h"
#include "platform/engine/SelectionRecords.h"
#include "platform/filter/GeometryVolumeFilter.h"

namespace Korveth::Nexmora::Engine {

using Data::GeometryVolumeFilter;
using Data::MultiPlaneFilter;
using Foundation::QvCode;
using Foundation::QvSharedPtr;
using Foundation::QvUUID;

class PointCloudProject;
class VoxelTreeRunTime;

struct SpatialFilterEntry {
  QvUUID id;
  QvSharedPtr<GeometryVolumeFilter> filter;
  QvSharedPtr<MultiPlaneFilter> limitBox;
  std::wstring idText;  // the identifier as the document wrote it (empty: id's text)
};

class PointClipNode {
 public:
  PointClipNode() = default;
  // From filters and limit boxes given in the frame `frame` (one limit box per
  // filter, in order; a missing one leaves its filter unbounded), over the
  // scans `scans[0 .. count - 1]`.
  PointClipNode(const std::vector<QvSharedPtr<GeometryVolumeFilter>>& filters,
                const std::vector<QvSharedPtr<MultiPlaneFilter>>& limitBoxes, bool clipOutside,
                VoxelTreeRunTime* const* scans, int count, const QvTransform& frame);
  // From a document record (its volumes are in the document frame).
  explicit PointClipNode(const ClipNode& record);
  virtual ~PointClipNode() = default;
  PointClipNode(const PointClipNode& other);
  PointClipNode& operator=(const PointClipNode& other);

  virtual std::unique_ptr<PointClipNode> clone() const;

  const std::vector<SpatialFilterEntry>& getSpatialFilters() const noexcept { return entries_; }
  // Drops the entry with the identifier; false when there is none.
  bool removeSpatialFilter(const QvUUID& id);
  const std::vector<std::wstring>& getScanIds() const noexcept { return scanIds_; }
  bool getClipOutside() const noexcept { return clipOutside_; }
  const QvTransform& getFrame() const noexcept { return frame_; }
  void updateSelectionVolumeByOffset(const QvTransform& frame) noexcept { frame_ = frame; }

  bool actsOn(const std::wstring& scanId) const noexcept;
  // Whether the document-frame point lies in one of the node's volumes.
  bool inside(const QvVector3T<double>& point) const noexcept;
  // Whether the node clips the point of that scan.
  bool clips(const QvVector3T<double>& point, const std::wstring& scanId) const noexcept {
    return actsOn(scanId) && inside(point) != clipOutside_;
  }

  // Writes the node: its identifier, every filter (live, then kept) with the
  // order of its own box in the written "LimitBoxList" (a filter without a
  // box with an order that names none), its scans and its outside flag.
  void onSave(CqvpClipNode* element) const;

 private:
  std::vector<SpatialFilterEntry> entries_;
  std::vector<std::wstring> scanIds_;
  bool clipOutside_ = false;
  QvTransform frame_;
  std::wstring recordId_;
  // The record's filters without a runtime volume and, one per filter, their
  // limit boxes (empty where a filter has none), written back after the live
  // entries, each filter with the order that names its box there.
  std::vector<KeptElement> keptFilters_;
  std::vector<KeptElement> keptLimitBoxes_;
};

// A list of clip nodes combined by one set operation: a point is clipped by
// the list when the nodes' clips, folded left to right with the operation,
// say so (an empty list clips nothing).
class EngineMultiSpatialFilter {
 public:
  enum OperationFlag : uint32_t { Union = 0, Intersection = 1, Difference = 2, SymmetricDifference = 3 };
  using Nodes = std::vector<std::unique_ptr<PointClipNode>>;

  // The set combination of `a` (the nodes so far) and `b` (the next node);
  // unknown values combine as a union.
  static bool combine(uint32_t flag, bool a, bool b) noexcept {
    switch (flag) {
      case Intersection: return a && b;
      case Difference: return a && !b;
      case SymmetricDifference: return a != b;
      default: return a || b;
    }
  }

  EngineMultiSpatialFilter() = default;
  EngineMultiSpatialFilter(const EngineMultiSpatialFilter& other);
  EngineMultiSpatialFilter& operator=(const EngineMultiSpatialFilter& other);
  EngineMultiSpatialFilter(EngineMultiSpatialFilter&&) noexcept = default;
  EngineMultiSpatialFilter& operator=(EngineMultiSpatialFilter&&) noexcept = default;
  virtual ~EngineMultiSpatialFilter() = default;
  virtual std::unique_ptr<EngineMultiSpatialFilter> clone() const {
    return std::make_unique<EngineMultiSpatialFilter>(*this);
  }

  uint32_t getOperationFlag() const noexcept { return operationFlag_; }
  void setOperationFlag(uint32_t flag) noexcept { operationFlag_ = flag; }
  Nodes::const_iterator iterBegin() const noexcept { return nodes_.begin(); }
  Nodes::const_iterator iterEnd() const noexcept { return nodes_.end(); }
  Nodes& nodes() noexcept { return nodes_; }
  const Nodes& nodes() const noexcept { return nodes_; }
  bool clips(const QvVector3T<double>& point, const std::wstring& scanId) const noexcept;
  // Which nodes act on the scan (1 per acting node, in node order), resolved
  // once for many points of the scan.
  std::vector<uint8_t> nodesActingOn(const std::wstring& scanId) const;
  // As clips(point, scanId), with the scan's nodes as nodesActingOn gave them.
  bool clips(const QvVector3T<double>& point, const std::vector<uint8_t>& acting) const noexcept;

 private:
  Nodes nodes_;
  uint32_t operationFlag_ = Union;
};

class PointClipManager {
 public:
  PointClipManager() = default;
  PointClipManager(const PointClipManager& other);
  PointClipManager& operator=(const PointClipManager& other);

  // Replaces the nodes by those of the record; with `ignore` they are kept
  // aside: never applied, written after the live ones.
  void onLoad(const ClipManagerNode& record, bool ignore = false);
  void addClipNode(const PointClipNode& node);
  void popBackClipNode();
  // Drops every node, the ignored ones too.
  void popAllClipNodes();
  // 100, or 101 when no node has a filter with that identifier.
  QvCode removeSpatialFilterFromClip(const QvUUID& id);
  size_t getClipNodeCount() const noexcept { return live_.nodes().size(); }
  size_t getIgnoredClipNodeCount() const noexcept { return ignored_.size(); }
  const PointClipNode* getClipNode(size_t i) const noexcept {
    return i < live_.nodes().size() ? live_.nodes()[i].get() : nullptr;
  }
  uint32_t getOperationFlag() const noexcept { return live_.getOperationFlag(); }
  void setOperationFlag(uint32_t flag) noexcept { live_.setOperationFlag(flag); }
  // The live nodes with their operation.
  const EngineMultiSpatialFilter& getImpMultiFilter() const noexcept { return live_; }

  // Whether the live nodes clip the document-frame point of the scan.
  bool clips(const QvVector3T<double>& point, const std::wstring& scanId) const noexcept {
    return live_.clips(point, scanId);
  }
  std::vector<uint8_t> nodesActingOn(const std::wstring& scanId) const { return live_.nodesActingOn(scanId); }
  bool clips(const QvVector3T<double>& point, const std::vector<uint8_t>& acting) const noexcept {
    return live_.clips(point, acting);
  }
  bool empty() const noexcept { return live_.nodes().empty(); }

  // Recomputes the clip flags of the project's (or one scan's) points.
  void applyClipNodeListEffect(PointCloudProject* project);
  void applyClipNodeListEffect(VoxelTreeRunTime* scan);
  // Sets a change hook (the selection manager's), run after every change.
  void setChangeHook(std::function<void()> hook) { onChange_ = std::move(hook); }

  // "AllSpatialFilters" (live, then ignored nodes) and "OperationFlag".
  void onSave(CqvpMultiSpatialFilter* element) const;

 private:
  void changed() {
    if (onChange_) onChange_();
  }
  EngineMultiSpatialFilter live_;
  std::vector<std::unique_ptr<PointClipNode>> ignored_;
  std::function<void()> onChange_;
};

}  // namespace Korveth::Nexmora::Engine
