#pragma once
// Resolvers turn the two endpoints of a distance measurement into the points
// that are measured and the distance between them: plainly (point to point,
// cylinders to their axis or rim), or snapped to one axis of a frame (along
// the axis, in the plane normal to it, or whichever of the two is longer).
// Renderers pair a distance measurement with the resolver it measures with.
// The advanced resolver turns two points with surface normals into the corner
// where the two surfaces meet.
#include <cstdint>
#include <memory>

#include "annotations/Endpoints.h"
#include "annotations/SnapFrames.h"
#include "platform/common/QvCylinder.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Data {

// The kind of an endpoint pair for the resolvers. An endpoint is point-like
// when it is a coordinate endpoint or a cylinder endpoint in centre mode, and
// outer when it is a cylinder endpoint in outer mode.
enum EndpointPairKind : int {
  EndpointPairOther = 0,         // an endpoint of another class or mode
  EndpointPairPoints = 1,        // both point-like
  EndpointPairPointOuter = 2,    // a point-like, b outer
  EndpointPairOuterPoint = 3,    // a outer, b point-like
  EndpointPairOuterOuter = 4,    // both outer
};

// 0-4 as EndpointPairKind.
int classifyEndpointPair(const QvEndpoint& a, const QvEndpoint& b);

// The iterative searches the snap resolvers adjust outer (rim) endpoints with.
// The rim of a cylinder is the full circle about its origin, normal to its
// axis of symmetry, of its radius. In plane mode a step projects onto the
// plane through the segment's start normal to the snap axis; in axis mode it
// takes the nearest point on the line through it along the axis.
namespace ResolverSearch {

// The two-rim search gives up after this many steps.
inline constexpr uint32_t kTwoRimMaxSteps = 10000;
// The search from a point stops by itself once a step no longer shortens the
// segment; this bound only keeps near-tangent rims of a damaged file from
// creeping on for billions of steps of less than the length tolerance.
inline constexpr uint32_t kRimMaxSteps = 100000;
// Segment lengths equal within this are taken as converged.
inline constexpr double kLengthTolerance = 1e-10;

struct Segment {
  Foundation::QvVector3T<double> start{};
  Foundation::QvVector3T<double> end{};
  uint32_t steps = 0;     // steps taken
  bool lastOnA = false;   // two rims: the last step used rim A (start on A)
};

// A point-like endpoint at `point` against a rim: steps until one does not
// shorten the segment. The rim endpoint belongs at the result's start.
Segment searchRimFromPoint(const Foundation::QvVector3T<double>& point, const Foundation::QvCylinder& rim,
                           const Foundation::QvVector3T<double>& axis, bool planeMode);

// Two rims A and B: steps on B, A, B, ... until a step after the first leaves
// the segment's length unchanged, at most kTwoRimMaxSteps.
Segment searchTwoRims(const Foundation::QvCylinder& rimA, const Foundation::QvCylinder& rimB,
                      const Foundation::QvVector3T<double>& axis, bool planeMode);

}  // namespace ResolverSearch

class EndpointResolver {
 public:
  virtual ~EndpointResolver();
  // Moves a and b to the points that are measured.
  virtual void resolve(QvEndpoint& a, QvEndpoint& b) = 0;
  virtual double distance(const QvEndpoint& a, const QvEndpoint& b) const = 0;

 protected:
  EndpointResolver() = default;
  EndpointResolver(const EndpointResolver&) = default;
  EndpointResolver& operator=(const EndpointResolver&) = default;
};

// Point to point: cylinders go to their origin (centre mode) or to the rim
// point nearest the other endpoint (outer mode).
class EndpointSimpleResolver : public EndpointResolver {
 public:
  EndpointSimpleResolver() = default;
  EndpointSimpleResolver(const EndpointSimpleResolver&) = default;
  EndpointSimpleResolver& operator=(const EndpointSimpleResolver&) = default;
  ~EndpointSimpleResolver() override;

  void resolve(QvEndpoint& a, QvEndpoint& b) override;
  // |position(a) - position(b)|.
  double distance(const QvEndpoint& a, const QvEndpoint& b) const override;
};

// A resolver snapped to one axis of a frame. resolve sets the stored point;
// the distance is |position(a) - stored point| (b is not looked at).
class EndpointSnapResolver : public EndpointResolver {
 public:
  ~EndpointSnapResolver() override;

  double distance(const QvEndpoint& a, const QvEndpoint& b) const override;

  virtual Foundation::QvVector3T<double> getStoredPoint() const { return storedPoint_; }
  virtual void setStoredPoint(const Foundation::QvVector3T<double>& point) { storedPoint_ = point; }

  // The axis the resolver snaps to, a unit vector (kept as given).
  const Foundation::QvVector3T<double>& getAxis() const noexcept { return axis_; }
  void setAxis(const Foundation::QvVector3T<double>& axis) noexcept { axis_ = axis; }

 protected:
  EndpointSnapResolver() = default;
  explicit EndpointSnapResolver(const Foundation::QvVector3T<double>& axis) noexcept : axis_(axis) {}
  EndpointSnapResolver(const EndpointSnapResolver&) = default;
  EndpointSnapResolver& operator=(const EndpointSnapResolver&) = default;

  // The plane (plane = true) or axis resolve with the resolver's axis: adjusts
  // the pair and writes the stored point. A pair of another kind is left as it
  // is and the stored point unchanged.
  void resolveSnapped(QvEndpoint& a, QvEndpoint& b, bool plane);

 private:
  Foundation::QvVector3T<double> storedPoint_{};
  Foundation::QvVector3T<double> axis_{0.0, 0.0, 1.0};
};

// The longer of the plane and axis results; on a tie the axis result.
class EndpointAutoResolver : public EndpointSnapResolver {
 public:
  EndpointAutoResolver() = default;
  explicit EndpointAutoResolver(const Foundation::QvVector3T<double>& axis) noexcept : EndpointSnapResolver(axis) {}
  EndpointAutoResolver(const EndpointAutoResolver&) = default;
  EndpointAutoResolver& operator=(const EndpointAutoResolver&) = default;
  ~EndpointAutoResolver() override;

  void resolve(QvEndpoint& a, QvEndpoint& b) override;
};

// Along the axis: the stored point is the foot of b on the line through a.
class EndpointAxisResolver : public EndpointSnapResolver {
 public:
  EndpointAxisResolver() = default;
  explicit EndpointAxisResolver(const Foundation::QvVector3T<double>& axis) noexcept : EndpointSnapResolver(axis) {}
  EndpointAxisResolver(const EndpointAxisResolver&) = default;
  EndpointAxisResolver& operator=(const EndpointAxisResolver&) = default;
  ~EndpointAxisResolver() override;

  void resolve(QvEndpoint& a, QvEndpoint& b) override;
};

// In the plane normal to the axis: the stored point is b projected on the
// plane through a.
class EndpointPlaneResolver : public EndpointSnapResolver {
 public:
  EndpointPlaneResolver() = default;
  explicit EndpointPlaneResolver(const Foundation::QvVector3T<double>& axis) noexcept : EndpointSnapResolver(axis) {}
  EndpointPlaneResolver(const EndpointPlaneResolver&) = default;
  EndpointPlaneResolver& operator=(const EndpointPlaneResolver&) = default;
  ~EndpointPlaneResolver() override;

  void resolve(QvEndpoint& a, QvEndpoint& b) override;
};

// Two points with their surface normals (unit or zero) into three points: 1
// on the first surface, 2 on the second and 3 the corner where they meet in
// the cross-section through pA normal to their common line. Parallel normals
// give pA, pB and their midpoint. The outputs are in/out: a point whose
// intersection is not found keeps the value the buffer holds.
class AdvancedMeasurementResolver {
 public:
  AdvancedMeasurementResolver() = default;
  AdvancedMeasurementResolver(const AdvancedMeasurementResolver&) = default;
  AdvancedMeasurementResolver& operator=(const AdvancedMeasurementResolver&) = default;
  virtual ~AdvancedMeasurementResolver();

  virtual void resolve(const Foundation::QvVector3T<double>& pA, const Foundation::QvVector3T<double>& nA,
                       const Foundation::QvVector3T<double>& pB, const Foundation::QvVector3T<double>& nB,
                       Foundation::QvVector3T<double>& point1, Foundation::QvVector3T<double>& point2,
                       Foundation::QvVector3T<double>& point3) const;
};

class MeasurementResolverRenderer {
 public:
  virtual ~MeasurementResolverRenderer();
  virtual EndpointResolver& getResolver() = 0;
  virtual const EndpointResolver& getResolver() const = 0;

 protected:
  MeasurementResolverRenderer() = default;
  MeasurementResolverRenderer(const MeasurementResolverRenderer&) = default;
  MeasurementResolverRenderer& operator=(const MeasurementResolverRenderer&) = default;
};

class MeasurementSimpleResolverRenderer : public MeasurementResolverRenderer {
 public:
  MeasurementSimpleResolverRenderer() = default;
  ~MeasurementSimpleResolverRenderer() override;

  EndpointResolver& getResolver() override { return resolver_; }
  const EndpointResolver& getResolver() const override { return resolver_; }

 private:
  EndpointSimpleResolver resolver_;
};

// A renderer snapped to one axis of the measurement's frame. The frame is not
// owned: the renderer must not outlive it.
class MeasurementSnapResolverRenderer : public MeasurementResolverRenderer {
 public:
  ~MeasurementSnapResolverRenderer() override;

  virtual EndpointSnapResolver& getSnapResolver() = 0;
  virtual const EndpointSnapResolver& getSnapResolver() const = 0;
  EndpointResolver& getResolver() override { return getSnapResolver(); }
  const EndpointResolver& getResolver() const override { return getSnapResolver(); }

  const SnapFrame* getFrame() const noexcept { return frame_; }
  void setFrame(const SnapFrame* frame) noexcept { frame_ = frame; }
  uint32_t getAxisIndex() const noexcept { return axisIndex_; }
  void setAxisIndex(uint32_t axisIndex) noexcept { axisIndex_ = axisIndex; }

 protected:
  MeasurementSnapResolverRenderer(const SnapFrame* frame, uint32_t axisIndex) noexcept
      : frame_(frame), axisIndex_(axisIndex) {}

 private:
  const SnapFrame* frame_ = nullptr;
  uint32_t axisIndex_ = 0;
};

class MeasurementAutoResolverRenderer : public MeasurementSnapResolverRenderer {
 public:
  MeasurementAutoResolverRenderer(const SnapFrame* frame, uint32_t axisIndex,
                                  const Foundation::QvVector3T<double>& axis) noexcept
      : MeasurementSnapResolverRenderer(frame, axisIndex), resolver_(axis) {}
  ~MeasurementAutoResolverRenderer() override;

  EndpointSnapResolver& getSnapResolver() override { return resolver_; }
  const EndpointSnapResolver& getSnapResolver() const override { return resolver_; }

 private:
  EndpointAutoResolver resolver_;
};

class MeasurementAxisResolverRenderer : public MeasurementSnapResolverRenderer {
 public:
  MeasurementAxisResolverRenderer(const SnapFrame* frame, uint32_t axisIndex,
                                  const Foundation::QvVector3T<double>& axis) noexcept
      : MeasurementSnapResolverRenderer(frame, axisIndex), resolver_(axis) {}
  ~MeasurementAxisResolverRenderer() override;

  EndpointSnapResolver& getSnapResolver() override { return resolver_; }
  const EndpointSnapResolver& getSnapResolver() const override { return resolver_; }

 private:
  EndpointAxisResolver resolver_;
};

class MeasurementPlaneResolverRenderer : public MeasurementSnapResolverRenderer {
 public:
  MeasurementPlaneResolverRenderer(const SnapFrame* frame, uint32_t axisIndex,
                                   const Foundation::QvVector3T<double>& axis) noexcept
      : MeasurementSnapResolverRenderer(frame, axisIndex), resolver_(axis) {}
  ~MeasurementPlaneResolverRenderer() override;

  EndpointSnapResolver& getSnapResolver() override { return resolver_; }
  const EndpointSnapResolver& getSnapResolver() const override { return resolver_; }

 private:
  EndpointPlaneResolver resolver_;
};

// The renderer for a distance measurement's snap frame, snap mode and snap
// axis: no frame gives the simple renderer; snap mode 0, 1 or 2 the auto,
// axis or plane renderer whose resolver's axis is column snapAxis of the
// frame's rotation and whose stored point is 0; any other snap mode null,
// meaning "keep the renderer you have". A snap axis outside 0-2 names no
// column of the frame: the renderer keeps that index (so it is written back as
// stored) and its resolver snaps to the frame's Z column.
std::unique_ptr<MeasurementResolverRenderer> makeResolverRenderer(const SnapFrame* frame, uint32_t snapMode,
                                                                  uint32_t snapAxis);

}  // namespace Korveth::Nexmora::Data
