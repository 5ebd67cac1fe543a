#pragma once
// The measurement, markup and attached-project records read from the
// document's "Measurements" element before any measurement object exists, and
// their readers. Copies of a record share its endpoints and snap frame (the
// measurement nodes clone them); everything else is copied deeply.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "annotations/AnnotationData.h"
#include "annotations/Endpoints.h"
#include "annotations/ISerializable.h"
#include "annotations/SnapFrames.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvVector3T.h"
#include "platform/common/QvVector4T.h"
#include "platform/engine/QvQualityMetric.h"

class CxmlElement;
class CqvpMeasurements;
class CqvpPick1;
class CqvpPick2;
class CqvpOrthoSnap;
class CqvpQvMarkup;
class CqvpFEQualityMetric;

namespace Korveth::Nexmora::Engine {
class QvEngineState;
}

namespace Korveth::Nexmora::Data {

class QvProjectStateBase;

// The part common to notes, distances, single points, angles, picks and
// advanced measurements.
struct MeasurementRecord {
  bool visible = true;  // as the "Visible" element's own default
  std::wstring nodeName;
  Foundation::QvVector4T<float> textColor{};
  Foundation::QvVector4T<float> lineColor{};
  Foundation::QvVector4T<float> fillColor{};
  uint32_t precision = 0;
  uint32_t units = 0;
  std::wstring path;
  bool hasConverted = false;
  uint32_t measurementSource = 0;
  std::wstring guidText;
  // The identifier of guidText, parsed once by the reader (nil when the text
  // is not one).
  Foundation::QvUUID guid = Foundation::QvUUID::nil();
  std::wstring relate25DGuidText;
  // The reader always sets its identifier (from "AnnotationInfo" or from the
  // GUID text).
  AnnotationData annotationData = annotationDataWithNilId();
  bool hasAnnotationInfo = false;
};

// A label.
struct NoteRecord : MeasurementRecord {
  std::wstring text;
  std::wstring description;
  Foundation::QvVector3T<double> position{};
};

struct DistanceRecord : MeasurementRecord {
  DistanceRecord() = default;
  // For the reader, which sets both picks at once: they start null.
  struct PicksSetByReader {};
  explicit DistanceRecord(PicksSetByReader) : pick1(), pick2() {}

  // Never null: a pick the document lacks is a point at the origin.
  std::shared_ptr<QvEndpoint> pick1 = std::make_shared<QvCoordinateEndpoint>();
  std::shared_ptr<QvEndpoint> pick2 = std::make_shared<QvCoordinateEndpoint>();
  std::shared_ptr<SnapFrame> snapFrame;  // null without one
  int32_t snapMode = 0;                  // 0 automatic, 1 axis, 2 plane
  int32_t snapAxis = 2;                  // 0 X, 1 Y, 2 Z
  Foundation::QvVector3T<double> snapCoordinate{};
};

struct SinglePointRecord : MeasurementRecord {
  std::shared_ptr<QvEndpoint> pick = std::make_shared<QvCoordinateEndpoint>();  // never null
};

struct AngleRecord : MeasurementRecord {
  Foundation::QvVector3T<double> pick1{};
  Foundation::QvVector3T<double> pick2{};
  Foundation::QvVector3T<double> pick3{};
};

struct PickRecord : MeasurementRecord {
  Foundation::QvVector3T<double> position{};
};

struct AdvancedRecord : MeasurementRecord {
  Foundation::QvVector3T<double> pick1{};
  Foundation::QvVector3T<double> pick2{};
  Foundation::QvVector3T<double> normal1{};
  Foundation::QvVector3T<double> normal2{};
  uint32_t showStyle = 0;
};

struct MarkupRecord {
  bool visible = true;  // read from the attribute, which reads 0 when absent
  std::wstring scanIdText;
  uint32_t style = 0;
  Foundation::QvVector4T<float> color{};
  AnnotationData annotationData;
  std::vector<Foundation::QvVector3T<double>> positions;
  std::vector<Foundation::QvVector3T<double>> normals;
  std::vector<Foundation::QvVector3T<int64_t>> triangles;
};

// A document element kept as read, with its whole subtree, for elements the
// records do not model but a save must write back unchanged. Copies are deep.
class KeptElement {
 public:
  KeptElement() noexcept = default;
  // Takes a deep copy of `source`; throws std::bad_alloc when memory runs out.
  explicit KeptElement(const CxmlElement& source);
  KeptElement(const KeptElement& other);
  KeptElement(KeptElement&& other) noexcept;
  KeptElement& operator=(const KeptElement& other);
  KeptElement& operator=(KeptElement&& other) noexcept;
  ~KeptElement();

  // The kept element (generic elements throughout); null for an empty one.
  const CxmlElement* get() const noexcept { return element_; }
  // A fresh deep copy for a writer to append; the caller owns it. Null when
  // empty or when memory runs out.
  CxmlElement* copy() const;

 private:
  CxmlElement* element_ = nullptr;
};

// The list of each kind, in their order, and the 2.5-D measurements beside
// them. The numbers are the kinds' places in the list order; places 1, 2, 3,
// 6 and 8 have no kind, so no record is ever read into them.
struct MeasurementLists {
  std::vector<NoteRecord> notes;                  // 0 "tyNote"
  std::vector<DistanceRecord> distances;          // 4 "tyDistance"
  std::vector<SinglePointRecord> singlePoints;    // 5 "SinglePointMeasurement"
  std::vector<AngleRecord> angles;                // 7 "Angle"
  std::vector<PickRecord> picks;                  // 9 "tyPick"
  std::vector<AdvancedRecord> advanced;           // 10 "Advanced"
  std::vector<MarkupRecord> markups;              // 11 "QvMarkup"
  std::vector<AttachedProject> attachedProjects;  // 12 "AttachedProject"

  // "Qv25DNote", "Qv25DDistance" and "Qv25DAngle" elements as read, in
  // document order, for the save to write back.
  std::vector<KeptElement> elements25D;
};

// The record of the document's "Measurements" element.
class ProjectMeasurements final : public KeyedRecord {
 public:
  explicit ProjectMeasurements(QvProjectStateBase* state = nullptr) : KeyedRecord("Measurements"), engineState(state) {}
  ProjectMeasurements(const ProjectMeasurements&) = default;
  ProjectMeasurements& operator=(const ProjectMeasurements&) = default;
  ~ProjectMeasurements() = default;

  // The state that global snap frames follow; not owned, may be null.
  QvProjectStateBase* engineState = nullptr;
  MeasurementLists lists;
};

// Reads every measurement, markup and attached project of the element into the
// record's lists (appended, each kind in document order) and keeps the 2.5-D
// elements. 101 for a null element, else 100.
Foundation::QvCode readMeasurementsElement(ProjectMeasurements& record, const CqvpMeasurements* element);

// A new endpoint from a pick: a cylinder endpoint for a cylinder pick with its
// cylinder, else a coordinate endpoint at the pick's x, y, z (the origin for a
// null pick). Never null.
std::shared_ptr<QvEndpoint> readEndpointElement(const CqvpPick1* element);
std::shared_ptr<QvEndpoint> readEndpointElement(const CqvpPick2* element);

// Fills the snap frame, mode, axis and coordinate of a distance record from an
// "OrthoSnap" element (nothing for a null element). A global frame follows
// `state`.
void readOrthoSnap(DistanceRecord& record, const CqvpOrthoSnap* element, const Engine::QvEngineState* state);

// Reads one "QvMarkup" element into a record appended to the markup list
// (nothing for a null element).
void readMarkupElement(ProjectMeasurements& record, const CqvpQvMarkup* element);

// Fills the metric from an "FEQualityMetric" element (nothing for a null
// element); without "R" the covariance is the identity.
void readCylinderQualityMetric(Engine::QvCylinderQualityMetric& metric, const CqvpFEQualityMetric* element);

}  // namespace Korveth::Nexmora::Data
