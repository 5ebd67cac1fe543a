#pragma once
// The keyed records of the camera, the active viewport, the point-cloud
// segments and the limit boxes, with their readers from the document. Every
// reader takes the record to fill and the element (which may be null).
#include <string>
#include <vector>

#include "annotations/ISerializable.h"
#include "platform/common/QvCode.h"
#include "platform/engine/SelectionRecords.h"
#include "platform/engine/tyCamera.h"
#include "platform/engine/tyLimitBox.h"

class CqvpTyArcBallCamera;
class CqvpActiveViewport;
class CqvpRegionManager;
class CqvpLayer;
class CqvpClassificationManager;
class CqvpLimitBox;
class CqvpLimitBoxes;
class CqvpPointCloudSegmentList;

namespace Korveth::Nexmora::Data {

class QvProjectStateBase;

// A keyed record made for one engine state (not owned).
class EngineStateRecord : public KeyedRecord {
 public:
  QvProjectStateBase* engineState = nullptr;

 protected:
  EngineStateRecord() = default;
  EngineStateRecord(QvProjectStateBase* state, std::string key) : KeyedRecord(std::move(key)), engineState(state) {}
};

// A "tyArcBallCamera" element (no key of its own).
class ProjectCamera : public EngineStateRecord {
 public:
  ProjectCamera() = default;
  explicit ProjectCamera(QvProjectStateBase* state, std::string key = {}) : EngineStateRecord(state, std::move(key)) {}

  Engine::CameraNode camera;
};

// "ActiveViewport": the viewport's camera.
class ProjectActiveViewport : public EngineStateRecord {
 public:
  ProjectActiveViewport() = default;
  explicit ProjectActiveViewport(QvProjectStateBase* state, std::string key = {})
      : EngineStateRecord(state, std::move(key)), camera(state) {}

  ProjectCamera camera;
};

// "PointCloudSegmentList": regions, the delete region, the clips and the
// point classes. The default layer stays null until a document gives one, so
// that the engine taking the record keeps its own default layer.
class ProjectSegments : public EngineStateRecord {
 public:
  ProjectSegments() = default;
  explicit ProjectSegments(QvProjectStateBase* state, std::string key = {})
      : EngineStateRecord(state, std::move(key)) {}

  Engine::PointCloudSegmentsNode segments;
};

// One "LimitBox".
class ProjectLimitBox : public EngineStateRecord {
 public:
  ProjectLimitBox() = default;
  explicit ProjectLimitBox(QvProjectStateBase* state, std::string key = {})
      : EngineStateRecord(state, std::move(key)) {}

  Engine::LimitBoxNode box;
};

// "LimitBoxes": the boxes read, in document order.
class ProjectLimitBoxes : public EngineStateRecord {
 public:
  ProjectLimitBoxes() = default;
  explicit ProjectLimitBoxes(QvProjectStateBase* state, std::string key = {})
      : EngineStateRecord(state, std::move(key)) {}

  std::vector<ProjectLimitBox> boxes;
};

// 101 for a null element, else 100; absent children keep the camera's
// defaults.
Foundation::QvCode readCameraElement(ProjectCamera& record, const CqvpTyArcBallCamera* element);
// The camera of an "ActiveViewport" (its "tyArcBallCamera" child): 101 for a
// null element or one without a camera, else 100.
Foundation::QvCode readActiveViewportElement(ProjectActiveViewport& record, const CqvpActiveViewport* element);

// The regions: a "DefaultLayer" with a "Layer" replaces the default layer,
// every "Layer" of "RegionArray" is appended. A null element changes nothing.
void readRegionManagerElement(ProjectSegments& record, const CqvpRegionManager* element);
// Fills `layer` from a default layer node; a null element changes nothing.
void readLayerElement(Engine::LayerNode& layer, const CqvpLayer* element);
// Appends one class per "Classification" (code = low 16 bits of Id, alpha 0).
void readClassificationManagerElement(ProjectSegments& record, const CqvpClassificationManager* element);

// 100, or 101 for a null element or a box not made of exactly six faces of
// exactly four vertices each (the fields read until then stay set).
Foundation::QvCode readLimitBoxElement(ProjectLimitBox& record, const CqvpLimitBox* element);
// Appends every box that reads; 101 when one was refused (or for a null
// element), 100 otherwise. A caller takes none of the list on 101.
Foundation::QvCode readLimitBoxesElement(ProjectLimitBoxes& record, const CqvpLimitBoxes* element);

// The segment step: the regions, then (when present) the delete region's
// tree and the clip manager, each replacing an earlier one, then the point
// classes. 101 for a null element, else 100.
Foundation::QvCode readPointCloudSegmentsElement(ProjectSegments& record, const CqvpPointCloudSegmentList* element);

}  // namespace Korveth::Nexmora::Data
