#pragma once
// Saved views of a project: 3-D view states (camera, limit box, clip filters,
// region and scan visibility, background) and 2.5-D view states (a view of
// one scan from a direction).
//
// A 3-D view state holds its camera points, limit-box corners and clip nodes
// in a frame `offset` (the project's world-to-global frame at the time); the
// document stores them in the document's own frame, so loading starts at the
// identity, every re-basing moves the values from the old frame into the new
// one, and writing takes them back through `inverseOffset`.
#include <array>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "annotations/ViewStateRecords.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"
#include "platform/common/QvVector4T.h"
#include "platform/engine/EngineTypes.h"
#include "platform/engine/PointClipManager.h"

class CqvpViewState;
class CqvpViewState25D;

namespace Korveth::Nexmora::Data {

// A saved view of the project.
class ViewState {
 public:
  virtual ~ViewState() = default;
  // The identifier text of the view (compared as text, never parsed).
  const std::wstring& getId() const noexcept { return id_; }
  void setId(std::wstring id) { id_ = std::move(id); }
  const std::wstring& getTitle() const noexcept { return title_; }
  void setTitle(std::wstring title) { title_ = std::move(title); }
  // The annotations shown in this view.
  const std::vector<Foundation::QvUUID>& getVisibleAnnotations() const noexcept { return visibleAnnotations_; }
  void setVisibleAnnotations(std::vector<Foundation::QvUUID> ids) { visibleAnnotations_ = std::move(ids); }

  // A new, independent copy of the same concrete class; the copy's save
  // flag is set.
  virtual std::unique_ptr<ViewState> clone() const = 0;
  // Re-bases the view's geometry onto the new frame.
  virtual void transformBy(const Foundation::QvTransform& frame) = 0;

  // A view state whose flag is cleared is left out at save.
  bool getSaveFlag() const noexcept { return saved_; }
  void setSaveFlag(bool save) noexcept { saved_ = save; }

 protected:
  ViewState() = default;
  // Copies the texts and annotations; a copy is a new view state, to be saved.
  ViewState(const ViewState& other)
      : id_(other.id_), title_(other.title_), visibleAnnotations_(other.visibleAnnotations_) {}
  ViewState& operator=(const ViewState&) = default;

 private:
  std::wstring id_;
  std::wstring title_;
  std::vector<Foundation::QvUUID> visibleAnnotations_;
  bool saved_ = true;
};

// A saved 3-D view.
class ViewState3D : public ViewState {
 public:
  using Vec3 = Foundation::QvVector3T<double>;
  using Corner = Foundation::QvVector3T<float>;
  using Colour = Foundation::QvVector4T<float>;

  // Zero camera, no corners and no filter, the legacy background, display
  // values 0 and both frames the identity.
  ViewState3D();
  ~ViewState3D() override;
  // Deep copies: the copy holds the engine filter's own clone.
  ViewState3D(const ViewState3D&) = default;
  ViewState3D& operator=(const ViewState3D&) = default;

  // Takes every value of the record, the clip filter through a temporary
  // engine clip manager (a record without clip nodes and with the default
  // operation leaves the view without a filter). The frames stay as they are.
  void loadFromRecord(const ViewStateRecord& record);

  std::unique_ptr<ViewState> clone() const override;
  // R = frame x the old inverse frame moves the camera points, the up vector
  // (rotation only) and the corners (through double precision); each clip
  // node is given the frame itself. The frame becomes the view's offset.
  void transformBy(const Foundation::QvTransform& frame) override;

  // Radians.
  virtual double getFieldOfView() const { return fieldOfView_; }
  virtual void setFieldOfView(double radians) { fieldOfView_ = radians; }
  // Fills a "ViewState" element that the caller has created and attached:
  // attributes, "Camera", "LimitBox", "ClippingBoundaries" (with a filter),
  // "Regions" (a status equal to `defaultRegionId` goes to a
  // "DefaultRegionStatus" of its own), "ScanLocations", "VisibleAnnotations"
  // (when there are any) and "BackgroundColor", all in the document's frame.
  virtual void writeToElement(CqvpViewState* element, const std::wstring& defaultRegionId) const;

  const Vec3& getEye() const noexcept { return eye_; }
  const Vec3& getCenter() const noexcept { return center_; }
  const Vec3& getUp() const noexcept { return up_; }
  const std::vector<Corner>& getLimitBoxCorners() const noexcept { return limitBoxCorners_; }
  // Null when the view has no clip filter.
  const Engine::EngineMultiSpatialFilter* getSpatialFilter() const noexcept { return spatialFilter_.filter.get(); }
  int32_t getColorMode() const noexcept { return colorMode_; }
  const Colour& getGradientColor(int index) const noexcept { return gradientColors_[index == 0 ? 0 : 1]; }
  int32_t getPointSize() const noexcept { return pointSize_; }
  bool getParallelMode() const noexcept { return parallelMode_; }
  int32_t getLightingSides() const noexcept { return lightingSides_; }
  int32_t getShadingMode() const noexcept { return shadingMode_; }
  int32_t getEdgeLightingMode() const noexcept { return edgeLightingMode_; }
  const std::vector<ViewStateStatus>& getRegionStatus() const noexcept { return regionStatus_; }
  const std::vector<ViewStateStatus>& getScanStatus() const noexcept { return scanStatus_; }
  // The frame the geometry is held in, and its inverse.
  const Foundation::QvTransform& getOffset() const noexcept { return offset_; }
  const Foundation::QvTransform& getInverseOffset() const noexcept { return inverseOffset_; }

 private:
  // The view's own engine filter: copies hold a clone, never the same one.
  struct OwnedFilter {
    OwnedFilter() = default;
    OwnedFilter(const OwnedFilter& other) : filter(other.filter != nullptr ? other.filter->clone() : nullptr) {}
    OwnedFilter& operator=(const OwnedFilter& other) {
      if (this != &other) filter = other.filter != nullptr ? other.filter->clone() : nullptr;
      return *this;
    }
    std::unique_ptr<Engine::EngineMultiSpatialFilter> filter;
  };

  Vec3 eye_{0, 0, 0};
  Vec3 center_{0, 0, 0};
  Vec3 up_{0, 0, 0};
  std::vector<Corner> limitBoxCorners_;
  OwnedFilter spatialFilter_;
  int32_t colorMode_ = 0;
  double fieldOfView_ = 0.0;
  std::array<Colour, 2> gradientColors_;
  int32_t pointSize_ = 0;
  bool parallelMode_ = false;
  int32_t lightingSides_ = 0;
  int32_t shadingMode_ = 0;
  int32_t edgeLightingMode_ = 0;
  std::vector<ViewStateStatus> regionStatus_;
  std::vector<ViewStateStatus> scanStatus_;
  Foundation::QvTransform offset_;
  Foundation::QvTransform inverseOffset_;
};

// A saved 2.5-D view: one scan seen from a direction.
class ViewState25D : public ViewState {
 public:
  using Vec3 = Foundation::QvVector3T<double>;

  // Zero direction, field of view 0, colour mode 0 and a fresh scan
  // identifier.
  ViewState25D() = default;
  ViewState25D(const ViewState25D&) = default;
  ViewState25D& operator=(const ViewState25D&) = default;

  // The direction scaled to unit length (zero stays zero), the field of view
  // as the record's single-precision value, the scan identifier parsed from
  // its text (nil when empty or malformed).
  void loadFromRecord(const ViewState25DRecord& record);

  std::unique_ptr<ViewState> clone() const override;
  // Turns the direction by the rotation of the frame, without renormalising.
  void transformBy(const Foundation::QvTransform& frame) override;
  // Fills a "ViewState25D" element that the caller has created and attached;
  // identifiers in the plain text form.
  virtual void writeToElement(CqvpViewState25D* element) const;

  const Vec3& getDirection() const noexcept { return direction_; }
  double getFieldOfView() const noexcept { return fieldOfView_; }
  const Foundation::QvUUID& getScanId() const noexcept { return scanId_; }
  int32_t getColorMode() const noexcept { return colorMode_; }

 private:
  Vec3 direction_{0, 0, 0};
  double fieldOfView_ = 0.0;
  Foundation::QvUUID scanId_;
  int32_t colorMode_ = 0;
};

// The first view state of the list whose identifier equals `id` exactly;
// null when there is none.
ViewState* findViewStateById(const std::list<std::unique_ptr<ViewState>>& viewStates, const std::wstring& id);

}  // namespace Korveth::Nexmora::Data
