/*
 * Turns selection, operation tree and clip records into document elements. A tree is walked node
 * by node. Each leaf's selection goes through a switch on its kind, which adds the matching
 * element and fills it with the shared properties, the kind's own data and the volume type, in
 * that order. Members of a multi-selection pass through the same switch, so nested ones come round
 * again. Where an add call returns null, that part is left out and the rest is still written; the
 * functions return nothing, so the caller is not told.
 */
#include "platform/engine/SelectionWriters.h"

#include <variant>

#include "platform/engine/PointClipManager.h"
#include "platform/filter/OctreeSelectionCodec.h"
#include "platform/filter/PlaneEquation.h"
#include "platform/filter/VolumeWriters.h"

namespace Korveth::Nexmora::Engine {

using Data::PlaneEquation;

namespace {

void writeCommonProperties(const SelectionNode& s, CqvpCommonProperties& p) {
  p.SelectionType = s.selectionType;
  if (CqvpSelectionBoundingBox* box = p.addSelectionBoundingBox()) {
    if (CqvpMin* m = box->addMin()) {
      m->X = s.bounds.min.x;
      m->Y = s.bounds.min.y;
      m->Z = s.bounds.min.z;
    }
    if (CqvpMax* m = box->addMax()) {
      m->X = s.bounds.max.x;
      m->Y = s.bounds.max.y;
      m->Z = s.bounds.max.z;
    }
  }
  if (auto* e = p.addInverted()) e->Value = s.inverted ? 1 : 0;
  if (auto* e = p.addLayerIndex()) e->Value = s.layerIndex;
  if (auto* e = p.addSelectionSource()) e->Value = s.selectionSource;
  if (auto* e = p.addSelectionId()) e->Value = s.selectionId;
  if (auto* e = p.addGlobalTransform()) {
    const auto m = s.globalTransform.toRowMajor();
    // The targets are listed column by column, so slot 4 * column + row is the field for that row
    // and column, while the source index is 4 * row + column. For column 3, row 1, slot 13 is m24
    // and takes m[7]. Reordering this list without changing the loop would put values in the wrong
    // cells.
    double* out[16] = {&e->m11, &e->m21, &e->m31, &e->m41, &e->m12, &e->m22, &e->m32, &e->m42,
                       &e->m13, &e->m23, &e->m33, &e->m43, &e->m14, &e->m24, &e->m34, &e->m44};
    for (int column = 0; column < 4; ++column)
      for (int row = 0; row < 4; ++row) *out[4 * column + row] = m[4 * row + column];
  }
  if (auto* e = p.addLimitBoxEnabled()) e->Value = s.limitBoxEnabled ? 1 : 0;
  if (auto* e = p.addLimitBoxPlanes())
    for (int i = 0; i < 6; ++i)
      if (CqvpPlane* plane = e->addPlane()) Data::writePlane(s.limitBoxPlanes[i], i, *plane);
  if (auto* e = p.addTreeLists()) {
    int index = 0;
    for (const SimpleTreeNode& t : s.trees) {
      CqvpTree* tree = e->addTree();
      if (tree == nullptr) continue;
      // Counts the elements added, not the records visited, so the indexes stay without gaps when
      // addTree returns null for one of them.
      tree->Index = index++;
      if (auto* f = tree->addFileId()) f->Value = t.fileId;
      if (auto* v = tree->addVisible()) v->Value = t.visible ? 1 : 0;
      if (auto* c = tree->addCurrentPos()) c->X = t.position.x, c->Y = t.position.y, c->Z = t.position.z;
      if (auto* c = tree->addCurrentRot()) c->X = t.rotation.x, c->Y = t.rotation.y, c->Z = t.rotation.z;
      if (auto* c = tree->addCurrentScale()) c->X = t.scale.x, c->Y = t.scale.y, c->Z = t.scale.z;
    }
  }
  if (auto* e = p.addCoordinateSystemChanged()) e->Value = s.coordinateSystemChanged ? 1 : 0;
  if (auto* e = p.addCoordinateSystem()) e->Value = s.coordinateSystem;
  // The test looks at the clip list alone: an operation flag without clips is not written, while a
  // clip that holds no filters still is.
  if (!s.clipFilters.empty())
    if (auto* e = p.addClipFilters())
      if (auto* m = e->addMultiSpatialFilter()) writeClipManagerRecord(s.clipFilters, *m);
}

template <class Element>
void writeShell(const SelectionNode& s, Element& e) {
  e.SelectionOrder = s.selectionOrder;
  if (CqvpCommonProperties* p = e.addCommonProperties()) writeCommonProperties(s, *p);
}

template <class Element>
void writeVolumeType(const SelectionNode& s, Element& e) {
  if (CqvpGeometryVolumeType* t = e.addGeometryVolumeType()) t->Value = s.geometryVolumeType;
}

void writeBody(const RectangleSelectionNode& s, CqvpRectangleSelection& e) {
  if (auto* info = e.addVolumeInfo()) Data::writeVolumeInfo(s.volumes, *info);
}
void writeBody(const LassoSelectionNode& s, CqvpLassoSelection& e) {
  if (auto* info = e.addVolumeInfo()) Data::writeVolumeInfo(s.volumes, *info);
}
void writeBody(const PlaneSelectionNode& s, CqvpPlaneSelection& e) {
  if (auto* info = e.addPlaneInfo()) {
    // Normal and offset come from one conversion and belong together. The selection's own distance
    // is a separate value and is copied as it stands.
    const PlaneEquation eq = PlaneEquation::fromZuGePlane(s.plane);
    info->distance = s.distance;
    info->PlaneX = eq.n.x;
    info->PlaneY = eq.n.y;
    info->PlaneZ = eq.n.z;
    info->PlaneDistance = eq.d;
  }
}
void writeBody(const MultiPlaneSelectionNode& s, CqvpMultiPlaneSelection& e) {
  if (auto* list = e.addPlaneList()) Data::writePlanes(s.planes, *list);
}
void writeBody(const SphereSelectionNode& s, CqvpSphereSelection& e) {
  if (auto* info = e.addSphereInfo()) {
    info->NumSpheres = static_cast<int32_t>(s.spheres.size());
    if (auto* lists = info->addSphereLists())
      for (const auto& sphere : s.spheres)
        if (CqvpSphere* el = lists->addSphere()) {
          el->X = sphere.center.x;
          el->Y = sphere.center.y;
          el->Z = sphere.center.z;
          el->Radius = sphere.radius;
        }
  }
}
void writeBody(const OctreeSelectionNode& s, CqvpOctreeSelection& e) {
  CqvpOctreeInfo* info = e.addOctreeInfo();
  // The info element is added before this test, so a selection without an octree still leaves an
  // OctreeInfo in the document, with none of its fields set here.
  if (info == nullptr || !s.octree) return;
  const auto& helper = s.octree->getHelper();
  info->MinX = helper.getOrigin().x;
  info->MinY = helper.getOrigin().y;
  info->MinZ = helper.getOrigin().z;
  info->Size = helper.getSize();
  info->MaxDepth = s.octree->getMaxDepth();
  Data::writeOctreeInfoCodes(s.octree->getCodes(), *info);
}
void writeBody(const MultiSelectionNode& s, CqvpMultiSelection& e) {
  CqvpMultiSelectionList* list = e.addMultiSelectionList();
  if (list == nullptr) return;
  // Members are written kind by kind, so a rectangle, a lasso and a second rectangle come out as
  // both rectangles and then the lasso. Order within one kind is kept. A nested multi-selection
  // returns to this overload through writeSelectionMember.
  for (const auto& m : s.rectangles) writeSelectionMember(m, *list);
  for (const auto& m : s.lassos) writeSelectionMember(m, *list);
  for (const auto& m : s.planes) writeSelectionMember(m, *list);
  for (const auto& m : s.multiPlanes) writeSelectionMember(m, *list);
  for (const auto& m : s.spheres) writeSelectionMember(m, *list);
  for (const auto& m : s.multis) writeSelectionMember(m, *list);
  for (const auto& m : s.octrees) writeSelectionMember(m, *list);
  for (const KeptElement& k : s.keptMembers) k.writeTo(*list);
}

// Node must be the class that belongs to s.kind(), because the downcast is not checked; writeInto
// keeps the two paired. The cast also picks the writeBody overload at compile time.
template <class Node, class Element>
void writeWhole(const SelectionNode& s, Element* e) {
  if (e == nullptr) return;
  writeShell(s, *e);
  writeBody(static_cast<const Node&>(s), *e);
  writeVolumeType(s, *e);
}

// Both targets (ImpFilter links and MultiSelectionList lists) have the same
// builder names.
template <class Target>
void writeInto(const SelectionNode& s, Target& t) {
  // The add call stands inside its case, so just the element of the matching kind is created. A
  // new kind needs a case here, a writeBody overload and a builder on both targets.
  switch (s.kind()) {
    case SelectionKind::Rectangle: writeWhole<RectangleSelectionNode>(s, t.addRectangleSelection()); break;
    case SelectionKind::Lasso: writeWhole<LassoSelectionNode>(s, t.addLassoSelection()); break;
    case SelectionKind::Plane: writeWhole<PlaneSelectionNode>(s, t.addPlaneSelection()); break;
    case SelectionKind::MultiPlane: writeWhole<MultiPlaneSelectionNode>(s, t.addMultiPlaneSelection()); break;
    case SelectionKind::Sphere: writeWhole<SphereSelectionNode>(s, t.addSphereSelection()); break;
    case SelectionKind::Multi: writeWhole<MultiSelectionNode>(s, t.addMultiSelection()); break;
    case SelectionKind::Octree: writeWhole<OctreeSelectionNode>(s, t.addOctreeSelection()); break;
  }
}

}  // namespace

void writeSelection(const SelectionNode& selection, CqvpImpFilter& filter) {
  // Index 8 means that the filter has no selection yet; kinds with a record use codes from 0 to 7.
  if (filter.getSelectionIndex() != 8) return;
  writeInto(selection, filter);
}

void writeSelectionMember(const SelectionNode& selection, CqvpMultiSelectionList& list) { writeInto(selection, list); }

// Walks the tree in preorder with an explicit stack, so depth costs heap memory and not call
// stack. Each entry pairs a record with the element to fill; the variant is needed because root,
// left and right elements are different types.
void writeOperationTree(const OperationTreeIntermNode& tree, CqvpRootNode& root) {
  using Target = std::variant<CqvpRootNode*, CqvpLeftChildNode*, CqvpRightChildNode*>;
  std::vector<std::pair<const OperationTreeIntermNode*, Target>> pending{{&tree, &root}};
  // Stands in for a missing child of an inner node. It is a leaf without a selection, so an inner
  // node with only a left child still gets a right element, marked as a leaf with an empty filter.
  static const OperationTreeIntermNode kEmpty;
  while (!pending.empty()) {
    // Named variables, not a structured binding: the lambda below captures them.
    const OperationTreeIntermNode* node = pending.back().first;
    // Node and target are copied out before the pop, which destroys the entry they come from; the
    // pushes below may also move the stack's storage.
    Target target = pending.back().second;
    pending.pop_back();
    std::visit(
        [&](auto* element) {
          // Returning here drops the whole subtree, since its children are never pushed.
          if (element == nullptr) return;
          if (node->isLeaf()) {
            element->LeafNode = 1;
            // A leaf's record holds operation -1, but the document gets 0; LeafNode is what marks
            // it as a leaf.
            element->OperationFlag = 0;
            if (CqvpImpFilter* f = element->addImpFilter(); f != nullptr) {
              if (node->selection) writeSelection(*node->selection, *f);
              else node->keptSelection.writeTo(*f);
            }
            return;
          }
          element->LeafNode = 0;
          element->OperationFlag = node->operation;
          CqvpLeftChildNode* left = element->addLeftChildNode();
          CqvpRightChildNode* right = element->addRightChildNode();
          // The right child is pushed first so that the left one is popped, and its whole subtree
          // written, before it.
          pending.push_back({node->right ? node->right.get() : &kEmpty, Target(right)});
          pending.push_back({node->left ? node->left.get() : &kEmpty, Target(left)});
        },
        target);
  }
}

void writeClipManagerRecord(const ClipManagerNode& record, CqvpMultiSpatialFilter& element) {
  // The record passes through a temporary manager, which must load it before it can save it into
  // the element.
  PointClipManager manager;
  manager.onLoad(record);
  manager.onSave(&element);
}

}  // namespace Korveth::Nexmora::Engine
