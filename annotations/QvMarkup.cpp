#include "annotations/QvMarkup.h"

#include <string>
#include <vector>

#include "annotations/AnnotationObjects.h"
#include "document/CqvpElements.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvIndexedTriangle;
using Foundation::QvUUID;
using Foundation::QvVector3T;

namespace {

// One x, y, z element per point, in order, made by the list's builder.
template <class List, class Point>
void writePoints(const std::vector<QvVector3T<double>>& points, List* list, Point* (List::*add)()) {
  if (list == nullptr) return;
  for (const QvVector3T<double>& p : points) {
    if (Point* element = (list->*add)()) {
      element->x = p.x;
      element->y = p.y;
      element->z = p.z;
    }
  }
}

}  // namespace

void QvMarkup::loadFromRecord(const MarkupRecord& record) {
  // The identifier is parsed from the narrow (UTF-8) form of the record's text.
  const std::string narrow = Foundation::QvString(record.scanIdText).getString();
  scanId_ = QvUUID(narrow.c_str());
  visible_ = record.visible;
  fillColor_ = record.color;
  info_ = record.annotationData;
  style_ = (record.style & 1u) != 0;

  mesh_.positions.reserve(mesh_.positions.size() + record.positions.size());
  mesh_.positions.insert(mesh_.positions.end(), record.positions.begin(), record.positions.end());
  mesh_.normals.reserve(mesh_.normals.size() + record.normals.size());
  mesh_.normals.insert(mesh_.normals.end(), record.normals.begin(), record.normals.end());
  mesh_.triangles.reserve(mesh_.triangles.size() + record.triangles.size());
  // The document holds 32-bit indices, so an index read from it keeps its
  // value (a negative one keeps its bit pattern and writes back unchanged).
  for (const QvVector3T<int64_t>& t : record.triangles)
    mesh_.triangles.emplace_back(static_cast<uint32_t>(t.x), static_cast<uint32_t>(t.y), static_cast<uint32_t>(t.z));
}

void QvMarkup::transformBy(const Foundation::QvTransform& transform) {
  for (QvVector3T<double>& p : mesh_.positions) p = transform * p;
  for (QvVector3T<double>& n : mesh_.normals) n = transform.rotateOnly(n);
}

void QvMarkup::writeToElement(CqvpMeasurements* element) const {
  if (element == nullptr) return;
  CqvpQvMarkup* markup = element->addQvMarkup();
  if (markup == nullptr) return;
  markup->visible = visible_ ? 1 : 0;
  markup->scanID = scanId_.getWString();
  markup->style = style_ ? 1 : 0;

  if (CqvpFillColor* color = markup->addFillColor()) {
    color->r = static_cast<double>(fillColor_.x);
    color->g = static_cast<double>(fillColor_.y);
    color->b = static_cast<double>(fillColor_.z);
  }

  // The element has no builder for its annotation information: make it here
  // and link it like a builder would.
  if (auto* info = new CqvpAnnotationInfo()) {
    if (markup->addChild(info)) {
      if (markup->AnnotationInfo == nullptr) markup->AnnotationInfo = info;
      writeAnnotationInfo(info_, info);
    } else {
      delete info;
    }
  }

  writePoints(mesh_.positions, markup->addVertexList(), &CqvpVertexList::addVertex);
  // Always written, empty for a mesh without normals.
  writePoints(mesh_.normals, markup->addNormalList(), &CqvpNormalList::addNormal);
  if (CqvpTriangleMesh* triangles = markup->addTriangleMesh()) {
    for (const QvIndexedTriangle& t : mesh_.triangles) {
      if (CqvpTriangle* v = triangles->addTriangle()) {
        v->V1 = static_cast<int32_t>(t[0]);
        v->V2 = static_cast<int32_t>(t[1]);
        v->V3 = static_cast<int32_t>(t[2]);
      }
    }
  }
}

std::unique_ptr<QvMarkup> AnnotationObjectBuilder::buildMarkup(QvProjectStateBase&, const MarkupRecord& record) {
  auto markup = std::make_unique<QvMarkup>();
  markup->loadFromRecord(record);
  return markup;
}

}  // namespace Korveth::Nexmora::Data
