#pragma once
// Markups: free-form annotations drawn as a triangle mesh, optionally tied to
// one scan. A markup is no scene node: the project state keeps its markups in
// a list of their own, builds them from their records at load and has each
// write itself into "Measurements" at save, after all measurements.
#include <cstdint>

#include "annotations/AnnotationData.h"
#include "annotations/MeasurementRecords.h"
#include "platform/common/QvIndexedTriangleMesh.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector4T.h"

class CqvpMeasurements;

namespace Korveth::Nexmora::Data {

class QvMarkup : public QvAnnotation {
 public:
  // A nil scan, style false, a zero fill colour, an empty mesh, visible.
  QvMarkup() = default;
  QvMarkup(const QvMarkup&) = default;
  QvMarkup& operator=(const QvMarkup&) = default;
  ~QvMarkup() override = default;

  int32_t getAnnotationKind() const override { return kAnnotationKindMarkup; }
  AnnotationData& getInfo() override { return info_; }
  const AnnotationData& getInfo() const override { return info_; }
  using QvAnnotation::setId;
  using QvAnnotation::setInfo;

  bool isVisible() const noexcept override { return visible_; }
  void setVisible(bool visible) noexcept override { visible_ = visible; }

  // Takes the record's scan (its text parsed as an identifier; empty or
  // malformed text gives the nil identifier), visibility, colour, annotation
  // data and bit 0 of its style, and appends its positions, normals and
  // triangles to the mesh. Triangle indices are kept as 32-bit values, as
  // the document stores them.
  void loadFromRecord(const MarkupRecord& record);

  // Moves the markup with its scan: positions by `transform`, normals by its
  // rotation part only.
  virtual void transformBy(const Foundation::QvTransform& transform);

  // Appends a "QvMarkup" element to `element` (nothing for a null element):
  // visible, scanID, style, then FillColor (no alpha), AnnotationInfo,
  // VertexList, NormalList (empty without normals) and TriangleMesh.
  virtual void writeToElement(CqvpMeasurements* element) const;

  const Foundation::QvUUID& getScanId() const noexcept { return scanId_; }
  void setScanId(const Foundation::QvUUID& id) noexcept { scanId_ = id; }
  bool getStyle() const noexcept { return style_; }
  void setStyle(bool style) noexcept { style_ = style; }
  const Foundation::QvVector4T<float>& getFillColor() const noexcept { return fillColor_; }
  void setFillColor(const Foundation::QvVector4T<float>& color) noexcept { fillColor_ = color; }
  Foundation::QvIndexedTriangleMesh& getMesh() noexcept { return mesh_; }
  const Foundation::QvIndexedTriangleMesh& getMesh() const noexcept { return mesh_; }

 private:
  AnnotationData info_;
  Foundation::QvUUID scanId_ = Foundation::QvUUID::nil();
  bool style_ = false;
  Foundation::QvVector4T<float> fillColor_{};
  Foundation::QvIndexedTriangleMesh mesh_;
  bool visible_ = true;
};

}  // namespace Korveth::Nexmora::Data
