/*
 * Turns selection records and operation trees into flat forms once, then answers point tests from
 * them. A compiled selection tests its shape first and then applies inversion, limit box and clip
 * filters in that order; a multi-selection holds compiled members that each run this whole
 * sequence themselves. A compiled tree is a list of steps over a value stack, whose leaves call
 * the compiled selections. The constructors copy what they need from the records, so the tests
 * never go back to them.
 */
#include "platform/engine/SelectionContainment.h"

#include <algorithm>

namespace Korveth::Nexmora::Engine {

namespace {

// Rectangles and lassos both end up as inward prisms, so containsShape can serve the two kinds
// with one test.
void addPrisms(const auto& volumes, std::vector<InwardPrism>& out) {
  for (const tyTriangleSelectionVolume& v : volumes) out.push_back(v.inward());
}

}  // namespace

// The casts rely on kind() matching the node's real type.
CompiledSelection::CompiledSelection(const SelectionNode& node) : kind_(node.kind()) {
  switch (kind_) {
    case SelectionKind::Rectangle: addPrisms(static_cast<const RectangleSelectionNode&>(node).volumes, prisms_); break;
    case SelectionKind::Lasso: addPrisms(static_cast<const LassoSelectionNode&>(node).volumes, prisms_); break;
    case SelectionKind::Plane: {
      const auto& n = static_cast<const PlaneSelectionNode&>(node);
      planes_.push_back(PlaneEquation::fromZuGePlane(n.plane));
      distance_ = n.distance;
      break;
    }
    case SelectionKind::MultiPlane:
      for (const ZuGePlane& p : static_cast<const MultiPlaneSelectionNode&>(node).planes)
        planes_.push_back(PlaneEquation::fromZuGePlane(p));
      break;
    case SelectionKind::Sphere: spheres_ = static_cast<const SphereSelectionNode&>(node).spheres; break;
    case SelectionKind::Octree: {
      const auto& n = static_cast<const OctreeSelectionNode&>(node);
      // The octree is copied once and then shared by copies of this object. A record without an
      // octree leaves the pointer null, and the shape then holds no point.
      if (n.octree) octree_ = std::make_shared<QvOctreeStructureVec>(*n.octree);
      break;
    }
    case SelectionKind::Multi: {
      const auto& n = static_cast<const MultiSelectionNode&>(node);
      // Each member is compiled with its own inversion, limit box, clips and scan list. Nested
      // multi-selections recurse through this constructor.
      for (const auto& m : n.rectangles) members_.emplace_back(m);
      for (const auto& m : n.lassos) members_.emplace_back(m);
      for (const auto& m : n.planes) members_.emplace_back(m);
      for (const auto& m : n.multiPlanes) members_.emplace_back(m);
      for (const auto& m : n.octrees) members_.emplace_back(m);
      for (const auto& m : n.spheres) members_.emplace_back(m);
      for (const auto& m : n.multis) members_.emplace_back(m);
      break;
    }
  }
  inverted_ = node.inverted;
  limitBox_ = node.limitBoxEnabled;
  for (const ZuGePlane& plane : node.limitBoxPlanes) limitPlanes_.push_back(PlaneEquation::fromZuGePlane(plane));
  if (!node.clipFilters.empty()) {
    auto clips = std::make_shared<PointClipManager>();
    clips->onLoad(node.clipFilters);
    clips_ = std::move(clips);
  }
  for (const SimpleTreeNode& t : node.trees) scans_.push_back(t.fileId);
}

bool CompiledSelection::containsShape(const QvVector3T<double>& p, const std::wstring* scanId) const noexcept {
  switch (kind_) {
    case SelectionKind::Rectangle:
    case SelectionKind::Lasso: return Data::anyPrismContains(prisms_, p);
    // The constructor stores exactly one plane for this kind, so index 0 exists. The slab is
    // two-sided: a distance of 0.05 accepts signed distances from -0.05 to 0.05, ends included.
    case SelectionKind::Plane: return std::fabs(planes_[0].signedDistance(p)) <= distance_;
    case SelectionKind::MultiPlane: return Data::insideAllPlanes(planes_, p);
    case SelectionKind::Sphere:
      for (const tySphereSelectionVolume& s : spheres_)
        if (s.contains(p)) return true;
      return false;
    case SelectionKind::Octree: return octree_ != nullptr && octree_->contains(p);
    case SelectionKind::Multi:
      for (const CompiledSelection& m : members_)
        if (m.contains(p, scanId)) return true;
      return false;
  }
  return false;
}

bool CompiledSelection::contains(const QvVector3T<double>& p, const std::wstring* scanId) const noexcept {
  // This comes before the inversion, so an inverted selection still takes no points from scans it
  // does not name. A point of no scan fails as soon as the list has an entry.
  if (!scans_.empty() && (scanId == nullptr || std::find(scans_.begin(), scans_.end(), *scanId) == scans_.end()))
    return false;
  // Equality does the negation: a point in the shape is refused when inverted, and one outside it
  // is refused when not. The limit box and clips below are therefore never inverted.
  if (containsShape(p, scanId) == inverted_) return false;
  if (limitBox_ && !Data::insideAllPlanes(limitPlanes_, p)) return false;
  if (clips_ != nullptr && clips_->clips(p, scanId != nullptr ? *scanId : std::wstring())) return false;
  return true;
}

bool combineTreeOperation(int32_t operation, bool left, bool right) noexcept {
  switch (operation) {
    case 1: return left && right;
    case 2: return left && !right;
    case 3: return left != right;
    default: return left || right;
  }
}

// An inner node is popped twice: first to queue its children, then to emit its operation. Right is
// pushed before left so that left is emitted first. For (A or B) minus C the steps are A, B, 0, C,
// 2 and the stack height runs 1, 2, 1, 2, 1, giving maxStack_ = 2.
CompiledOperationTree::CompiledOperationTree(const OperationTreeIntermNode& root) {
  // Post order without recursion: (node, children done) pairs.
  std::vector<std::pair<const OperationTreeIntermNode*, bool>> pending{{&root, false}};
  uint32_t depth = 0;
  while (!pending.empty()) {
    auto [node, expanded] = pending.back();
    pending.pop_back();
    const bool inner = node->left || node->right;
    if (inner && !expanded) {
      pending.push_back({node, true});
      // An absent child becomes an empty leaf that pushes false, because a combining step always
      // pops two values.
      static const OperationTreeIntermNode kEmpty;
      pending.push_back({node->right ? node->right.get() : &kEmpty, false});
      pending.push_back({node->left ? node->left.get() : &kEmpty, false});
      continue;
    }
    if (inner) {
      // Negative operations become 0, a union, since -1 and -2 are taken by the push steps.
      program_.push_back({node->operation < 0 ? 0 : node->operation, 0});
      --depth;
    } else if (node->selection) {
      program_.push_back({-2, static_cast<uint32_t>(selections_.size())});
      selections_.emplace_back(*node->selection);
      maxStack_ = std::max(maxStack_, ++depth);
    } else {
      program_.push_back({-1, 0});
      maxStack_ = std::max(maxStack_, ++depth);
    }
  }
}

bool CompiledOperationTree::contains(const QvVector3T<double>& p, const std::wstring* scanId) const noexcept {
  // Without selections each leaf is false, and all four operations turn two false values into
  // false.
  if (selections_.empty()) return false;
  if (program_.size() == 1) return selections_[0].contains(p, scanId);
  // The value stack fits a small buffer for ordinary trees.
  bool small[64] = {};  // zeroed: the compiler cannot see that the program is never empty here
  std::vector<bool> large;
  // Height grows with nesting on the right: a chain of n selections nested to the left needs 2
  // slots, one nested to the right needs n.
  const bool useSmall = maxStack_ <= 64;
  if (!useSmall) large.resize(maxStack_);
  size_t top = 0;
  for (const Step& s : program_) {
    bool value;
    if (s.op == -2) {
      value = selections_[s.index].contains(p, scanId);
    } else if (s.op == -1) {
      value = false;
    } else {
      // The right operand was pushed last, so it comes off first; swapping the two would change
      // the result of a difference.
      const bool right = useSmall ? small[--top] : large[--top];
      const bool left = useSmall ? small[--top] : large[--top];
      value = combineTreeOperation(s.op, left, right);
    }
    if (useSmall) small[top++] = value;
    else large[top++] = value;
  }
  return useSmall ? small[0] : large[0];
}

}  // namespace Korveth::Nexmora::Engine
