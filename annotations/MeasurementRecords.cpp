/*
 * Reads the measurements of a project document into value records. readMeasurementsElement drives
 * the work: it reserves the lists, sends each child in document order to the reader of its kind,
 * and starts again from the slot lists when these and the children disagree. The kind readers
 * share readCommon for the children they have in common and small helpers that tolerate absent
 * ones. The 2.5-D elements are held as deep copies in KeptElement, and markups and attached
 * projects are read after the measurements.
 */
#include "annotations/MeasurementRecords.h"

#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "annotations/QvProjectStateBase.h"
#include "document/CqvpElements.h"
#include "package/TransformConverters.h"

namespace Korveth::Nexmora::Data {

// The holder owns a deep copy, so it does not depend on the lifetime of the source tree. A failed
// copy throws, so a holder made from an element is never empty at first; moving from it is what
// empties it.
KeptElement::KeptElement(const CxmlElement& source) : element_(cxmlDeepCopy(source)) {
  if (element_ == nullptr) throw std::bad_alloc();
}
// An emptied holder may be copied too, which is why the source pointer is tested before it is
// followed.
KeptElement::KeptElement(const KeptElement& other) {
  if (other.element_ != nullptr) {
    element_ = cxmlDeepCopy(*other.element_);
    if (element_ == nullptr) throw std::bad_alloc();
  }
}
// Being noexcept lets a std::vector move holders when it grows; otherwise it would deep-copy each
// element tree.
KeptElement::KeptElement(KeptElement&& other) noexcept : element_(other.element_) { other.element_ = nullptr; }
KeptElement& KeptElement::operator=(const KeptElement& other) {
  if (this != &other) {
    // The copy is made before anything is given up: if it throws, this holder still has its old
    // element.
    KeptElement copy(other);
    *this = std::move(copy);
  }
  return *this;
}
KeptElement& KeptElement::operator=(KeptElement&& other) noexcept {
  if (this != &other) {
    // The old element is freed before the pointer is taken over, and the source is then cleared so
    // that just one holder deletes the tree.
    delete element_;
    element_ = other.element_;
    other.element_ = nullptr;
  }
  return *this;
}
KeptElement::~KeptElement() { delete element_; }
// The caller owns the returned tree and must delete it or hand it on; an empty holder gives null.
CxmlElement* KeptElement::copy() const { return element_ != nullptr ? cxmlDeepCopy(*element_) : nullptr; }

namespace {

using Foundation::QvUUID;
using Foundation::QvVector3T;
using Foundation::QvVector4T;

// Works for any element with x, y and z, so picks, normals and vertices share it. A null element
// gives the origin, so a caller that must keep an earlier value has to test for null itself.
template <class Element>
QvVector3T<double> pointOf(const Element* element) {
  return element != nullptr ? QvVector3T<double>{element->x, element->y, element->z} : QvVector3T<double>{};
}

// A document colour (r, g, b) as the four floats of a record, opaque.
template <class Element>
void readColor(const Element* element, QvVector4T<float>& color) {
  if (element == nullptr) return;
  color = {static_cast<float>(element->r), static_cast<float>(element->g), static_cast<float>(element->b), 1.0f};
}

// The type of the record field selects the overload. In each one an absent child leaves the field
// at the value it had, so the record's defaults survive.
template <class Element>
void readValue(const Element* element, std::wstring& field) {
  if (element != nullptr) field = element->Value;
}
template <class Element>
void readValue(const Element* element, uint32_t& field) {
  if (element != nullptr) field = static_cast<uint32_t>(element->Value);
}
template <class Element>
void readValue(const Element* element, bool& field) {
  // Any non-zero number counts as true, not just 1.
  if (element != nullptr) field = element->Value != 0;
}

// The children every measurement element has in common.
template <class Element>
void readCommon(MeasurementRecord& record, const Element& element) {
  readValue(element.Visible, record.visible);
  readValue(element.NodeName, record.nodeName);
  readColor(element.TextColor, record.textColor);
  readColor(element.LineColor, record.lineColor);
  readColor(element.FillColor, record.fillColor);
  readValue(element.Precision, record.precision);
  readValue(element.Units, record.units);
  readValue(element.Path, record.path);
  readValue(element.HasConverted, record.hasConverted);
  readValue(element.MeasurementSource, record.measurementSource);
  readValue(element.GUID, record.guidText);
  // Parsed from the record's text, so the text must have been read first.
  record.guid = QvUUID::fromLegacyString(record.guidText);
  readValue(element.Relate25DGUID, record.relate25DGuidText);
  // An annotation without information of its own takes the measurement's identifier, so this has
  // to come after the guid is set.
  if (element.AnnotationInfo != nullptr) {
    readAnnotationData(record.annotationData, element.AnnotationInfo);
    record.hasAnnotationInfo = true;
  } else {
    record.annotationData.id = record.guid;
  }
}

constexpr uint32_t kEndPointTypeCylinder = 2;
// The document's code for the rim is 2, while QvCylinderEndpoint::OuterMode is 1, so the number
// read must be translated and not stored directly.
constexpr uint32_t kCylinderSnapModeOuter = 2;

// Never answers null: a missing pick becomes a plain point at the origin, and a pick without a
// usable cylinder becomes a plain point where it was picked.
template <class Pick>
std::shared_ptr<QvEndpoint> readPick(const Pick* pick) {
  const QvVector3T<double> at = pointOf(pick);
  const CqvpPosition* position = pick != nullptr ? pick->Position : nullptr;
  const CqvpCylinderEndPoint* end =
      position != nullptr && position->EndPointType == kEndPointTypeCylinder ? position->CylinderEndPoint : nullptr;
  // A cylinder end point that lost its cylinder has nothing to snap to: it is
  // kept as the plain point that was picked.
  if (end == nullptr || end->Cylinder == nullptr) return std::make_shared<QvCoordinateEndpoint>(at);
  const CqvpCylinder& c = *end->Cylinder;
  const Foundation::QvCylinder cylinder({c.CenterX, c.CenterY, c.CenterZ}, {c.AxisX, c.AxisY, c.AxisZ}, c.radius);
  // Each code other than 2 is taken as the axis mode.
  const uint32_t mode =
      end->CylinderSnapMode == kCylinderSnapModeOuter ? QvCylinderEndpoint::OuterMode : QvCylinderEndpoint::CenterMode;
  // The desktop class is needed here because the fit metric and the preview identifier have their
  // place in it and not in QvCylinderEndpoint.
  auto endpoint = std::make_shared<DesktopCylinderEndpoint>(cylinder, mode, at);
  if (c.FEQualityMetric != nullptr) readCylinderQualityMetric(endpoint->getCylinderQualityMetric(), c.FEQualityMetric);
  endpoint->setQualityPreviewId(end->QualityPreviewUUID.empty() ? QvUUID::nil()
                                                                : QvUUID::fromLegacyString(end->QualityPreviewUUID));
  return endpoint;
}

// An absent rotation reads as the identity, so a fixed snap frame without one lies along the
// coordinate axes.
Foundation::QvRotationMatrix rotationOf(const CqvpRotation* r) {
  if (r == nullptr) return Foundation::QvRotationMatrix::identity();
  return Foundation::QvRotationMatrix({r->xx, r->xy, r->xz}, {r->yx, r->yy, r->yz}, {r->zx, r->zy, r->zz});
}

void readNote(const CqvpTyNote& element, NoteRecord& record) {
  readCommon(record, element);
  record.position = pointOf(element.Position);
  readValue(element.Text, record.text);
  readValue(element.Description, record.description);
}

void readDistance(const CqvpTyDistance& element, const Engine::QvEngineState* state, DistanceRecord& record) {
  // The record arrives from emplaceRecord without its picks made, so both must be set here on
  // every path.
  record.pick1 = readEndpointElement(element.Pick1);
  record.pick2 = readEndpointElement(element.Pick2);
  readCommon(record, element);
  readOrthoSnap(record, element.OrthoSnap, state);
}

void readSinglePoint(const CqvpSinglePointMeasurement& element, SinglePointRecord& record) {
  readCommon(record, element);
  record.pick = readEndpointElement(element.Pick1);
}

void readAngle(const CqvpAngle& element, AngleRecord& record) {
  readCommon(record, element);
  record.pick1 = pointOf(element.Pick1);
  record.pick2 = pointOf(element.Pick2);
  record.pick3 = pointOf(element.Pick3);
}

void readAdvanced(const CqvpAdvanced& element, AdvancedRecord& record) {
  readCommon(record, element);
  record.pick1 = pointOf(element.Pick1);
  record.pick2 = pointOf(element.Pick2);
  record.normal1 = pointOf(element.Normal1);
  record.normal2 = pointOf(element.Normal2);
  readValue(element.ShowStyle, record.showStyle);
}

void readPickRecord(const CqvpTyPick& element, PickRecord& record) {
  readCommon(record, element);
  // The position is a list in this element. The first entry counts, and an empty list leaves the
  // record's position unchanged.
  if (!element.Position.empty()) record.position = pointOf(element.Position.front());
}

AttachedProject readAttachedProject(const CqvpAttachedProject& element) {
  AttachedProject project;
  project.setVisible(element.visible != 0);
  readAnnotationData(project.getInfo(), element.AnnotationInfo);
  if (const CqvpFileReference* file = element.FileReference) {
    project.setPath(Foundation::QvString(file->path));
    project.setRelativePath(Foundation::QvString(file->relativePath));
  }
  return project;
}

bool is25DMeasurement(const CxmlElement* child) {
  // Only an element of one of the three names can be of their classes; the
  // name test spares the casts for every other measurement.
  const std::wstring& name = child->getName();
  // The prefix only rules elements out; a matching name still has to pass one of the casts below.
  if (name.size() < 5 || name.compare(0, 5, L"Qv25D") != 0) return false;
  return dynamic_cast<const CqvpQv25DNote*>(child) != nullptr ||
         dynamic_cast<const CqvpQv25DDistance*>(child) != nullptr ||
         dynamic_cast<const CqvpQv25DAngle*>(child) != nullptr;
}

}  // namespace

namespace {

// A new record at the end of its list, for the reader to fill (a distance's
// picks are set by the reader, so they are not made first).
template <class Record>
Record& emplaceRecord(std::vector<Record>& records) {
  // The choice is made at compile time so that the tag constructor is not asked of the other
  // record types. The returned reference is good only until the list grows again, so fill the
  // record before adding another.
  if constexpr (std::is_same_v<Record, DistanceRecord>) return records.emplace_back(DistanceRecord::PicksSetByReader{});
  else return records.emplace_back();
}

// One kind of measurement element: its slot list in the "Measurements"
// element and the record list it is read into.
template <class Element, class Record>
struct KindPass {
  // The pass refers to the slots and the records without owning them, so both must outlive it.
  const CqvpSlotList<Element>& slots;
  std::vector<Record>& records;
  // A failed pass cuts the list back to this size, which spares records from earlier reads.
  size_t start;     // records listed before this read
  size_t next = 0;  // the next slot the document-order pass must meet
};

// Reads the six kinds of measurement in one pass over the children in
// document order, each into its list in the order of its slots, and hands
// every other child to `other`. A parsed
// element's slots list its children of each kind in that order; when they do
// not (a tree edited through its generic child list), false, with every list
// back at the size it had.
template <class Read, class Other, class... Passes>
bool readInDocumentOrder(const CqvpMeasurements& element, Read read, Other other, Passes&... passes) {
  bool consistent = true;
  // Answers whether the child is of this pass's kind. A child out of step also answers true, so
  // that it is not offered to the other passes or to `other` before the loop stops.
  auto take = [&](const CxmlElement* child, auto& pass) {
    using Element = std::remove_cvref_t<decltype(*pass.slots.front())>;
    // The exact type is compared, which is what makes the static_cast below valid; an object of a
    // derived class falls through to `other`.
    if (typeid(*child) != typeid(Element)) return false;
    // With slots {A, B} and children B, A, the first child meets slot 0, finds A there and ends
    // the pass.
    if (pass.next >= pass.slots.size() || pass.slots[pass.next] != child) {
      consistent = false;
      return true;
    }
    ++pass.next;
    read(*static_cast<const Element*>(child), emplaceRecord(pass.records));
    return true;
  };
  for (const CxmlElement* child : element.getChildren()) {
    // The fold stops at the first pass that takes the child; `other` sees it only when none did.
    if (!(take(child, passes) || ...)) other(child);
    if (!consistent) break;
  }
  // Catches slots that no child matched: with 3 slots and 2 children of that kind, next ends at 2.
  consistent = consistent && ((passes.next == passes.slots.size()) && ...);
  // This undoes the record lists alone. Whatever `other` stored is for the caller to take back.
  if (!consistent) (passes.records.resize(passes.start), ...);
  return consistent;
}

}  // namespace

Foundation::QvCode readMeasurementsElement(ProjectMeasurements& record, const CqvpMeasurements* element) {
  // Fails before the record is touched.
  if (element == nullptr) return Foundation::QV_FAILURE;
  MeasurementLists& lists = record.lists;
  const Engine::QvEngineState* state = record.engineState;
  // Room is added on top of what is there, since a read appends: 10 notes and 5 new slots reserve
  // 15. The appends below then need no reallocation.
  lists.notes.reserve(lists.notes.size() + element->tyNote.size());
  lists.distances.reserve(lists.distances.size() + element->tyDistance.size());
  lists.singlePoints.reserve(lists.singlePoints.size() + element->SinglePointMeasurement.size());
  lists.angles.reserve(lists.angles.size() + element->Angle.size());
  lists.advanced.reserve(lists.advanced.size() + element->Advanced.size());
  lists.picks.reserve(lists.picks.size() + element->tyPick.size());
  // A document holds thousands of measurements of mixed kinds: one pass in
  // document order reads their elements front to back through memory,
  // instead of one pass per kind.
  KindPass<CqvpTyNote, NoteRecord> notes{element->tyNote, lists.notes, lists.notes.size()};
  KindPass<CqvpTyDistance, DistanceRecord> distances{element->tyDistance, lists.distances, lists.distances.size()};
  KindPass<CqvpSinglePointMeasurement, SinglePointRecord> singlePoints{element->SinglePointMeasurement,
                                                                       lists.singlePoints, lists.singlePoints.size()};
  KindPass<CqvpAngle, AngleRecord> angles{element->Angle, lists.angles, lists.angles.size()};
  KindPass<CqvpAdvanced, AdvancedRecord> advanced{element->Advanced, lists.advanced, lists.advanced.size()};
  KindPass<CqvpTyPick, PickRecord> picks{element->tyPick, lists.picks, lists.picks.size()};
  // Picks the reader from the element's type at compile time. The engine state is captured for
  // distances, whose snap frame may need it.
  auto read = [state](const auto& e, auto& r) {
    using Element = std::remove_cvref_t<decltype(e)>;
    if constexpr (std::is_same_v<Element, CqvpTyNote>) readNote(e, r);
    else if constexpr (std::is_same_v<Element, CqvpTyDistance>) readDistance(e, state, r);
    else if constexpr (std::is_same_v<Element, CqvpSinglePointMeasurement>) readSinglePoint(e, r);
    else if constexpr (std::is_same_v<Element, CqvpAngle>) readAngle(e, r);
    else if constexpr (std::is_same_v<Element, CqvpAdvanced>) readAdvanced(e, r);
    else readPickRecord(e, r);
  };
  // The 2.5-D measurements have no records: they are kept as read, across
  // their three kinds in document order, so that a save writes them back.
  const size_t kept25D = lists.elements25D.size();
  // Markups and attached projects reach this function as well; they fail the test and are read
  // from their own slots further down.
  auto keep25D = [&lists](const CxmlElement* child) {
    if (is25DMeasurement(child)) lists.elements25D.emplace_back(*child);
  };
  if (!readInDocumentOrder(*element, read, keep25D, notes, distances, singlePoints, angles, advanced, picks)) {
    // The stopped pass may already have kept some elements. Cutting back to the earlier count and
    // walking the whole child list again prevents duplicates: with 2 kept before and 1 added by
    // the pass, it restarts from 2.
    lists.elements25D.erase(lists.elements25D.begin() + static_cast<std::ptrdiff_t>(kept25D), lists.elements25D.end());
    for (const CxmlElement* child : element->getChildren()) keep25D(child);
    // Each kind in the order of its slots.
    auto readSlots = [&read](auto&... pass) {
      ((std::for_each(pass.slots.begin(), pass.slots.end(),
                      [&](const auto* e) { read(*e, emplaceRecord(pass.records)); })),
       ...);
    };
    // This route goes by the slots alone and ignores the passes' counters, so it completes even
    // where the child list disagrees.
    readSlots(notes, distances, singlePoints, angles, advanced, picks);
  }
  // These two kinds take no part in the ordered pass, so they are read once whichever route was
  // taken, and their order relative to the measurements is not recorded.
  for (const CqvpQvMarkup* e : element->QvMarkup) readMarkupElement(record, e);
  for (const CqvpAttachedProject* e : element->AttachedProject)
    lists.attachedProjects.push_back(readAttachedProject(*e));
  return Foundation::QV_SUCCESS;
}

std::shared_ptr<QvEndpoint> readEndpointElement(const CqvpPick1* element) { return readPick(element); }
std::shared_ptr<QvEndpoint> readEndpointElement(const CqvpPick2* element) { return readPick(element); }

// Without an element the record keeps all its snap values. With one, the frame is always replaced,
// and by null when the element names no frame.
void readOrthoSnap(DistanceRecord& record, const CqvpOrthoSnap* element, const Engine::QvEngineState* state) {
  if (element == nullptr) return;
  std::shared_ptr<SnapFrame> frame;
  if (const CqvpSnapFrame* holder = element->SnapFrame) {
    // A global frame wins if the holder has both kinds.
    if (holder->SnapFrameGlobal != nullptr) {
      frame = std::make_shared<SnapFrameGlobal>(state);
    } else if (const CqvpSnapFrameFixed* fixed = holder->SnapFrameFixed) {
      // The stored rotation is made orthonormal again, so numbers that are slightly off still give
      // perpendicular unit axes.
      frame = std::make_shared<SnapFrameFixed>(orthonormalized(rotationOf(fixed->R)));
    }
  }
  record.snapFrame = std::move(frame);
  // The document counts axes from 1 and the record from 0; an unknown code leaves the record's
  // axis as it was.
  switch (element->Direction) {
    case 1: record.snapAxis = 0; break;
    case 2: record.snapAxis = 1; break;
    case 3: record.snapAxis = 2; break;
    default: break;
  }
  // Unlike the axes, these codes are not shifted by one: 1 and 2 carry over and 3 becomes 0.
  switch (element->ResolutionMode) {
    case 1: record.snapMode = 1; break;
    case 2: record.snapMode = 2; break;
    case 3: record.snapMode = 0; break;
    default: break;
  }
  // Tested here because pointOf would turn a missing coordinate into the origin and overwrite the
  // record's value.
  if (element->SnapCoordinate != nullptr) record.snapCoordinate = pointOf(element->SnapCoordinate);
}

void readMarkupElement(ProjectMeasurements& record, const CqvpQvMarkup* element) {
  if (element == nullptr) return;
  // Filled as a local and moved into the list at the end, so an exception on the way leaves no
  // half-read markup behind.
  MarkupRecord markup;
  markup.visible = element->visible != 0;
  markup.scanIdText = element->scanID;
  markup.style = static_cast<uint32_t>(element->style);
  readColor(element->FillColor, markup.color);
  readAnnotationData(markup.annotationData, element->AnnotationInfo);
  if (const CqvpVertexList* vertices = element->VertexList) {
    markup.positions.reserve(vertices->Vertex.size());
    for (const CqvpVertex* v : vertices->Vertex) markup.positions.push_back(pointOf(v));
  }
  if (const CqvpNormalList* normals = element->NormalList) {
    markup.normals.reserve(normals->Normal.size());
    for (const CqvpNormal* n : normals->Normal) markup.normals.push_back(pointOf(n));
  }
  if (const CqvpTriangleMesh* mesh = element->TriangleMesh) {
    markup.triangles.reserve(mesh->Triangle.size());
    for (const CqvpTriangle* t : mesh->Triangle) markup.triangles.push_back({t->V1, t->V2, t->V3});
  }
  record.lists.markups.push_back(std::move(markup));
}

// Sets the deviations, covariance and coverage; the metric's inlier list is left as it is.
void readCylinderQualityMetric(Engine::QvCylinderQualityMetric& metric, const CqvpFEQualityMetric* element) {
  if (element == nullptr) return;
  metric.meanDistanceDeviation = element->meanDistanceDeviation;
  metric.standardDistanceDeviation = element->standardDistanceDeviation;
  metric.meanAngleDeviation = element->meanAngleDeviation;
  metric.standardAngleDeviation = element->standardAngleDeviation;
  double nine[9];
  // The covariance is stored in the same nine-field element as a rotation, so that reader is
  // reused, but without orthonormalizing, which would change the values. A missing matrix reads as
  // the identity.
  rotationOf(element->R).toRowMajor(nine);
  std::array<double, 9> values{};
  std::copy(std::begin(nine), std::end(nine), values.begin());
  metric.covariance = Foundation::QvCovariance3D::fromCovarianceMatrix(values);
  metric.coverage = element->coverage;
}

}  // namespace Korveth::Nexmora::Data
