// The document writers of the measurement scene nodes: one element per node
// under "Measurements", its own children first, then the common sequence.
// Coordinates are written as stored (no project-coordinate step).
#include <array>

#include "annotations/Measurements.h"
#include "document/CqvpElements.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvVector3T;
using Foundation::QvVector4T;

namespace {

// Element values of the document's enumerations.
constexpr uint32_t kEndPointTypeCoordinate = 1;
// Set only once the endpoint proves to be a DesktopCylinderEndpoint; it replaces the coordinate
// value written first.
constexpr uint32_t kEndPointTypeCylinder = 2;
constexpr uint32_t kCylinderSnapModeCenter = 1;
constexpr uint32_t kCylinderSnapModeOuter = 2;
// The cylinder of an endpoint is written as a thin disc.
constexpr double kCylinderEndpointLength = 1e-5;

// Takes the result of an add call directly, so a child that could not be added is skipped instead
// of dereferenced. The element only needs x, y and z, which lets one function fill positions,
// picks, normals and snap coordinates.
template <class Element>
void setPoint(Element* element, const QvVector3T<double>& p) {
  if (element == nullptr) return;
  element->x = p.x;
  element->y = p.y;
  element->z = p.z;
}

// Only three components go out. The fourth stays behind: a fill colour of {0, 0, 0, 0.75} is
// written as r = g = b = 0.
template <class Element>
void setColor(Element* element, const QvVector4T<float>& c) {
  if (element == nullptr) return;
  element->r = static_cast<double>(c.x);
  element->g = static_cast<double>(c.y);
  element->b = static_cast<double>(c.z);
}

// The value converts by plain assignment to the type of the element's Value member, so callers
// cast enumerations and flags to the wanted integer type first.
template <class Element, class Value>
void setValue(Element* element, const Value& value) {
  if (element != nullptr) element->Value = value;
}

// Makes a child that has no builder and links it into `slot` while the slot
// is empty, as a builder would.
template <class Child, class Parent>
Child* addUnbuiltChild(Parent& parent, Child*& slot) {
  // This function owns the child until addChild accepts it. A refused child is deleted here, and
  // the null result tells the caller to write nothing into it.
  auto* child = new Child();
  if (!parent.addChild(child)) {
    delete child;
    return nullptr;
  }
  // A second child of the same kind is still linked and returned, but the slot keeps pointing at
  // the first.
  if (slot == nullptr) slot = child;
  return child;
}

// Expects nine values row by row: index 3 * row + column, so v[5] is row 1, column 2 and lands in
// yz.
void writeRotation(CqvpRotation* element, const std::array<double, 9>& v) {
  if (element == nullptr) return;
  element->xx = v[0];
  element->xy = v[1];
  element->xz = v[2];
  element->yx = v[3];
  element->yy = v[4];
  element->yz = v[5];
  element->zx = v[6];
  element->zy = v[7];
  element->zz = v[8];
}

// The endpoint's Position: a coordinate, or a desktop cylinder endpoint with
// its cylinder, fit quality and covariance.
void writeCylinderEndpoint(CqvpPosition* element, const QvEndpoint& endpoint) {
  if (element == nullptr) return;
  setPoint(element, endpoint.getPosition());
  // Every endpoint starts as a coordinate, so one that is not a desktop cylinder endpoint is
  // complete at the return below.
  element->EndPointType = kEndPointTypeCoordinate;
  const auto* desktop = dynamic_cast<const DesktopCylinderEndpoint*>(&endpoint);
  if (desktop == nullptr) return;
  element->EndPointType = kEndPointTypeCylinder;
  CqvpCylinderEndPoint* end = element->addCylinderEndPoint();
  if (end == nullptr) return;
  // Any mode other than OuterMode is written as center.
  end->CylinderSnapMode =
      desktop->getSnapMode() == QvCylinderEndpoint::OuterMode ? kCylinderSnapModeOuter : kCylinderSnapModeCenter;
  end->QualityPreviewUUID = desktop->getQualityPreviewId().getWString();

  CqvpCylinder* cylinder = addUnbuiltChild(*end, end->Cylinder);
  if (cylinder == nullptr) return;
  const Foundation::QvCylinder& c = desktop->getCylinder();
  cylinder->radius = c.getRadius();
  // The fixed disc length is written whatever length the endpoint's own cylinder has; radius,
  // origin and axis are the real ones.
  cylinder->length = kCylinderEndpointLength;
  cylinder->CenterX = c.getOrigin().x;
  cylinder->CenterY = c.getOrigin().y;
  cylinder->CenterZ = c.getOrigin().z;
  cylinder->AxisX = c.getAxisOfSymmetry().x;
  cylinder->AxisY = c.getAxisOfSymmetry().y;
  cylinder->AxisZ = c.getAxisOfSymmetry().z;

  CqvpFEQualityMetric* metric = cylinder->addFEQualityMetric();
  if (metric == nullptr) return;
  const Engine::QvInlinerQualityMetric& quality = desktop->getQualityMetric();
  metric->meanDistanceDeviation = quality.meanDistanceDeviation;
  metric->standardDistanceDeviation = quality.standardDistanceDeviation;
  metric->meanAngleDeviation = quality.meanAngleDeviation;
  metric->standardAngleDeviation = quality.standardAngleDeviation;
  // Coverage exists only on the cylinder metric; for another metric type the element's field is
  // left as it was created.
  if (const auto* cylinderQuality = dynamic_cast<const Engine::QvCylinderQualityMetric*>(&quality))
    metric->coverage = cylinderQuality->coverage;
  // The rotation element serves here as a container for a 3x3 matrix: its nine fields carry the
  // covariance, not a rotation.
  writeRotation(metric->addRotation(), quality.covariance.toCovarianceMatrix());
}

// The point is written twice: as x, y, z on the pick itself, and again in its Position child,
// which also holds the endpoint type and cylinder.
template <class Pick>
void writePick(Pick* element, const std::shared_ptr<QvEndpoint>& endpoint) {
  // The caller has already added the pick element by the time this runs, so a missing endpoint
  // leaves a pick element without values.
  if (element == nullptr || endpoint == nullptr) return;
  setPoint(element, endpoint->getPosition());
  writeCylinderEndpoint(element->addPosition(), *endpoint);
}

// Document values of the snap mode and axis; 0 (omitted) outside 0-2.
uint32_t resolutionModeOf(uint32_t snapMode) {
  switch (snapMode) {
    case 0: return 3;  // "Auto"
    case 1: return 1;  // "Axis"
    case 2: return 2;  // "Plane"
    default: return 0;
  }
}
// Shifted by one because 0 is reserved for "omitted": axis 0 gives 1, axis 2 gives 3, axis 3 gives
// 0.
uint32_t directionOf(uint32_t snapAxis) { return snapAxis <= 2 ? snapAxis + 1 : 0; }

}  // namespace

// Shared tail of every writer below. Each calls it last, on its own element type, so the common
// children follow the kind-specific ones. A template is used because those element types are only
// required to offer the same add functions.
template <class Element>
void tyMeasurement::writeCommonFields(Element& element) const {
  setValue(element.addVisible(), isVisible() ? 1 : 0);
  setValue(element.addNodeName(), getNodeName());
  setValue(element.addPrecision(), static_cast<int32_t>(precision_));
  setValue(element.addUnits(), static_cast<int32_t>(units_));
  setValue(element.addPath(), path_);
  setValue(element.addMeasurementSource(), static_cast<int32_t>(measurementSource_));
  setValue(element.addHasConverted(), hasConverted_ ? 1 : 0);
  setValue(element.addGUID(), info_.id.toLegacyString());
  // Written as text in the legacy form, which loadCommonFields parses back with fromLegacyString.
  setValue(element.addRelate25DGUID(), related25DId_.toLegacyString());
  setColor(element.addTextColor(), textColor_);
  setColor(element.addLineColor(), lineColor_);
  setColor(element.addFillColor(), fillColor_);
  if (CqvpAnnotationInfo* info = addUnbuiltChild(element, element.AnnotationInfo)) writeAnnotationInfo(info_, info);
}

// The title travels as the Text child and the description as its own child; loadFromRecord puts
// the record's text back into the title.
void QvNote::writeToElement(CqvpMeasurements* element) const {
  if (element == nullptr) return;
  CqvpTyNote* note = element->addTyNote();
  if (note == nullptr) return;
  setPoint(note->addPosition(), getTranslation());
  setValue(note->addText(), info_.title);
  // An empty description produces no child at all, not an empty one.
  if (!info_.description.empty()) setValue(note->addDescription(), info_.description);
  writeCommonFields(*note);
}

void tySinglePick::writeToElement(CqvpMeasurements* element) const {
  if (element == nullptr) return;
  CqvpTyPick* pick = element->addTyPick();
  if (pick == nullptr) return;
  setPoint(pick->addPosition(), getTranslation());
  writeCommonFields(*pick);
}

void tyDistanceMeasurement::writeToElement(CqvpMeasurements* element) const {
  if (element == nullptr) return;
  CqvpTyDistance* distance = element->addTyDistance();
  if (distance == nullptr) return;
  writePick(distance->addPick1(), getPick1());
  writePick(distance->addPick2(), getPick2());
  // Snap mode and axis are written only inside OrthoSnap, so without a snap frame neither reaches
  // the document.
  if (const SnapFrame* frame = getSnapFrame()) {
    if (CqvpOrthoSnap* snap = distance->addOrthoSnap()) {
      if (CqvpSnapFrame* holder = snap->addSnapFrame()) {
        // The global frame has no values of its own; the presence of the empty child is what
        // identifies it.
        if (dynamic_cast<const SnapFrameGlobal*>(frame) != nullptr) {
          holder->addSnapFrameGlobal();
        } else if (const auto* fixed = dynamic_cast<const SnapFrameFixed*>(frame)) {
          if (CqvpSnapFrameFixed* element = holder->addSnapFrameFixed()) {
            std::array<double, 9> rows{};
            // Row-major order matches the index order writeRotation expects.
            fixed->getRotation().toRowMajor(rows.data());
            writeRotation(element->addRotation(), rows);
          }
        }
      }
      snap->ResolutionMode = resolutionModeOf(snapMode_);
      snap->Direction = directionOf(snapAxis_);
      // The stored point lives in the snap resolver, so the coordinate is written only when the
      // current renderer is a snap renderer.
      if (const MeasurementSnapResolverRenderer* renderer = getSnapRenderer())
        setPoint(snap->addSnapCoordinate(), renderer->getSnapResolver().getStoredPoint());
    }
  }
  writeCommonFields(*distance);
}

void SinglePointMeasurement::writeToElement(CqvpMeasurements* element) const {
  if (element == nullptr) return;
  CqvpSinglePointMeasurement* single = element->addSinglePointMeasurement();
  if (single == nullptr) return;
  writePick(single->addPick1(), getPick());
  writeCommonFields(*single);
}

// Only the inputs are written. Distance, angle, the resolved points and the corner are left out,
// since update() derives them again from these points and normals.
void AdvancedMeasurement::writeToElement(CqvpMeasurements* element) const {
  if (element == nullptr) return;
  CqvpAdvanced* advanced = element->addAdvanced();
  if (advanced == nullptr) return;
  setPoint(advanced->addPick1(), point1_);
  setPoint(advanced->addPick2(), point2_);
  setPoint(advanced->addNormal1(), normal1_);
  setPoint(advanced->addNormal2(), normal2_);
  setValue(advanced->addShowStyle(), static_cast<int32_t>(showStyle_));
  writeCommonFields(*advanced);
}

// The order of the picks carries meaning: update() measures the angle at the second one.
void AngleMeasurement::writeToElement(CqvpMeasurements* element) const {
  if (element == nullptr) return;
  CqvpAngle* angle = element->addAngle();
  if (angle == nullptr) return;
  setPoint(angle->addPick1(), pick1_);
  setPoint(angle->addPick2(), pick2_);
  setPoint(angle->addPick3(), pick3_);
  writeCommonFields(*angle);
}

}  // namespace Korveth::Nexmora::Data
