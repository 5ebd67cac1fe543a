#pragma once
// The annotation objects a project state holds: measurement scene nodes,
// markups, 3-D and 2.5-D view states and the navigator trees, as the abstract
// bases the project state calls (refresh, transformBy, writers), and the
// builder that makes them from the information manager's records when a
// project is opened. The named group tree is complete here.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "annotations/AnnotationData.h"
#include "annotations/Endpoints.h"
#include "annotations/MeasurementRecords.h"
#include "annotations/SnapFrames.h"
#include "annotations/ViewStateRecords.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/engine/tySceneNode.h"

class CqvpMeasurements;
class CqvpViewState;
class CqvpViewState25D;
class CqvpStates;
class CqvpProjectNavigator;
class CqvpScans;

namespace Korveth::Nexmora::Engine {
class PointCloudProject;
class PointRegionManager;
}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Data {

class QvProjectStateBase;

// A measurement or label: a scene node of the engine that is an annotation of
// the project. Its refresh is the scene node's updateGlobalBoundingBox.
class tyMeasurement : public Engine::tySceneNode, public QvAnnotation {
 public:
  ~tyMeasurement() override = default;

  // Copies the fields every measurement record has (colours, precision,
  // units, path, source, converted flag, identifiers, annotation data).
  virtual void loadCommonFields(const MeasurementRecord& record) = 0;
  // Moves the measurement: its position and its endpoints' positions become
  // the transform applied to them.
  virtual void transformBy(const Foundation::QvTransform& transform) = 0;
  // Appends the measurement's element to "Measurements".
  virtual void writeToElement(CqvpMeasurements* element) const = 0;

 protected:
  explicit tyMeasurement(QvProjectStateBase* state);
};

// A distance between two endpoints, possibly snapped to a frame.
class tyDistanceMeasurement : public tyMeasurement {
 public:
  int32_t getAnnotationKind() const override { return kAnnotationKindDistance; }
  virtual std::shared_ptr<QvEndpoint> getPick1() const = 0;
  virtual std::shared_ptr<QvEndpoint> getPick2() const = 0;
  // Null when the distance is not snapped.
  virtual const SnapFrame* getSnapFrame() const = 0;

 protected:
  explicit tyDistanceMeasurement(QvProjectStateBase* state) : tyMeasurement(state) {}
};

// One picked point (on a cylinder or not).
class SinglePointMeasurement : public tyMeasurement {
 public:
  int32_t getAnnotationKind() const override { return kAnnotationKindSinglePoint; }
  virtual std::shared_ptr<QvEndpoint> getPick() const = 0;

 protected:
  explicit SinglePointMeasurement(QvProjectStateBase* state) : tyMeasurement(state) {}
};

// A drawn markup.
class QvMarkup : public QvAnnotation {
 public:
  ~QvMarkup() override = default;
  int32_t getAnnotationKind() const override { return kAnnotationKindMarkup; }
  virtual void transformBy(const Foundation::QvTransform& transform) = 0;
  // Appends "QvMarkup" with its children to "Measurements".
  virtual void writeToElement(CqvpMeasurements* element) const = 0;

 protected:
  QvMarkup() = default;
};

// A saved view of the project.
class ViewState {
 public:
  virtual ~ViewState() = default;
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

// The project navigator: up to three trees (view states, regions, scans).
class NavigatorTrees {
 public:
  virtual ~NavigatorTrees() = default;
  virtual bool hasStateTree() const = 0;
  virtual bool hasRegionTree() const = 0;
  virtual bool hasScanTree() const = 0;
  virtual bool isScanTreeIsolated() const = 0;
  // Appends the view-state entries (and groups) to "States".
  virtual void writeStateTree(CqvpStates* element, const std::list<std::unique_ptr<ViewState>>& viewStates) const = 0;
  // Appends "DefaultRegion" and "Regions" to "ProjectNavigator".
  virtual void writeRegionTree(CqvpProjectNavigator* element) const = 0;
  // Appends the scan entries (and groups) to "Scans".
  virtual void writeScanTree(CqvpScans* element) const = 0;

 protected:
  NavigatorTrees() = default;
};

void writeNavigatorStateTree(const NavigatorTrees& trees, CqvpStates* element,
                             const std::list<std::unique_ptr<ViewState>>& viewStates);
void writeNavigatorRegionTree(const NavigatorTrees& trees, CqvpProjectNavigator* element);
void writeNavigatorScanTree(const NavigatorTrees& trees, CqvpScans* element);

// The tree of named groups of a project (the root is named "root").
class GroupTree {
 public:
  struct Group {
    std::wstring name;
    std::vector<Group> children;
  };

  GroupTree() = default;
  const Group& getRoot() const noexcept { return root_; }
  Group& getRoot() noexcept { return root_; }
  // Drops every group below the root.
  void clear() noexcept { root_.children.clear(); }

 private:
  Group root_{L"root", {}};
};

// Makes the annotation objects of an opened project from their records. Each
// operation answers null for a record it does not build; a measurement comes
// back with its kind-specific values set (the state then applies visibility,
// name and common fields, except for notes, which their record sets
// completely).
class AnnotationObjectBuilder {
 public:
  virtual ~AnnotationObjectBuilder() = default;
  virtual std::unique_ptr<tyMeasurement> buildAngle(QvProjectStateBase& state, const AngleRecord& record);
  virtual std::unique_ptr<tyMeasurement> buildNote(QvProjectStateBase& state, const NoteRecord& record);
  virtual std::unique_ptr<tyMeasurement> buildDistance(QvProjectStateBase& state, const DistanceRecord& record);
  virtual std::unique_ptr<tyMeasurement> buildSinglePoint(QvProjectStateBase& state, const SinglePointRecord& record);
  virtual std::unique_ptr<tyMeasurement> buildPick(QvProjectStateBase& state, const PickRecord& record);
  virtual std::unique_ptr<tyMeasurement> buildAdvanced(QvProjectStateBase& state, const AdvancedRecord& record);
  virtual std::unique_ptr<QvMarkup> buildMarkup(QvProjectStateBase& state, const MarkupRecord& record);
  virtual std::unique_ptr<ViewState3D> buildViewState3D(QvProjectStateBase& state, const ViewStateRecord& record);
  virtual std::unique_ptr<ViewState25D> buildViewState25D(QvProjectStateBase& state, const ViewState25DRecord& record);
  virtual std::unique_ptr<NavigatorTrees> buildNavigator(QvProjectStateBase& state,
                                                         const ProjectNavigatorRecord& record,
                                                         Engine::PointRegionManager* regions,
                                                         Engine::PointCloudProject* project);
};

}  // namespace Korveth::Nexmora::Data
