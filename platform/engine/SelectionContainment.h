#pragma once
// Point containment of selection records and operation trees, compiled once
// into plain plane lists so that the per-point tests do no allocation and
// touch no kernel objects. Compiled forms are immutable: any number of
// threads may test points at once.
//
// Per kind: a rectangle or lasso holds the points of any of its prisms; a
// plane selection those within `distance` of the plane; a multi-plane one
// those with signed distance <= 0 to every plane; a sphere selection those in
// any sphere; an octree those whose cell code is among its codes; a multi-
// selection those of any member. Then `inverted` negates, `limitBoxEnabled`
// also requires signed distance <= 0 to the six limit-box planes, the
// selection's clip filters take out the points they clip, and a non-empty
// tree list restricts the selection to the scans it names.
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/PointClipManager.h"
#include "platform/engine/SelectionRecords.h"
#include "platform/filter/PlaneEquation.h"

namespace Korveth::Nexmora::Engine {

using Data::InwardPrism;
using Data::PlaneEquation;

class CompiledSelection {
 public:
  explicit CompiledSelection(const SelectionNode& node);
  // `scanId` names the scan of the point; null for a point of no scan.
  bool contains(const QvVector3T<double>& point, const std::wstring* scanId) const noexcept;

 private:
  bool containsShape(const QvVector3T<double>& point, const std::wstring* scanId) const noexcept;

  SelectionKind kind_;
  std::vector<InwardPrism> prisms_;
  std::vector<PlaneEquation> planes_;
  double distance_ = 0.0;
  std::vector<tySphereSelectionVolume> spheres_;
  std::shared_ptr<const QvOctreeStructureVec> octree_;
  std::vector<CompiledSelection> members_;
  bool inverted_ = false;
  bool limitBox_ = false;
  std::vector<PlaneEquation> limitPlanes_;
  std::shared_ptr<const PointClipManager> clips_;
  std::vector<std::wstring> scans_;
};

// An operation tree as a post-order program evaluated on a small fixed
// stack of booleans (the program's depth bound), never by recursion.
class CompiledOperationTree {
 public:
  CompiledOperationTree() = default;
  explicit CompiledOperationTree(const OperationTreeIntermNode& root);
  bool empty() const noexcept { return selections_.empty(); }
  bool contains(const QvVector3T<double>& point, const std::wstring* scanId) const noexcept;

 private:
  struct Step {
    int32_t op;  // -2 push selection `index`, -1 push false, else combine the top two
    uint32_t index;
  };
  std::vector<Step> program_;
  std::vector<CompiledSelection> selections_;
  uint32_t maxStack_ = 0;
};

// The set operation of an inner tree node (union for unknown values).
bool combineTreeOperation(int32_t operation, bool left, bool right) noexcept;

}  // namespace Korveth::Nexmora::Engine
