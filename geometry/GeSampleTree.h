#pragma once
// The sampled image of a curve that the curve-pair solvers work on: Hermite
// samples (a point and a tangent per parameter) in a linked sample list, a
// binary tree of parameter intervals over it, and per tree node a bound box
// of the curve piece and a cone of its tangents. Also the N-dimensional
// bound box itself (an axis-aligned box, or a parallelepiped spanned by
// generators) with its containment and disjointness tests, and the sample
// data object a query obtains for one curve and range.
#include "geometry/GeImpObject.h"
#include "geometry/GeInterval.h"
#include "geometry/NmCone.h"
#include "geometry/NmSampleList.h"

class ZuGeImpPointOnCurve3d;
class ZuGeImpCurve3d;

class NmBoundBox {
 public:
  static constexpr int kMaxGenerators = 8;

  NmBoundBox() noexcept = default;
  NmBoundBox(const NmBoundBox& other) noexcept = default;
  NmBoundBox& operator=(const NmBoundBox& other) noexcept = default;

  // Generator mode: origin + sum c_j g_j, c_j in [0, 1] (at most 8 generators).
  void setGenerators(int n, const double* origin, int k, const double* const* generators) noexcept;
  // Box mode: [min(a, b), max(a, b)] per coordinate.
  void setBox(int n, const double* a, const double* b) noexcept;
  // A single point.
  void setPoint(int n, const double* p) noexcept;

  bool isBox() const noexcept { return upper_.size() > 0; }
  int dimension() const noexcept { return origin_.size(); }
  int generatorCount() const noexcept { return generatorCount_; }
  const NmVector& origin() const noexcept { return origin_; }
  const NmVector& upper() const noexcept { return upper_; }
  const NmVector& generator(int j) const noexcept { return generators_[j]; }

  bool contains(const double* p, double tol) const noexcept;
  // The region extended without limit towards negative first coordinates.
  bool containsBelow(const double* p, double tol) const noexcept;
  bool isDisjoint(const NmBoundBox& other, double tol) const noexcept;
  // A box as generators along the axes.
  NmBoundBox toGenerators() const noexcept;
  void transform(const NmMatrix& m) noexcept;
  void translate(const NmVector& v) noexcept;

 private:
  bool containsWith(const double* p, double tol, bool below) const noexcept;

  NmVector origin_;
  NmVector upper_;
  int generatorCount_ = 0;
  NmVector generators_[kMaxGenerators];
};

class ZuGeSampleTreeNode : public QvHookAllocated {
 public:
  ZuGeSampleTreeNode() noexcept = default;
  // Every field but the children.
  ZuGeSampleTreeNode(const ZuGeSampleTreeNode& other) noexcept { copyRecord(other); }
  ZuGeSampleTreeNode& operator=(const ZuGeSampleTreeNode& other) noexcept {
    copyRecord(other);
    return *this;
  }
  void copyRecord(const ZuGeSampleTreeNode& other) noexcept;

  ZuGeInterval interval{1e-12};
  NmBoundBox bounds;
  NmDirectionCone cone;
  uint8_t boundsReady = 0;
  uint8_t coneOneSided = 0;
  int32_t firstSample = 0;
  int32_t lastSample = 0;
  int32_t midSample = -1;
  ZuGeSampleTreeNode* left = nullptr;
  ZuGeSampleTreeNode* right = nullptr;
};

class ZuGeSampleTree {
 public:
  ZuGeSampleTree() noexcept = default;
  explicit ZuGeSampleTree(const ZuGeSampleTreeNode& root) noexcept;
  ZuGeSampleTree(const ZuGeSampleTree&) = delete;
  ZuGeSampleTree& operator=(const ZuGeSampleTree&) = delete;
  // Children before parents, without recursion.
  ~ZuGeSampleTree();

  bool isEmpty() const noexcept { return root_ == nullptr; }
  ZuGeSampleTreeNode* root() const noexcept { return root_; }
  ZuGeSampleTreeNode* current() const noexcept { return current_; }
  void goRoot() noexcept { current_ = root_; }
  void goLeft() noexcept {
    if (hasLeft()) current_ = current_->left;
  }
  void goRight() noexcept {
    if (hasRight()) current_ = current_->right;
  }
  bool hasLeft() const noexcept { return current_ != nullptr && current_->left != nullptr; }
  bool hasRight() const noexcept { return current_ != nullptr && current_->right != nullptr; }
  // The child made as a copy of `record` becomes current; false when memory runs out.
  bool makeLeft(const ZuGeSampleTreeNode& record) noexcept;
  bool makeRight(const ZuGeSampleTreeNode& record) noexcept;
  ZuGeSampleTreeNode getCurrent() const noexcept { return current_ != nullptr ? *current_ : ZuGeSampleTreeNode(); }
  void setCurrent(const ZuGeSampleTreeNode& record) noexcept {
    if (current_ != nullptr) current_->copyRecord(record);
  }
  void goTo(ZuGeSampleTreeNode* node) noexcept { current_ = node; }
  // A new root (the old tree released); false when memory runs out.
  bool setRoot(const ZuGeSampleTreeNode& record) noexcept;
  // Calls f(node) for every node.
  template <class F>
  void forEach(F f) const noexcept;

 private:
  void release() noexcept;
  bool makeChild(ZuGeSampleTreeNode*& slot, const ZuGeSampleTreeNode& record) noexcept;

  ZuGeSampleTreeNode* root_ = nullptr;
  ZuGeSampleTreeNode* current_ = nullptr;
};

template <class F>
void ZuGeSampleTree::forEach(F f) const noexcept {
  // Depth-first with an explicit stack (the solvers keep trees within 64 levels).
  ZuGeSampleTreeNode* stack[130];
  int top = 0;
  if (root_ != nullptr) stack[top++] = root_;
  while (top > 0) {
    ZuGeSampleTreeNode* node = stack[--top];
    f(*node);
    if (node->right != nullptr && top < 130) stack[top++] = node->right;
    if (node->left != nullptr && top < 130) stack[top++] = node->left;
  }
}

// Hermite samples over [t0, t1] (see the module comment): nine on an empty
// list, else one between each pair of the node's samples; false when memory
// runs out.
bool sampleCurveHermite(ZuGeImpPointOnCurve3d& poc, double t0, double t1, int dim, ZuGeSampleList& list, int32_t& first,
                        int32_t& last, int32_t& mid) noexcept;
// The principal-axis box of a node's samples, widened for the Hermite spans;
// false when the samples must be refined or the eigen-solve fails.
bool buildNodeBounds(const ZuGeSampleList& list, int dim, int32_t first, int32_t last, double h, NmBoundBox& box,
                     double tol) noexcept;

class ZuGeCurveSampleData : public ZuGeImpObject {
 public:
  ZuGeCurveSampleData(const ZuGeSampleTreeNode& root, int dimension, ZuGeImpPointOnCurve3d& poc,
                      const ZuGeMatrix3d& transform, double planeHeight) noexcept;
  ~ZuGeCurveSampleData() override = default;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  void notifyModified(GeometryAssociationLink* link) override;
  void notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix) override;

  // False when the first sampling ran out of memory.
  bool isValid() const noexcept { return valid_; }
  int dimension() const noexcept { return dimension_; }
  void setDimension(int d) noexcept { dimension_ = d; }
  double planeHeight() const noexcept { return planeHeight_; }
  void setPlaneHeight(double h) noexcept { planeHeight_ = h; }
  ZuGeMatrix3d transform() const noexcept { return transform_; }
  void setTransform(const ZuGeMatrix3d& m) noexcept { transform_ = m; }
  ZuGeSampleList& samples() noexcept { return samples_; }
  ZuGeSampleTree& pieces() noexcept { return pieces_; }

 private:
  ZuGeMatrix3d transform_;
  ZuGeSampleList samples_;
  ZuGeSampleTree pieces_;
  double planeHeight_ = 0.0;
  uint32_t dimension_ = 3;
  bool valid_ = false;
};

// The sample data of the curve of `poc` over `range` in `dim` coordinates:
// an attached object with an equal root interval (re-framed when its frame
// or dimension differ), else a new one that is not attached to the curve
// (lines get +-1e6 for a missing end). The caller releases it with
// deleteIfUnreferenced. Null when memory runs out.
ZuGeCurveSampleData* getCurveSampleData(ZuGeImpPointOnCurve3d& poc, const ZuGeInterval& range, int dim,
                                        const ZuGeMatrix3d& frame, double offset) noexcept;
// Carries samples, node boxes and cones into a new frame, offset and dimension.
bool reframeSampleData(ZuGeCurveSampleData& data, const ZuGeMatrix3d& frame, double offset, int dim) noexcept;

// Twice the number of turns of the curve piece [from, to] (Hermite samples
// first..last of `list`, two-dimensional) about `point` in the XY plane;
// 11111 when the point lies on the curve or the pieces cannot be bounded.
int windingCount(const ZuGeImpCurve3d& curve, const ZuGePoint3d& point, double from, double to, ZuGeSampleList& list,
                 int32_t first, int32_t last, double eps) noexcept;
