#pragma once
// The engine's records of selections, operation trees, clips, regions and
// point classes, as the project document describes them. They are value
// types: copying one copies everything it holds (selections, subtrees,
// members). Operation trees are copied and destroyed without recursion, so a
// tree as deep as a document may nest is safe on any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/CxmlElement.h"
#include "geometry/GePlane.h"
#include "platform/common/QvBox.h"
#include "platform/common/QvMortonCodeHelper.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"
#include "platform/filter/FilterNodeRecords.h"
#include "platform/filter/SelectionVolumes.h"

namespace Korveth::Nexmora::Engine {

using Data::LassoGeometryVolumeFilterNode;
using Data::MultiPlaneFilterNode;
using Data::PlaneGeometryVolumeFilterNode;
using Data::RectangleGeometryVolumeFilterNode;
using Data::tySphereSelectionVolume;
using Data::tyTriangleSelectionVolume;
using Foundation::QvBox;
using Foundation::QvOctreeStructureVec;
using Foundation::QvTransform;
using Foundation::QvVector3T;

// A document element the engine has no record for (a cylinder selection or
// filter), held as a deep copy where it stood and written back unchanged.
// Copying copies the element; a copy that memory cannot hold is empty.
class KeptElement {
 public:
  KeptElement() = default;
  explicit KeptElement(const CxmlElement& source) : element_(cxmlDeepCopy(source)) {}
  KeptElement(const KeptElement& other) : element_(other.element_ ? cxmlDeepCopy(*other.element_) : nullptr) {}
  KeptElement(KeptElement&&) noexcept = default;
  KeptElement& operator=(const KeptElement& other) {
    if (this != &other) element_.reset(other.element_ ? cxmlDeepCopy(*other.element_) : nullptr);
    return *this;
  }
  KeptElement& operator=(KeptElement&&) noexcept = default;

  bool empty() const noexcept { return element_ == nullptr; }
  const CxmlElement* get() const noexcept { return element_.get(); }
  // Appends a fresh copy to the parent; false when there is nothing to write
  // or memory ran out (the parent then stays as it was).
  bool writeTo(CxmlElement& parent) const {
    if (!element_) return false;
    std::unique_ptr<CxmlElement> copy(cxmlDeepCopy(*element_));
    if (!copy || !parent.addChild(copy.get())) return false;
    copy.release();
    return true;
  }
  // As writeTo, with the copy's attribute `name` set to `value` (appended
  // when the element has no such attribute).
  bool writeTo(CxmlElement& parent, std::wstring_view name, std::wstring_view value) const;

 private:
  std::unique_ptr<CxmlElement> element_;
};

// Keeps a deep copy of the element at the end of the list; false (nothing
// kept) when memory ran out.
inline bool keepUnmodelledElement(std::vector<KeptElement>& list, const CxmlElement& element) {
  KeptElement kept(element);
  if (kept.empty()) return false;
  list.push_back(std::move(kept));
  return true;
}

struct SimpleTreeNode {
  std::wstring fileId;
  bool visible = true;
  QvVector3T<double> position{};
  QvVector3T<double> rotation{};
  QvVector3T<double> scale{1, 1, 1};
};

struct ClipNode {
  std::wstring id;
  bool outside = false;
  std::vector<std::wstring> fileIds;
  uint32_t filterCount = 0;
  std::vector<RectangleGeometryVolumeFilterNode> rectangles;
  std::vector<LassoGeometryVolumeFilterNode> lassos;
  std::vector<PlaneGeometryVolumeFilterNode> planes;
  std::vector<MultiPlaneFilterNode> multiPlanes;
  // One limit box per filter of the list of the same kind, in its order. A
  // box's order is its position in the document's "LimitBoxList"; a negative
  // one stands for no box (the filter's order named none).
  std::vector<MultiPlaneFilterNode> rectangleLimitBoxes;
  std::vector<MultiPlaneFilterNode> lassoLimitBoxes;
  std::vector<MultiPlaneFilterNode> planeLimitBoxes;
  std::vector<MultiPlaneFilterNode> multiPlaneLimitBoxes;
  // Filters without a record ("GeometryVolumeFilter" elements) and, one per
  // filter, their limit boxes ("MultiPlaneFilter" elements; empty where the
  // filter's order named none), in document order, written after the others.
  std::vector<KeptElement> keptFilters;
  std::vector<KeptElement> keptLimitBoxes;
};

struct ClipManagerNode {
  std::vector<ClipNode> clipNodes;
  uint32_t operationFlag = 0;
  bool empty() const noexcept { return clipNodes.empty(); }
};

// The kind codes, as the document's selection index names them.
enum class SelectionKind : int32_t {
  Rectangle = 0,
  Lasso = 1,
  Plane = 3,
  MultiPlane = 4,
  Sphere = 5,
  Multi = 6,
  Octree = 7,
};

class SelectionNode {
 public:
  int32_t selectionType = 0;
  QvBox bounds;
  int32_t layerIndex = 0;
  int32_t selectionSource = 0;
  int32_t selectionId = 0;
  int32_t createdCount = 0;
  std::array<ZuGePlane, 6> limitBoxPlanes;
  std::vector<SimpleTreeNode> trees;
  bool inverted = false;
  bool limitBoxEnabled = false;
  QvTransform globalTransform;
  bool coordinateSystemChanged = false;
  std::wstring coordinateSystem;
  ClipManagerNode clipFilters;
  int32_t selectionOrder = 0;
  int32_t geometryVolumeType = 0;

  SelectionNode() = default;
  SelectionNode(const SelectionNode&) = default;
  SelectionNode(SelectionNode&&) noexcept = default;
  SelectionNode& operator=(const SelectionNode&) = default;
  SelectionNode& operator=(SelectionNode&&) noexcept = default;
  virtual ~SelectionNode() = default;
  virtual SelectionKind kind() const noexcept = 0;
  virtual std::unique_ptr<SelectionNode> clone() const = 0;
};

template <class Derived, SelectionKind K>
class SelectionNodeOf : public SelectionNode {
 public:
  static constexpr SelectionKind kKind = K;
  SelectionKind kind() const noexcept override { return K; }
  std::unique_ptr<SelectionNode> clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

class RectangleSelectionNode : public SelectionNodeOf<RectangleSelectionNode, SelectionKind::Rectangle> {
 public:
  std::array<tyTriangleSelectionVolume, 2> volumes;
};

class LassoSelectionNode : public SelectionNodeOf<LassoSelectionNode, SelectionKind::Lasso> {
 public:
  int32_t volumeCount = 0;
  std::vector<tyTriangleSelectionVolume> volumes;
};

class PlaneSelectionNode : public SelectionNodeOf<PlaneSelectionNode, SelectionKind::Plane> {
 public:
  ZuGePlane plane;
  double distance = 0.0;
};

class MultiPlaneSelectionNode : public SelectionNodeOf<MultiPlaneSelectionNode, SelectionKind::MultiPlane> {
 public:
  std::vector<ZuGePlane> planes;
};

class SphereSelectionNode : public SelectionNodeOf<SphereSelectionNode, SelectionKind::Sphere> {
 public:
  std::vector<tySphereSelectionVolume> spheres;
};

class OctreeSelectionNode : public SelectionNodeOf<OctreeSelectionNode, SelectionKind::Octree> {
 public:
  OctreeSelectionNode() = default;
  OctreeSelectionNode(const OctreeSelectionNode& other) : SelectionNodeOf(other) {
    if (other.octree) octree = std::make_unique<QvOctreeStructureVec>(*other.octree);
  }
  OctreeSelectionNode(OctreeSelectionNode&&) noexcept = default;
  OctreeSelectionNode& operator=(OctreeSelectionNode&&) noexcept = default;
  OctreeSelectionNode& operator=(const OctreeSelectionNode& other) {
    if (this != &other) {
      SelectionNode::operator=(other);
      octree = other.octree ? std::make_unique<QvOctreeStructureVec>(*other.octree) : nullptr;
    }
    return *this;
  }
  std::unique_ptr<QvOctreeStructureVec> octree;
};

// Members nest to any depth: copies and destruction walk the nested
// multi-selections with a work list, never by recursion.
class MultiSelectionNode : public SelectionNodeOf<MultiSelectionNode, SelectionKind::Multi> {
 public:
  MultiSelectionNode() = default;
  MultiSelectionNode(const MultiSelectionNode& other);
  MultiSelectionNode(MultiSelectionNode&&) noexcept = default;
  MultiSelectionNode& operator=(const MultiSelectionNode& other);
  MultiSelectionNode& operator=(MultiSelectionNode&& other) noexcept;
  ~MultiSelectionNode() override;

  int32_t memberCount = 0;
  std::vector<RectangleSelectionNode> rectangles;
  std::vector<LassoSelectionNode> lassos;
  std::vector<PlaneSelectionNode> planes;
  std::vector<MultiPlaneSelectionNode> multiPlanes;
  std::vector<OctreeSelectionNode> octrees;
  std::vector<SphereSelectionNode> spheres;
  std::vector<MultiSelectionNode> multis;
  // Members without a record, in document order, written after the others.
  std::vector<KeptElement> keptMembers;

 private:
  // Everything but the nested multi-selections.
  void copyOwnFields(const MultiSelectionNode& other);
  // Empties `multis` level by level.
  void dismantle() noexcept;
};

// An operation tree node: a leaf (operation -1) holding at most one
// selection, or an inner node combining its two children by `operation`
// (0 union, 1 intersection, 2 left minus right, 3 symmetric difference; any
// other value: union). An empty node (operation -1, no selection) holds
// nothing.
class OperationTreeIntermNode {
 public:
  int32_t operation = -1;
  std::unique_ptr<OperationTreeIntermNode> left;
  std::unique_ptr<OperationTreeIntermNode> right;
  std::unique_ptr<SelectionNode> selection;
  // A leaf's selection element without a record (then `selection` is null):
  // written back in the leaf's "ImpFilter". It contains no points.
  KeptElement keptSelection;

  OperationTreeIntermNode() = default;
  OperationTreeIntermNode(const OperationTreeIntermNode& other);
  OperationTreeIntermNode(OperationTreeIntermNode&&) noexcept = default;
  OperationTreeIntermNode& operator=(const OperationTreeIntermNode& other);
  OperationTreeIntermNode& operator=(OperationTreeIntermNode&& other) noexcept;
  ~OperationTreeIntermNode();

  bool isLeaf() const noexcept { return !left && !right; }
  // No selection anywhere in the tree (a kept selection element counts as one).
  bool holdsNoSelection() const noexcept;
};
using OperationTreeNodeIntermNode = OperationTreeIntermNode;

struct LayerNode {
  QvVector3T<float> color{};
  QvBox selectionBounds;
  std::wstring name;
  int32_t index = 0;
  bool visible = true;
  std::wstring id;
  bool locked = false;
  bool removed = false;
  OperationTreeIntermNode tree;
};

struct ClassificationNode {
  uint16_t code = 0;
  std::wstring name;
  bool visible = true;
  bool locked = false;
  std::array<float, 4> color{};
};

struct PointCloudSegmentsNode {
  std::unique_ptr<OperationTreeIntermNode> deleteTree;
  std::unique_ptr<ClipManagerNode> clipManager;
  std::unique_ptr<LayerNode> defaultLayer;
  std::vector<LayerNode> layers;
  std::vector<ClassificationNode> classifications;

  PointCloudSegmentsNode() = default;
  PointCloudSegmentsNode(const PointCloudSegmentsNode& other);
  PointCloudSegmentsNode(PointCloudSegmentsNode&&) noexcept = default;
  PointCloudSegmentsNode& operator=(const PointCloudSegmentsNode& other);
  PointCloudSegmentsNode& operator=(PointCloudSegmentsNode&&) noexcept = default;
};

struct TagTypesNode {};
struct VirtualScanNode {};

}  // namespace Korveth::Nexmora::Engine
