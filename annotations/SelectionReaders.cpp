/*
 * Fills the engine's selection, clip and operation-tree nodes from the elements of a project
 * document. Each selection builder reads the shared shell first and then the shape of its own
 * kind; the operation tree and nested multi-selections are walked with explicit stacks and call
 * the same builders at their ends. Clip nodes take another route: their filters read the shape but
 * hold the common properties as a shared element copy. Optional parts that are absent mostly leave
 * the target's defaults, and elements without a node type of their own are kept as elements where
 * a place exists for them. Since many readers append, they expect freshly made targets.
 */
#include "annotations/SelectionReaders.h"

#include <utility>
#include <vector>

#include "annotations/GlobalTransformValues.h"
#include "document/CqvpElements.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/filter/OctreeSelectionCodec.h"

namespace Korveth::Nexmora::Data {

using Engine::ClipManagerNode;
using Engine::ClipNode;
using Engine::LassoSelectionNode;
using Engine::MultiPlaneSelectionNode;
using Engine::MultiSelectionNode;
using Engine::OctreeSelectionNode;
using Engine::OperationTreeIntermNode;
using Engine::PlaneSelectionNode;
using Engine::RectangleSelectionNode;
using Engine::SelectionNode;
using Engine::SphereSelectionNode;
using Foundation::QvVector3T;

namespace {

template <class E>
QvVector3T<double> xyzOf(const E& e) {
  return {e.X, e.Y, e.Z};
}

// The common part every selection element shares: its properties, its order
// and its volume type.
template <class E>
void readSelectionShell(SelectionNode& node, const E& element) {
  // Called even when the element has no common properties, because the call still stamps the
  // node's created count.
  readCommonPropertiesElement(node, element.CommonProperties);
  node.selectionOrder = element.SelectionOrder;
  if (element.GeometryVolumeType) node.geometryVolumeType = element.GeometryVolumeType->Value;
}

const CqvpSlotList<CqvpVolume>* volumesOf(const CqvpVolumeInfo* info) {
  return info && info->VolumeLists ? &info->VolumeLists->Volume : nullptr;
}

// The first two volumes of the list (the rest are ignored).
void readTwoVolumes(std::array<tyTriangleSelectionVolume, 2>& volumes, const CqvpVolumeInfo* info) {
  const auto* list = volumesOf(info);
  if (!list) return;
  // Bounded by both sizes: with a single volume in the document the second one keeps its default
  // state.
  for (size_t i = 0; i < volumes.size() && i < list->size(); ++i) readVolumeElement(volumes[i], (*list)[i]);
}

void readAllVolumes(int32_t& count, std::vector<tyTriangleSelectionVolume>& volumes, const CqvpVolumeInfo* info) {
  const auto* list = volumesOf(info);
  const size_t n = list ? list->size() : 0;
  // The count follows the list, so it equals volumes.size() and is 0 when the list is missing.
  count = static_cast<int32_t>(n);
  // Replaces earlier contents with default volumes, because readVolumeElement leaves alone
  // whatever its element does not give.
  volumes.assign(n, tyTriangleSelectionVolume());
  for (size_t i = 0; i < n; ++i) readVolumeElement(volumes[i], (*list)[i]);
}

void appendPlanes(std::vector<ZuGePlane>& planes, const CqvpPlaneList* list) {
  if (!list) return;
  for (const CqvpPlane* p : list->Plane) {
    ZuGePlane plane;
    // A null entry is skipped by the reader, so a default plane is appended for it and the later
    // planes keep their positions.
    readPlaneElement(plane, p);
    planes.push_back(plane);
  }
}

// Reads the members of one multi-selection (not those of nested ones) into
// `node` and returns the nested multi-selections with the nodes that stand
// for them, to be read next.
void readMembersOneLevel(MultiSelectionNode& node, const CqvpMultiSelectionList& list,
                         std::vector<std::pair<const CqvpMultiSelection*, MultiSelectionNode*>>& pending) {
  int32_t count = 0;
  // Each member is made with the concrete type of its target vector, which is what lets the
  // dynamic_cast inside the build function succeed. A null entry would give a default member that
  // is still counted.
  auto readKind = [&count](auto& target, const auto& elements, auto build) {
    for (const auto* e : elements) {
      typename std::remove_reference_t<decltype(target)>::value_type member;
      build(member, e);
      target.push_back(std::move(member));
      ++count;
    }
  };
  readKind(node.rectangles, list.RectangleSelection, buildRectangleSelectionNode);
  readKind(node.lassos, list.LassoSelection, buildLassoSelectionNode);
  readKind(node.planes, list.PlaneSelection, buildPlaneSelectionNode);
  readKind(node.multiPlanes, list.MultiPlaneSelection, buildMultiPlaneSelectionNode);
  readKind(node.octrees, list.OctreeSelection, buildOctreeSelectionNode);
  readKind(node.spheres, list.SphereSelection, buildSphereSelectionNode);
  // Nested multi-selections get their nodes now (the vector is not resized
  // again, so the pointers stay valid) and their members later.
  const size_t first = node.multis.size();
  node.multis.resize(first + list.MultiSelection.size());
  for (size_t i = 0; i < list.MultiSelection.size(); ++i) {
    const CqvpMultiSelection* e = list.MultiSelection[i];
    MultiSelectionNode& member = node.multis[first + i];
    readSelectionShell(member, *e);
    // The pointer leads into the vector that has just been sized, so the slot is fixed now and the
    // order in which pending entries are read later does not change the order of members.
    pending.emplace_back(e, &member);
    ++count;
  }
  // Cylinder members have no record: kept as they stand, not counted.
  for (const CqvpCylinderSelection* e : list.CylinderSelection) Engine::keepUnmodelledElement(node.keptMembers, *e);
  // Counts direct members only: two rectangles, one nested multi-selection holding five members
  // and one cylinder give 3 here, and the nested node gets its own 5.
  node.memberCount = count;
}

void readMultiMembers(MultiSelectionNode& root, const CqvpMultiSelection& element) {
  // The stack replaces recursion, so reading deeply nested selections does not deepen the call
  // stack. Each node is visited once, which the pointers held in this list depend on.
  std::vector<std::pair<const CqvpMultiSelection*, MultiSelectionNode*>> pending{{&element, &root}};
  while (!pending.empty()) {
    // Copied out before pop_back, since the entry is gone by the time the call below appends new
    // ones.
    auto [e, node] = pending.back();
    pending.pop_back();
    if (e->MultiSelectionList) readMembersOneLevel(*node, *e->MultiSelectionList, pending);
  }
}

template <class Node, class E, void (*Build)(SelectionNode&, const E*)>
std::unique_ptr<SelectionNode> makeSelection(const E* element) {
  // The node is made as its concrete type and passed on as its base. Build returns early on a null
  // element, so the result is then a default node, not a null pointer.
  auto node = std::make_unique<Node>();
  Build(*node, element);
  return node;
}

// One operation-tree node element, whichever of the three names it has.
struct TreeElement {
  int32_t leafNode = 0;
  int32_t operationFlag = 0;
  // Root, left and right elements are different classes with the same members; this view lets one
  // loop walk all three. The pointers are borrowed, so the document must outlive the walk.
  const CqvpLeftChildNode* left = nullptr;
  const CqvpRightChildNode* right = nullptr;
  const CqvpImpFilter* impFilter = nullptr;
  // False only in the view made for a null element, which tells a missing child from one whose
  // values are all zero.
  bool present = false;
};

template <class E>
TreeElement viewOf(const E* e) {
  if (!e) return {};
  return {e->LeafNode, e->OperationFlag, e->LeftChildNode, e->RightChildNode, e->ImpFilter, true};
}

void readLeaf(OperationTreeIntermNode& node, const CqvpImpFilter* impFilter) {
  // Both fields are assigned, so nothing from an earlier read remains. A leaf holds a selection, a
  // kept cylinder element, or neither.
  node.selection = readImpFilterSelection(impFilter);
  node.keptSelection = Engine::KeptElement();
  if (!node.selection && impFilter && impFilter->CylinderSelection)
    node.keptSelection = Engine::KeptElement(*impFilter->CylinderSelection);
}

void readTree(OperationTreeIntermNode& root, const TreeElement& element) {
  // Views and their target nodes wait together on this stack. Target pointers stay valid because
  // each child is held by its parent's unique_ptr and does not move.
  std::vector<std::pair<TreeElement, OperationTreeIntermNode*>> pending{{element, &root}};
  while (!pending.empty()) {
    auto [e, node] = pending.back();
    pending.pop_back();
    if (!e.present) {
      // A missing element gets the same operation as a leaf but no selection. Children made below
      // start empty; a missing root keeps its other fields as they were.
      node->operation = -1;
      continue;
    }
    // Only the value 1 makes a leaf. Its child elements are ignored and child nodes left from
    // before are released.
    if (e.leafNode == 1) {
      node->operation = -1;
      node->left.reset();
      node->right.reset();
      readLeaf(*node, e.impFilter);
      continue;
    }
    // Both children are created even when the document has only one. A node with just a left leaf
    // ends with the selection on the left and, on the right, an empty node with operation -1.
    node->left = std::make_unique<OperationTreeIntermNode>();
    node->right = std::make_unique<OperationTreeIntermNode>();
    node->operation = e.operationFlag;
    // Right is pushed before left, so the whole left branch is read before the right one.
    pending.emplace_back(viewOf(e.right), node->right.get());
    pending.emplace_back(viewOf(e.left), node->left.get());
  }
}

// The "MultiPlaneFilter" of the list that the order names, or null.
const CqvpMultiPlaneFilter* namedLimitBox(const CqvpLimitBoxList* list, int32_t order) {
  // The order is a zero-based position in the list: with three boxes 0 to 2 name one, while -1 and
  // 3 give null.
  if (!list || order < 0 || static_cast<size_t>(order) >= list->MultiPlaneFilter.size()) return nullptr;
  return list->MultiPlaneFilter[static_cast<size_t>(order)];
}

// The limit box the order names, with that order; an order that names none
// gives a box without planes and order -1.
MultiPlaneFilterNode limitBoxAt(const CqvpLimitBoxList* list, int32_t order) {
  MultiPlaneFilterNode box;
  const CqvpMultiPlaneFilter* e = namedLimitBox(list, order);
  if (!e) {
    box.order = -1;
    return box;
  }
  box.order = order;
  appendPlanes(box.planes, e->PlaneList);
  if (e->GeometryVolumeType) box.volumeType = e->GeometryVolumeType->Value;
  return box;
}

template <class Filter>
void appendLimitBoxes(const std::vector<Filter>& filters, const CqvpLimitBoxList* list,
                      std::vector<MultiPlaneFilterNode>& boxes) {
  // Adds a box for every filter, also when its order names none, so that box i always belongs to
  // filter i.
  for (const Filter& f : filters) boxes.push_back(limitBoxAt(list, f.order));
}

}  // namespace

void readPlaneElement(ZuGePlane& plane, const CqvpPlane* element) {
  if (!element) return;
  // A zero normal describes no plane, so D is ignored and the target is reset to the default
  // plane. A null element, in contrast, leaves the target untouched.
  if (element->X != 0.0 || element->Y != 0.0 || element->Z != 0.0)
    plane = ZuGePlane(element->X, element->Y, element->Z, element->D);
  else plane = ZuGePlane();
}

void readPlaneElement(ZuGePlane& plane, const CqvpPlaneInfo* element) {
  if (!element) return;
  // The same rule under other member names. The element's separate distance value is not read
  // here; callers copy it themselves.
  if (element->PlaneX != 0.0 || element->PlaneY != 0.0 || element->PlaneZ != 0.0)
    plane = ZuGePlane(element->PlaneX, element->PlaneY, element->PlaneZ, element->PlaneDistance);
  else plane = ZuGePlane();
}

void readVolumeElement(tyTriangleSelectionVolume& volume, const CqvpVolume* element) {
  if (!element) return;
  if (element->Planes) {
    const auto& planes = element->Planes->Plane;
    for (size_t i = 0; i < volume.planes.size() && i < planes.size(); ++i)
      readPlaneElement(volume.planes[i], planes[i]);
  }
  // Stored corners are used only when the full set is there. With fewer, none is taken and all are
  // computed from the planes, which is why the planes are read first.
  if (element->Points && element->Points->Position.size() >= volume.corners.size()) {
    for (size_t i = 0; i < volume.corners.size(); ++i) {
      const CqvpPosition* p = element->Points->Position[i];
      volume.corners[i] = {p->x, p->y, p->z};
    }
    return;
  }
  // Corner k of a face lies on sides k and k + 1 (mod 3).
  const auto& p = volume.planes;
  for (int face = 0; face < 2; ++face) {
    // Planes 0 and 1 are the two faces and planes 2 to 4 the sides. Face 0 with k = 0 gives corner
    // 0 from planes 0, 2 and 3; face 1 with k = 2 gives corner 5 from planes 1, 4 and 2, where the
    // modulo wraps back to the first side.
    for (int k = 0; k < 3; ++k)
      volume.corners[static_cast<size_t>(3 * face + k)] = intersectPlanes(p[face], p[2 + k], p[2 + (k + 1) % 3]);
  }
}

void readCommonPropertiesElement(SelectionNode& node, const CqvpCommonProperties* element) {
  // Set before the null test, so a selection without common properties gets the current count too.
  node.createdCount = Engine::tyPointSelect::GetNumCreatedSelection();
  if (!element) return;
  if (const auto* box = element->BoundingBox) {
    if (box->Min) node.bounds.min = xyzOf(*box->Min);
    if (box->Max) node.bounds.max = xyzOf(*box->Max);
  }
  if (element->LimitBoxPlanes) {
    const auto& planes = element->LimitBoxPlanes->Plane;
    // The node holds a fixed number of planes: extra ones in the document are ignored, and missing
    // ones keep their defaults.
    for (size_t i = 0; i < node.limitBoxPlanes.size() && i < planes.size(); ++i)
      readPlaneElement(node.limitBoxPlanes[i], planes[i]);
  }
  if (element->LayerIndex) node.layerIndex = element->LayerIndex->Value;
  if (element->Inverted) node.inverted = element->Inverted->Value != 0;
  if (element->LimitBoxEnabled) node.limitBoxEnabled = element->LimitBoxEnabled->Value != 0;
  if (element->SelectionSource) node.selectionSource = element->SelectionSource->Value;
  if (element->SelectionId) node.selectionId = element->SelectionId->Value;
  node.selectionType = element->SelectionType;
  if (element->CoordinateSystemChanged) node.coordinateSystemChanged = element->CoordinateSystemChanged->Value != 0;
  if (element->CoordinateSystem) node.coordinateSystem = element->CoordinateSystem->Value;
  // Reset first, so a node that is filled again does not keep the transform of its previous
  // element.
  node.globalTransform = Foundation::QvTransform();
  if (element->GlobalTransform)
    node.globalTransform =
        Foundation::QvTransform::fromColumnMajor(globalTransformColumnMajor(*element->GlobalTransform).data());
  // This does not lead back here: the clip readers keep the common properties of their own
  // selections as element copies and do not parse them.
  if (element->ClipFilters && element->ClipFilters->MultiSpatialFilter)
    readMultiSpatialFilterElement(node.clipFilters, element->ClipFilters->MultiSpatialFilter);
  if (element->TreeLists) {
    for (const CqvpTree* t : element->TreeLists->Tree) {
      Engine::SimpleTreeNode tree;
      if (t->FileId) tree.fileId = t->FileId->Value;
      if (t->Visible) tree.visible = t->Visible->Value != 0;
      if (t->CurrentPos) tree.position = xyzOf(*t->CurrentPos);
      if (t->CurrentRot) tree.rotation = xyzOf(*t->CurrentRot);
      if (t->CurrentScale) tree.scale = xyzOf(*t->CurrentScale);
      // Appended to what the node holds, so reading into the same node twice would list the trees
      // twice.
      node.trees.push_back(std::move(tree));
    }
  }
}

void buildRectangleSelectionNode(SelectionNode& node, const CqvpRectangleSelection* element) {
  if (!element) return;
  readSelectionShell(node, *element);
  // The shell is filled for any node type, the shape only when the node really is a rectangle
  // selection. The other builders follow the same pattern.
  if (auto* rectangle = dynamic_cast<RectangleSelectionNode*>(&node))
    readTwoVolumes(rectangle->volumes, element->VolumeInfo);
}

void buildLassoSelectionNode(SelectionNode& node, const CqvpLassoSelection* element) {
  if (!element) return;
  readSelectionShell(node, *element);
  if (auto* lasso = dynamic_cast<LassoSelectionNode*>(&node))
    readAllVolumes(lasso->volumeCount, lasso->volumes, element->VolumeInfo);
}

void buildPlaneSelectionNode(SelectionNode& node, const CqvpPlaneSelection* element) {
  if (!element) return;
  readSelectionShell(node, *element);
  auto* plane = dynamic_cast<PlaneSelectionNode*>(&node);
  // Without plane data the shell that was just read stays, and the plane and distance keep their
  // defaults.
  if (!plane || !element->PlaneInfo) return;
  readPlaneElement(plane->plane, element->PlaneInfo);
  plane->distance = element->PlaneInfo->distance;
}

void buildMultiPlaneSelectionNode(SelectionNode& node, const CqvpMultiPlaneSelection* element) {
  if (!element) return;
  readSelectionShell(node, *element);
  if (auto* multiPlane = dynamic_cast<MultiPlaneSelectionNode*>(&node))
    appendPlanes(multiPlane->planes, element->PlaneList);
}

void buildOctreeSelectionNode(SelectionNode& node, const CqvpOctreeSelection* element) {
  if (!element) return;
  readSelectionShell(node, *element);
  if (auto* octree = dynamic_cast<OctreeSelectionNode*>(&node))
    octree->octree = readOctreeInfoElement(element->OctreeInfo);
}

void buildSphereSelectionNode(SelectionNode& node, const CqvpSphereSelection* element) {
  if (!element) return;
  readSelectionShell(node, *element);
  auto* sphere = dynamic_cast<SphereSelectionNode*>(&node);
  if (!sphere || !element->SphereInfo || !element->SphereInfo->SphereLists) return;
  // Spheres are appended in document order; a missing list at any of the levels tested above
  // leaves the selection without spheres.
  for (const CqvpSphere* s : element->SphereInfo->SphereLists->Sphere) {
    tySphereSelectionVolume volume;
    volume.center = xyzOf(*s);
    volume.radius = s->Radius;
    sphere->spheres.push_back(volume);
  }
}

void buildMultiSelectionNode(SelectionNode& node, const CqvpMultiSelection* element) {
  if (!element) return;
  readSelectionShell(node, *element);
  // Nested members are read from here, but their shells are filled in readMembersOneLevel, so this
  // function is not called again for them.
  if (auto* multi = dynamic_cast<MultiSelectionNode*>(&node)) readMultiMembers(*multi, *element);
}

std::unique_ptr<Foundation::QvOctreeStructureVec> readOctreeInfoElement(const CqvpOctreeInfo* element) {
  // A missing element gives an empty structure, so the octree pointer set by the builder is never
  // null.
  if (!element) return std::make_unique<Foundation::QvOctreeStructureVec>();
  const Foundation::QvMortonCodeHelper helper({element->MinX, element->MinY, element->MinZ}, element->Size,
                                              element->MaxDepth);
  std::vector<uint32_t> codes;
  // Cells an octree cannot address, or data that does not decode to its
  // declared count, leave the selection without cells.
  if (helper.isUsable() && readOctreeInfoCodes(*element, codes) != QvStatusCode::Ok) codes.clear();
  // The helper and depth are passed on even when the codes were cleared, so the recorded bounds
  // survive without any cells.
  return std::make_unique<Foundation::QvOctreeStructureVec>(helper, element->MaxDepth, std::move(codes));
}

std::unique_ptr<SelectionNode> readImpFilterSelection(const CqvpImpFilter* element) {
  if (!element) return nullptr;
  switch (element->getSelectionIndex()) {
    case 0:
      // Node type and build function have to match. A mismatched pair would still compile, but the
      // cast inside the builder would fail and the shape would be missing without an error.
      return makeSelection<RectangleSelectionNode, CqvpRectangleSelection, buildRectangleSelectionNode>(
          element->RectangleSelection);
    case 1:
      return makeSelection<LassoSelectionNode, CqvpLassoSelection, buildLassoSelectionNode>(element->LassoSelection);
    case 3:
      return makeSelection<PlaneSelectionNode, CqvpPlaneSelection, buildPlaneSelectionNode>(element->PlaneSelection);
    case 4:
      return makeSelection<MultiPlaneSelectionNode, CqvpMultiPlaneSelection, buildMultiPlaneSelectionNode>(
          element->MultiPlaneSelection);
    case 5:
      return makeSelection<SphereSelectionNode, CqvpSphereSelection, buildSphereSelectionNode>(
          element->SphereSelection);
    case 6:
      return makeSelection<MultiSelectionNode, CqvpMultiSelection, buildMultiSelectionNode>(element->MultiSelection);
    case 7:
      return makeSelection<OctreeSelectionNode, CqvpOctreeSelection, buildOctreeSelectionNode>(
          element->OctreeSelection);
    default:  // a cylinder (2) or no selection (8)
      // For a cylinder this null is what makes readLeaf look for the element and keep it.
      return nullptr;
  }
}

void readGeometryVolumeFilterElement(ClipNode& clipNode, const CqvpGeometryVolumeFilter* element) {
  if (!element) return;
  // Fills what the four filter kinds share. Order and id come from the filter element, the volume
  // type and common properties from the selection inside it.
  auto finish = [element](auto& filter, const auto& selection) {
    filter.order = element->GeometryVolumeFilterOrder;
    filter.id = element->id;
    if (selection.GeometryVolumeType) filter.volumeType = selection.GeometryVolumeType->Value;
    if (selection.CommonProperties) filter.commonProperties = shareElementCopy(*selection.CommonProperties);
  };
  // The first kind present in this sequence is used and any further one ignored. When none
  // matches, nothing is appended, which readClipNodeElement notices by comparing sizes.
  if (const auto* s = element->RectangleSelection) {
    RectangleGeometryVolumeFilterNode filter;
    finish(filter, *s);
    readTwoVolumes(filter.volumes, s->VolumeInfo);
    clipNode.rectangles.push_back(std::move(filter));
  } else if (const auto* s = element->LassoSelection) {
    LassoGeometryVolumeFilterNode filter;
    finish(filter, *s);
    readAllVolumes(filter.volumeCount, filter.volumes, s->VolumeInfo);
    clipNode.lassos.push_back(std::move(filter));
  } else if (const auto* s = element->PlaneSelection) {
    PlaneGeometryVolumeFilterNode filter;
    finish(filter, *s);
    if (s->PlaneInfo) {
      readPlaneElement(filter.plane, s->PlaneInfo);
      filter.distance = s->PlaneInfo->distance;
    }
    clipNode.planes.push_back(std::move(filter));
  } else if (const auto* s = element->MultiPlaneSelection) {
    MultiPlaneFilterNode filter;
    finish(filter, *s);
    appendPlanes(filter.planes, s->PlaneList);
    clipNode.multiPlanes.push_back(std::move(filter));
  }
}

void readClipNodeElement(ClipManagerNode& manager, const CqvpClipNode* element) {
  // Without a filter container no clip node is added at all; a container that is present but empty
  // still gives one with a filter count of 0.
  if (!element || !element->AllGeometryVolumeFilters) return;
  ClipNode node;
  node.outside = element->ClipOutSide && element->ClipOutSide->Value != 0;
  node.id = element->guid;
  if (element->TreeList)
    for (const CqvpTree* t : element->TreeList->Tree)
      node.fileIds.push_back(t->FileId ? t->FileId->Value : std::wstring());
  const auto& filters = element->AllGeometryVolumeFilters->GeometryVolumeFilter;
  // Counts the filters of the document, not the records made: two rectangles and one cylinder give
  // 3, although only the rectangles get records.
  node.filterCount = static_cast<uint32_t>(filters.size());
  const CqvpLimitBoxList* boxes = element->LimitBoxList;
  for (const CqvpGeometryVolumeFilter* f : filters) {
    // The reader returns nothing, so the sum of the four lists before and after the call shows
    // whether it made a record.
    const size_t before = node.rectangles.size() + node.lassos.size() + node.planes.size() + node.multiPlanes.size();
    readGeometryVolumeFilterElement(node, f);
    const size_t after = node.rectangles.size() + node.lassos.size() + node.planes.size() + node.multiPlanes.size();
    if (after != before) continue;
    // A filter without a record (a cylinder or octree) is kept as it stands,
    // with the limit box its order names (an empty one when it names none).
    if (!Engine::keepUnmodelledElement(node.keptFilters, *f)) continue;
    const CqvpMultiPlaneFilter* box = namedLimitBox(boxes, f->GeometryVolumeFilterOrder);
    // An empty element holds the place when no box is named or the named one cannot be kept.
    if (!box || !Engine::keepUnmodelledElement(node.keptLimitBoxes, *box)) node.keptLimitBoxes.emplace_back();
  }
  // One limit box per filter, picked by the filter's order; an order that
  // names none gives a box without planes, which limits nothing, and order -1.
  appendLimitBoxes(node.rectangles, boxes, node.rectangleLimitBoxes);
  appendLimitBoxes(node.lassos, boxes, node.lassoLimitBoxes);
  appendLimitBoxes(node.planes, boxes, node.planeLimitBoxes);
  appendLimitBoxes(node.multiPlanes, boxes, node.multiPlaneLimitBoxes);
  manager.clipNodes.push_back(std::move(node));
}

void readAllSpatialFiltersElement(ClipManagerNode& manager, const CqvpAllSpatialFilters* element) {
  if (!element) return;
  for (const CqvpClipNode* c : element->ClipNode) readClipNodeElement(manager, c);
}

void readMultiSpatialFilterElement(ClipManagerNode& manager, const CqvpMultiSpatialFilter* element) {
  if (!element) return;
  // An absent flag leaves the manager's value as it was.
  if (element->OperationFlag) manager.operationFlag = static_cast<uint32_t>(element->OperationFlag->Value);
  readAllSpatialFiltersElement(manager, element->AllSpatialFilters);
}

// Reading may start at a root, left or right element; viewOf hides the difference. A null element
// marks the node with operation -1.
void readOperationTreeElement(OperationTreeIntermNode& node, const CqvpRootNode* element) {
  readTree(node, viewOf(element));
}
void readOperationTreeElement(OperationTreeIntermNode& node, const CqvpLeftChildNode* element) {
  readTree(node, viewOf(element));
}
void readOperationTreeElement(OperationTreeIntermNode& node, const CqvpRightChildNode* element) {
  readTree(node, viewOf(element));
}

}  // namespace Korveth::Nexmora::Data
