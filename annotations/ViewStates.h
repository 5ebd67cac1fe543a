#pragma once
// Saved views of a project: 3-D view states (camera, limit box, clip filters,
// region and scan visibility, background) and 2.5-D view states (a view of
// one scan from a direction).
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "annotations/ViewStateRecords.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"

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

  virtual std::unique_ptr<ViewState> clone() const = 0;
  // Re-bases the view's geometry onto the new frame.
  virtual void transformBy(const Foundation::QvTransform& frame) = 0;

  // A view state whose flag is cleared is left out at save.
  bool getSaveFlag() const noexcept { return saved_; }
  void setSaveFlag(bool save) noexcept { saved_ = save; }

 protected:
  ViewState() = default;
  ViewState(const ViewState&) = default;
  ViewState& operator=(const ViewState&) = default;

 private:
  std::wstring id_;
  std::wstring title_;
  std::vector<Foundation::QvUUID> visibleAnnotations_;
  bool saved_ = true;
};

class ViewState3D : public ViewState {
 public:
  // Radians.
  virtual double getFieldOfView() const = 0;
  virtual void setFieldOfView(double radians) = 0;
  // Fills a "ViewState" element; `unassignedLayer` is the identifier text of
  // the unassigned region's layer.
  virtual void writeToElement(CqvpViewState* element, const std::wstring& unassignedLayer) const = 0;

 protected:
  ViewState3D() = default;
};

class ViewState25D : public ViewState {
 public:
  // 2.5-D views keep their own frame.
  void transformBy(const Foundation::QvTransform&) override {}
  virtual void writeToElement(CqvpViewState25D* element) const = 0;

 protected:
  ViewState25D() = default;
};

// The first view state of the list whose identifier equals `id` exactly;
// null when there is none.
ViewState* findViewStateById(const std::list<std::unique_ptr<ViewState>>& viewStates, const std::wstring& id);

}  // namespace Korveth::Nexmora::Data
