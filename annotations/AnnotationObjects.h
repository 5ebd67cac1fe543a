#pragma once
// The annotation objects a project state holds (measurement scene nodes,
// markups, 3-D and 2.5-D view states and the navigator trees), the named
// group tree, and the builder that makes the objects from the information
// manager's records when a project is opened.
#include <memory>
#include <string>
#include <vector>

#include "annotations/Measurements.h"
#include "annotations/NavigatorTrees.h"
#include "annotations/QvMarkup.h"
#include "annotations/ViewStates.h"

namespace Korveth::Nexmora::Engine {
class PointCloudProject;
class PointRegionManager;
}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Data {

class QvProjectStateBase;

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
