#pragma once
// Measurement scene nodes: measurements and labels that are scene nodes of
// the engine and annotations of the project. The project state builds them
// from the measurement records when a project opens, has each write its own
// element into "Measurements" when it is saved, and moves the ones attached
// to a scan when that scan moves.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "annotations/AnnotationData.h"
#include "annotations/Endpoints.h"
#include "annotations/MeasurementDisplayText.h"
#include "annotations/MeasurementRecords.h"
#include "annotations/MeasurementResolvers.h"
#include "annotations/SnapFrames.h"
#include "platform/common/QvBox2D.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector2T.h"
#include "platform/common/QvVector4T.h"
#include "platform/engine/tySceneNode.h"

class CqvpMeasurements;

namespace Korveth::Nexmora::Engine {
class QvEngineState;
class tyCamera;
}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Data {

// Selection of an object the host can pick. Scene nodes forward it to their
// own selected flag; the one byte of state is carried over by copies.
class QvSelectableItem {
 public:
  virtual ~QvSelectableItem() = default;
  virtual void setSelected(bool selected) = 0;
  virtual bool isSelected() const = 0;

  uint8_t getSelectableState() const noexcept { return selectableState_; }
  void setSelectableState(uint8_t state) noexcept { selectableState_ = state; }

 protected:
  QvSelectableItem() = default;
  QvSelectableItem(const QvSelectableItem&) = default;
  QvSelectableItem& operator=(const QvSelectableItem&) = default;

 private:
  uint8_t selectableState_ = 0;
};

// While one lives on a thread, the measurements made there start with the nil
// identifier instead of drawing a fresh one: for a loader that then gives
// every node the identifier of its record (loadCommonFields).
class MeasurementIdentifiersFromRecords {
 public:
  MeasurementIdentifiersFromRecords() noexcept;
  ~MeasurementIdentifiersFromRecords();
  MeasurementIdentifiersFromRecords(const MeasurementIdentifiersFromRecords&) = delete;
  MeasurementIdentifiersFromRecords& operator=(const MeasurementIdentifiersFromRecords&) = delete;
  static bool active() noexcept;
};

// A measurement or label: a scene node of the engine that is an annotation of
// the project, with one visibility shared by both. Derived values (boxes,
// distances, angles) change only in update.
class tyMeasurement : public Engine::tySceneNode, public QvAnnotation, public QvSelectableItem {
 public:
  ~tyMeasurement() override = default;

  // Selection goes to the scene node's flag.
  void setSelected(bool selected) override { Engine::tySceneNode::setSelected(selected); }
  bool isSelected() const override { return Engine::tySceneNode::isSelected(); }

  // A new node of the same class with the copied state; null for the base.
  virtual std::unique_ptr<tyMeasurement> clone() const { return nullptr; }
  // Recomputes the derived values and the bounding box; nothing in the base.
  virtual void update() {}
  // The engine's refresh of the node's box is the measurement's update.
  void updateGlobalBoundingBox() override { update(); }
  // Whether the node shows in the camera's view; the base answers false.
  virtual bool isInView(const Engine::tyCamera& camera) const;
  // Appends the measurement's element to "Measurements"; nothing in the base.
  virtual void writeToElement(CqvpMeasurements* element) const { (void)element; }
  // The text the host shows beside the node; empty in the base.
  virtual std::wstring getDisplayText() const { return {}; }
  // Identifiers of other objects the node refers to; none in the base.
  virtual std::vector<Foundation::QvUUID> getReferencedIds() const { return {}; }

  virtual void setFlag1(bool flag) { flag1_ = flag; }
  virtual bool getFlag1() const { return flag1_; }
  virtual bool hasActivePick() const { return activePickIndex_ >= 0; }
  // Writes the active pick's position; the base answers hasActivePick and
  // leaves `position` alone.
  virtual bool getActivePickPosition(Foundation::QvVector3T<double>& position) const;
  virtual int32_t getActivePickIndex() const { return activePickIndex_; }
  virtual void setFlag2(bool flag) { flag2_ = flag; }
  virtual bool getFlag2() const { return flag2_; }
  // Moves what the node stores in world coordinates by `transform`, then
  // updates; nothing in the base.
  virtual void transformBy(const Foundation::QvTransform& transform) { (void)transform; }
  // Where the host anchors the node's text; the node position in the base.
  virtual Foundation::QvVector3T<double> getAnchorPosition() const { return getPosition(); }

  // Copies the fields every measurement record has (colours, precision,
  // units, path, source, converted flag, identifiers, annotation data).
  virtual void loadCommonFields(const MeasurementRecord& record);

  AnnotationData& getInfo() override { return info_; }
  const AnnotationData& getInfo() const override { return info_; }

  // -1 for none (the default).
  void setActivePickIndex(int32_t index) noexcept { activePickIndex_ = index; }

  const std::wstring& getTypeText() const noexcept { return *typeText_; }
  const std::wstring& getPath() const noexcept { return path_; }
  // The setters of saved fields mark the node's project changed when the
  // value changes.
  void setPath(const std::wstring& path) { assignMarkingChanged(path_, path); }
  uint32_t getPrecision() const noexcept { return precision_; }
  void setPrecision(uint32_t precision) noexcept { assignMarkingChanged(precision_, precision); }
  uint32_t getUnits() const noexcept { return units_; }
  void setUnits(uint32_t units) noexcept { assignMarkingChanged(units_, units); }
  const Foundation::QvVector4T<float>& getLineColor() const noexcept { return lineColor_; }
  void setLineColor(const Foundation::QvVector4T<float>& c) noexcept { assignMarkingChanged(lineColor_, c); }
  const Foundation::QvVector4T<float>& getFillColor() const noexcept { return fillColor_; }
  void setFillColor(const Foundation::QvVector4T<float>& c) noexcept { assignMarkingChanged(fillColor_, c); }
  const Foundation::QvVector4T<float>& getTextColor() const noexcept { return textColor_; }
  void setTextColor(const Foundation::QvVector4T<float>& c) noexcept { assignMarkingChanged(textColor_, c); }
  uint32_t getMeasurementSource() const noexcept { return measurementSource_; }
  void setMeasurementSource(uint32_t source) noexcept { assignMarkingChanged(measurementSource_, source); }
  bool getHasConverted() const noexcept { return hasConverted_; }
  void setHasConverted(bool converted) noexcept { assignMarkingChanged(hasConverted_, converted); }
  const Foundation::QvUUID& getRelated25DId() const noexcept { return related25DId_; }
  void setRelated25DId(const Foundation::QvUUID& id) noexcept { assignMarkingChanged(related25DId_, id); }
  // When set, points are in view by their screen position instead of the
  // frustum and limit-box tests.
  const QvProjectionFunction& getProjectionFunction() const noexcept { return projection_; }
  void setProjectionFunction(QvProjectionFunction projection) { projection_ = std::move(projection); }

  // The point in the project's current coordinate system: transformed by the
  // project's coordinate transformation when the node's system differs.
  Foundation::QvVector3T<double> toProjectCoordinates(const Foundation::QvVector3T<double>& point) const;
  // World to global through the engine state (unchanged without one).
  Foundation::QvVector3T<double> toGlobal(const Foundation::QvVector3T<double>& point) const;

 protected:
  tyMeasurement(Engine::QvEngineState* state, std::wstring_view typeText = {}, std::wstring_view description = {});

  // Hands the state the copy operation carries over to a new node of the same
  // state: scene-node state, selectable byte, type text, description, title,
  // path, precision, units, the first 2-D box, the three main colours, the
  // float and the size. Identifiers and the rest stay the copy's own.
  void copyTo(tyMeasurement& target) const;

  // The point test: global(p) in the camera's frustum and in the active limit
  // box; or, with a projection function, on the camera's screen.
  bool pointInView(const Engine::tyCamera& camera, const Foundation::QvVector3T<double>& point,
                   bool allowScreenTest) const;
  bool inFrustum(const Engine::tyCamera& camera, const Foundation::QvVector3T<double>& global) const;
  bool inLimitBox(const Foundation::QvVector3T<double>& global) const;

  // Writes the common sequence of children after the element's own ones.
  template <class Element>
  void writeCommonFields(Element& element) const;

  // Marks the node's project changed (nothing for a node without state).
  void markProjectChanged() noexcept;
  template <class T>
  void assignMarkingChanged(T& field, const T& value) {
    if (field == value) return;
    field = value;
    markProjectChanged();
  }

  const std::wstring* typeText_;  // kept text (Foundation::qvKeptText)
  AnnotationData info_;
  std::wstring path_;
  uint32_t precision_ = 2;
  uint32_t units_ = 0;
  Foundation::QvBox2D box2D_;
  Foundation::QvVector4T<float> lineColor_{0.1f, 0.1f, 0.1f, 1.0f};
  Foundation::QvVector4T<float> fillColor_{0.0f, 0.0f, 0.0f, 0.75f};
  Foundation::QvVector4T<float> textColor_{0.9f, 0.9f, 0.9f, 1.0f};
  Foundation::QvVector4T<float> extraColor1_{0.9f, 0.9f, 0.9f, 1.0f};
  Foundation::QvVector4T<float> extraColor2_{0.0f, 0.4f, 0.8f, 1.0f};
  uint32_t extraCount_ = 2;
  float lineWidth_ = 2.0f;
  Foundation::QvVector2T<float> size_{16.0f, 12.0f};
  uint32_t measurementSource_ = 1;
  bool hasConverted_ = false;
  Foundation::QvUUID related25DId_ = Foundation::QvUUID::nil();
  int32_t activePickIndex_ = -1;
  Foundation::QvBox2D box2DSecond_;
  bool flag1_ = false;
  bool flag2_ = false;
  QvProjectionFunction projection_;
};

// A label showing its annotation title at the node position.
class QvLabelBase : public tyMeasurement {
 public:
  QvLabelBase(Engine::QvEngineState* state, std::wstring_view typeText, std::wstring_view description);

  int32_t getAnnotationKind() const override { return kAnnotationKindLabel; }
  std::unique_ptr<tyMeasurement> clone() const override;
  void update() override;
  bool isInView(const Engine::tyCamera& camera) const override;
  std::wstring getDisplayText() const override { return info_.title; }
  bool getActivePickPosition(Foundation::QvVector3T<double>& position) const override;
  void transformBy(const Foundation::QvTransform& transform) override;

  virtual std::wstring getText() const { return info_.title; }

  // Position, title, description, visibility, node name and the common fields
  // from the record, then update.
  void loadFromRecord(const NoteRecord& record);

  uint32_t getLabelCode() const noexcept { return labelCode_; }

 protected:
  uint32_t labelCode_ = 0;
};

class QvPointLabel : public QvLabelBase {
 public:
  QvPointLabel(Engine::QvEngineState* state, std::wstring_view typeText, std::wstring_view description);
  std::unique_ptr<tyMeasurement> clone() const override;
};

class QvNote : public QvPointLabel {
 public:
  explicit QvNote(Engine::QvEngineState* state);
  std::unique_ptr<tyMeasurement> clone() const override;
  void writeToElement(CqvpMeasurements* element) const override;
};

// A picked coordinate: the node's translation.
class tySinglePick : public tyMeasurement {
 public:
  explicit tySinglePick(Engine::QvEngineState* state);

  int32_t getAnnotationKind() const override { return kAnnotationKindLabel; }
  std::unique_ptr<tyMeasurement> clone() const override;
  void update() override;
  bool isInView(const Engine::tyCamera& camera) const override;
  void writeToElement(CqvpMeasurements* element) const override;
  void transformBy(const Foundation::QvTransform& transform) override;
};

// A distance between two endpoints, possibly snapped to a frame.
class tyDistanceMeasurement : public tyMeasurement {
 public:
  explicit tyDistanceMeasurement(Engine::QvEngineState* state);
  ~tyDistanceMeasurement() override;

  int32_t getAnnotationKind() const override { return kAnnotationKindDistance; }
  std::unique_ptr<tyMeasurement> clone() const override;
  void update() override;
  bool isInView(const Engine::tyCamera& camera) const override;
  void writeToElement(CqvpMeasurements* element) const override;
  std::wstring getDisplayText() const override;
  std::vector<Foundation::QvUUID> getReferencedIds() const override;
  bool getActivePickPosition(Foundation::QvVector3T<double>& position) const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  Foundation::QvVector3T<double> getAnchorPosition() const override { return midpoint_; }

  virtual std::shared_ptr<QvEndpoint> getPick1() const { return pick1_; }
  virtual std::shared_ptr<QvEndpoint> getPick2() const { return pick2_; }
  // Null when the distance is not snapped.
  virtual const SnapFrame* getSnapFrame() const { return snapFrame_.get(); }

  void setPick1(std::shared_ptr<QvEndpoint> pick) {
    pick1_ = std::move(pick);
    markProjectChanged();
  }
  void setPick2(std::shared_ptr<QvEndpoint> pick) {
    pick2_ = std::move(pick);
    markProjectChanged();
  }
  // The node owns the frame; the previous one goes (after the renderer that
  // refers to it is rebuilt by updateEndpointResolver).
  void setSnapFrame(std::unique_ptr<SnapFrame> frame);
  uint32_t getSnapMode() const noexcept { return snapMode_; }
  void setSnapMode(uint32_t mode) noexcept { assignMarkingChanged(snapMode_, mode); }
  uint32_t getSnapAxis() const noexcept { return snapAxis_; }
  void setSnapAxis(uint32_t axis) noexcept { assignMarkingChanged(snapAxis_, axis); }

  // Rebuilds the resolver renderer for the frame, snap mode and snap axis;
  // a snap mode outside 0-2 keeps the renderer there is.
  void updateEndpointResolver();
  MeasurementResolverRenderer* getResolverRenderer() const noexcept { return renderer_.get(); }
  // The snap renderer, or null when the renderer is not one.
  MeasurementSnapResolverRenderer* getSnapRenderer() const noexcept;

  double getDistance() const noexcept { return distance_; }
  const Foundation::QvVector3T<double>& getMidpoint() const noexcept { return midpoint_; }

 private:
  std::shared_ptr<QvEndpoint> pick1_;
  std::shared_ptr<QvEndpoint> pick2_;
  Foundation::QvVector3T<double> midpoint_{};
  double distance_ = 0.0;
  // Declared before the renderer so that it outlives it.
  std::unique_ptr<SnapFrame> snapFrame_;
  // Frames the renderer may still refer to until it is rebuilt.
  std::unique_ptr<SnapFrame> retiredFrame_;
  uint32_t snapMode_ = 0;
  uint32_t snapAxis_ = 2;
  std::unique_ptr<MeasurementResolverRenderer> renderer_;
};

// One picked point (on a cylinder or not).
class SinglePointMeasurement : public tyMeasurement {
 public:
  explicit SinglePointMeasurement(Engine::QvEngineState* state);

  int32_t getAnnotationKind() const override { return kAnnotationKindSinglePoint; }
  std::unique_ptr<tyMeasurement> clone() const override;
  void update() override;
  bool isInView(const Engine::tyCamera& camera) const override;
  void writeToElement(CqvpMeasurements* element) const override;
  std::wstring getDisplayText() const override;
  std::vector<Foundation::QvUUID> getReferencedIds() const override;
  bool getActivePickPosition(Foundation::QvVector3T<double>& position) const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  Foundation::QvVector3T<double> getAnchorPosition() const override;

  virtual std::shared_ptr<QvEndpoint> getPick() const { return pick_; }
  void setPick(std::shared_ptr<QvEndpoint> pick) {
    pick_ = std::move(pick);
    markProjectChanged();
  }

 private:
  std::shared_ptr<QvEndpoint> pick_;
};

// Two points with surface normals and the corner where the surfaces meet.
class AdvancedMeasurement : public tyMeasurement {
 public:
  explicit AdvancedMeasurement(Engine::QvEngineState* state);

  int32_t getAnnotationKind() const override { return kAnnotationKindAngle; }
  std::unique_ptr<tyMeasurement> clone() const override;
  void update() override;
  bool isInView(const Engine::tyCamera& camera) const override;
  void writeToElement(CqvpMeasurements* element) const override;
  std::wstring getDisplayText() const override;
  bool getActivePickPosition(Foundation::QvVector3T<double>& position) const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  Foundation::QvVector3T<double> getAnchorPosition() const override { return cornerM_; }

  void setPoints(const Foundation::QvVector3T<double>& p1, const Foundation::QvVector3T<double>& p2) noexcept {
    point1_ = p1;
    point2_ = p2;
  }
  void setNormals(const Foundation::QvVector3T<double>& n1, const Foundation::QvVector3T<double>& n2) noexcept {
    normal1_ = n1;
    normal2_ = n2;
  }
  void setShowStyle(uint32_t style) noexcept { assignMarkingChanged(showStyle_, style); }
  const Foundation::QvVector3T<double>& getPoint1() const noexcept { return point1_; }
  const Foundation::QvVector3T<double>& getPoint2() const noexcept { return point2_; }
  const Foundation::QvVector3T<double>& getNormal1() const noexcept { return normal1_; }
  const Foundation::QvVector3T<double>& getNormal2() const noexcept { return normal2_; }
  const Foundation::QvVector3T<double>& getCorner() const noexcept { return cornerM_; }
  const Foundation::QvVector3T<double>& getResolvedA() const noexcept { return resolvedA_; }
  const Foundation::QvVector3T<double>& getResolvedB() const noexcept { return resolvedB_; }
  uint32_t getShowStyle() const noexcept { return showStyle_; }
  double getDistance() const noexcept { return distance_; }
  double getAngle() const noexcept { return angle_; }

 private:
  Foundation::QvVector3T<double> point1_{};
  Foundation::QvVector3T<double> point2_{};
  Foundation::QvVector3T<double> resolvedA_{};
  Foundation::QvVector3T<double> resolvedB_{};
  Foundation::QvVector3T<double> vectorAM_{};
  Foundation::QvVector3T<double> vectorBM_{};
  Foundation::QvVector3T<double> normal1_{};
  Foundation::QvVector3T<double> normal2_{};
  Foundation::QvVector3T<double> cornerM_{};
  double distance_ = 0.0;
  double angle_ = 0.0;
  uint32_t showStyle_ = 0;
};

// The angle at pick 2 between picks 1 and 3.
class AngleMeasurement : public tyMeasurement {
 public:
  explicit AngleMeasurement(Engine::QvEngineState* state);

  int32_t getAnnotationKind() const override { return kAnnotationKindAngle; }
  std::unique_ptr<tyMeasurement> clone() const override;
  void update() override;
  bool isInView(const Engine::tyCamera& camera) const override;
  void writeToElement(CqvpMeasurements* element) const override;
  std::wstring getDisplayText() const override;
  bool getActivePickPosition(Foundation::QvVector3T<double>& position) const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  Foundation::QvVector3T<double> getAnchorPosition() const override { return centroid_; }

  void setPicks(const Foundation::QvVector3T<double>& p1, const Foundation::QvVector3T<double>& p2,
                const Foundation::QvVector3T<double>& p3) noexcept {
    pick1_ = p1;
    pick2_ = p2;
    pick3_ = p3;
  }
  const Foundation::QvVector3T<double>& getPick1() const noexcept { return pick1_; }
  const Foundation::QvVector3T<double>& getPick2() const noexcept { return pick2_; }
  const Foundation::QvVector3T<double>& getPick3() const noexcept { return pick3_; }
  double getAngle() const noexcept { return angle_; }
  const Foundation::QvVector3T<double>& getCentroid() const noexcept { return centroid_; }

 private:
  Foundation::QvVector3T<double> pick1_{};
  Foundation::QvVector3T<double> pick2_{};
  Foundation::QvVector3T<double> pick3_{};
  double angle_ = 0.0;
  Foundation::QvVector3T<double> centroid_{};
};

}  // namespace Korveth::Nexmora::Data
