/*
 * Copies parsed document elements into the records and engine nodes that a project works with,
 * testing optional children for null before use. Camera, viewport, limit box and segment readers
 * return a refusal when their element is missing, while the layer, region and classification
 * readers simply leave their target alone. readPointCloudSegmentsElement drives those quieter
 * readers and hands operation trees and spatial filters to separate functions.
 */
#include "annotations/ProjectRecords.h"

#include <memory>

#include "annotations/SelectionReaders.h"
#include "document/CqvpElements.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;

namespace {

constexpr QvCode kOk = Foundation::QV_SUCCESS;
constexpr QvCode kRefused = Foundation::QV_FAILURE;

template <class Corner>
Foundation::QvVector3T<double> cornerOf(const Corner& c) {
  return {c.X, c.Y, c.Z};
}

}  // namespace

// The camera is reset before anything is copied, so an absent child leaves the default and not a
// value from an earlier read. A null element is refused before the reset and changes nothing.
QvCode readCameraElement(ProjectCamera& record, const CqvpTyArcBallCamera* element) {
  if (!element) return kRefused;
  Engine::CameraNode& camera = record.camera;
  camera = Engine::CameraNode();
  if (const auto* o = element->Orientation) camera.orientation = Foundation::QvQuaternion(o->w, o->x, o->y, o->z);
  if (const auto* c = element->Center) camera.center = cornerOf(*c);
  if (element->Distance) camera.distance = element->Distance->Value;
  if (element->Orthographic) camera.orthographic = element->Orthographic->Value != 0;
  if (element->Visible) camera.visible = element->Visible->Value != 0;
  if (element->NodeName) camera.nodeName = element->NodeName->Value;
  if (element->NearPlane) camera.nearPlane = element->NearPlane->Value;
  if (element->FarPlane) camera.farPlane = element->FarPlane->Value;
  if (element->FieldOfView) camera.fieldOfView = element->FieldOfView->Value;
  if (element->UpAxis) camera.upAxis = static_cast<uint32_t>(element->UpAxis->Value);
  return kOk;
}

// A viewport without a camera child is refused too, through the null test in readCameraElement.
QvCode readActiveViewportElement(ProjectActiveViewport& record, const CqvpActiveViewport* element) {
  if (!element) return kRefused;
  return readCameraElement(record.camera, element->tyArcBallCamera);
}

// A null element leaves the layer as it was; otherwise the layer is reset first, so missing
// bounds, color or operation tree keep their defaults.
void readLayerElement(Engine::LayerNode& layer, const CqvpLayer* element) {
  if (!element) return;
  layer = Engine::LayerNode();
  if (const auto* bounds = element->SelectionBounds) {
    if (bounds->Min) layer.selectionBounds.min = cornerOf(*bounds->Min);
    if (bounds->Max) layer.selectionBounds.max = cornerOf(*bounds->Max);
  }
  if (const auto* color = element->Color)
    layer.color = {static_cast<float>(color->R), static_cast<float>(color->G), static_cast<float>(color->B)};
  layer.visible = element->Visible != 0;
  layer.locked = element->Locked != 0;
  layer.removed = element->Removed != 0;
  layer.name = element->Name;
  layer.index = element->Index;
  layer.id = element->Id;
  if (element->OperationTree) readOperationTreeElement(layer.tree, element->OperationTree->RootNode);
}

// Layers are appended in document order to those already in the record, so reading twice adds them
// twice. The default layer is replaced, and only when the document has one.
void readRegionManagerElement(ProjectSegments& record, const CqvpRegionManager* element) {
  if (!element) return;
  if (element->DefaultLayer && element->DefaultLayer->Layer) {
    auto layer = std::make_unique<Engine::LayerNode>();
    readLayerElement(*layer, element->DefaultLayer->Layer);
    record.segments.defaultLayer = std::move(layer);
  }
  if (element->RegionArray) {
    for (const CqvpLayer* child : element->RegionArray->Layer) {
      Engine::LayerNode layer;
      readLayerElement(layer, child);
      record.segments.layers.push_back(std::move(layer));
    }
  }
}

void readClassificationManagerElement(ProjectSegments& record, const CqvpClassificationManager* element) {
  if (!element) return;
  for (const CqvpClassification* child : element->Classification) {
    Engine::ClassificationNode node;
    // Keeps the low 16 bits of the Id: 65538 is stored as 2.
    node.code = static_cast<uint16_t>(static_cast<uint32_t>(child->Id) & 0xFFFFu);
    node.name = child->Name;
    node.visible = child->Visible != 0;
    node.locked = child->Locked != 0;
    if (const auto* color = child->Color)
      node.color = {static_cast<float>(color->R), static_cast<float>(color->G), static_cast<float>(color->B), 0.0f};
    record.segments.classifications.push_back(std::move(node));
  }
}

// The box must have exactly as many faces, and each face as many vertices, as the fixed arrays in
// the node. A refusal can come after some fields are already written, so the caller should discard
// the box then.
QvCode readLimitBoxElement(ProjectLimitBox& record, const CqvpLimitBox* element) {
  if (!element) return kRefused;
  Engine::LimitBoxNode& box = record.box;
  box.visible = element->Visible != 0;
  box.nodeName = element->NodeName;
  box.firstTime = element->FirstTime != 0;
  if (element->Face.size() != box.faces.size()) return kRefused;
  for (size_t i = 0; i < box.faces.size(); ++i) {
    const CqvpFace* face = element->Face[i];
    auto& vertices = box.faces[i].vertices;
    // Checked before the inner loop because that loop indexes the document's vertex list by the
    // node's own vertex count.
    if (face->Vertex.size() != vertices.size()) return kRefused;
    for (size_t k = 0; k < vertices.size(); ++k) {
      const CqvpVertex* v = face->Vertex[k];
      vertices[k] = {v->x, v->y, v->z};
    }
  }
  return kOk;
}

// One malformed box does not stop the rest: with three boxes and a bad second one, two are stored
// and the result is still a refusal.
QvCode readLimitBoxesElement(ProjectLimitBoxes& record, const CqvpLimitBoxes* element) {
  if (!element) return kRefused;
  QvCode result = kOk;
  for (const CqvpLimitBox* child : element->LimitBox) {
    // Filled as a local and moved in only on success, so a half-read box never reaches the record.
    ProjectLimitBox box(record.engineState, "LimitBox");
    if (readLimitBoxElement(box, child) == kOk) record.boxes.push_back(std::move(box));
    else result = kRefused;
  }
  return result;
}

// Refuses only a null element; the parts below it are optional and report no failure of their own.
QvCode readPointCloudSegmentsElement(ProjectSegments& record, const CqvpPointCloudSegmentList* element) {
  if (!element) return kRefused;
  readRegionManagerElement(record, element->RegionManager);
  // The manager's presence alone creates a delete tree. If it has no DeleteRegion, the tree reader
  // is given a null root.
  if (const auto* deleteManager = element->DeleteRegionManager) {
    auto tree = std::make_unique<Engine::OperationTreeIntermNode>();
    readOperationTreeElement(*tree, deleteManager->DeleteRegion ? deleteManager->DeleteRegion->RootNode : nullptr);
    record.segments.deleteTree = std::move(tree);
  }
  // Likewise, a clip manager without a MultiSpatialFilter still yields a default node, so the
  // record shows that the manager was present.
  if (const auto* clipManager = element->ClipManager) {
    auto clips = std::make_unique<Engine::ClipManagerNode>();
    if (clipManager->MultiSpatialFilter) readMultiSpatialFilterElement(*clips, clipManager->MultiSpatialFilter);
    record.segments.clipManager = std::move(clips);
  }
  readClassificationManagerElement(record, element->ClassificationManager);
  return kOk;
}

}  // namespace Korveth::Nexmora::Data
