/*
 * Copies annotation records into and out of their document elements, and writes attached projects.
 * The write side fills an element supplied by the caller and asks it for each nested child, so a
 * nested part is written only when that child was obtained. Reading mirrors this: identifiers
 * travel as text and are parsed back, and absent child elements leave their part of the record
 * alone. An attached project reuses the record writer for its own annotation information.
 */
#include "annotations/AnnotationData.h"

#include "document/CqvpElements.h"
#include "package/TransformConverters.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvUUID;

namespace {

template <class List>
void writeIdentifierList(const std::vector<QvUUID>& ids, List* list) {
  if (list == nullptr) return;
  for (const QvUUID& id : ids) {
    if (CqvpGUID* guid = list->addGUID()) guid->Value = id.getWString();
  }
}

// Appends to the vector and does not clear it: a record that already holds 2 identifiers has 5
// after reading a list of 3.
template <class List>
void readIdentifierList(const List* list, std::vector<QvUUID>& ids) {
  if (list == nullptr) return;
  ids.reserve(ids.size() + list->GUID.size());
  for (const CqvpGUID* guid : list->GUID) ids.push_back(QvUUID::fromLegacyString(guid->Value));
}

}  // namespace

void writeAnnotationInfo(const AnnotationData& data, CqvpAnnotationInfo* element) {
  if (element == nullptr) return;
  element->ID = data.id.getWString();
  element->Title = data.title;
  element->Description = data.description;
  element->SourceX = data.sourcePoint.x;
  element->SourceY = data.sourcePoint.y;
  element->SourceZ = data.sourcePoint.z;
  writeIdentifierList(data.attachmentIds, element->addAnnotationAttachments());
  writeIdentifierList(data.tagIds, element->addAnnotationTags());
  // The scan part must stay last, because this return skips whatever follows it.
  if (data.localScanId.isNil()) return;
  if (CqvpLocalScanAnnotation* local = element->addLocalScanAnnotation()) {
    local->ScanId = data.localScanId.getWString();
    writeTransformElement(data.localScanTransform, local->addTransform());
  }
}

void readAnnotationData(AnnotationData& data, const CqvpAnnotationInfo* element) {
  if (element == nullptr) return;
  data.id = QvUUID::fromLegacyString(element->ID);
  data.title = element->Title;
  data.description = element->Description;
  data.sourcePoint = {element->SourceX, element->SourceY, element->SourceZ};
  readIdentifierList(element->AnnotationAttachments, data.attachmentIds);
  readIdentifierList(element->AnnnotationTags, data.tagIds);
  if (const CqvpLocalScanAnnotation* local = element->LocalScanAnnotation) {
    data.localScanId = QvUUID::fromLegacyString(local->ScanId);
    // A scan element without a transform still sets the scan identifier; the record keeps the
    // transform it had.
    if (local->tform != nullptr) readTransformElement(local->tform, data.localScanTransform);
  }
}

void writeAttachedProject(const AttachedProject& project, CqvpAttachedProject* element) {
  if (element == nullptr) return;
  element->visible = project.isVisible() ? 1 : 0;
  // The element has no builder for its annotation information: make it here
  // and link it like a builder would.
  if (auto* info = new CqvpAnnotationInfo()) {
    if (element->addChild(info)) {
      // The element has accepted the child, so it must not be deleted here any more.
      if (element->AnnotationInfo == nullptr) element->AnnotationInfo = info;
      writeAnnotationInfo(project.getInfo(), info);
    } else {
      // A refused child still belongs to this function and would leak otherwise.
      delete info;
    }
  }
  if (CqvpFileReference* file = element->addFileReference()) {
    file->path = project.getPath().str();
    file->relativePath = project.getRelativePath().str();
  }
}

}  // namespace Korveth::Nexmora::Data
