#pragma once
// The annotation record every annotation of a project carries (identifier,
// texts, source point, attachment and tag identifiers, save flag, and the scan
// it is attached to with that scan's transform), the mix-in that gives every
// annotation class access to it, and the simplest annotation: an attached
// project, referred to by path.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/tySceneNode.h"

class CqvpAnnotationInfo;
class CqvpAttachedProject;

namespace Korveth::Nexmora::Data {

struct AnnotationData {
  Foundation::QvUUID id;  // a fresh identifier
  std::wstring title;
  std::wstring description;
  // Carried and copied with the record; documents neither hold nor receive it.
  std::wstring thirdText;
  Foundation::QvVector3T<double> sourcePoint{};
  std::vector<Foundation::QvUUID> attachmentIds;
  std::vector<Foundation::QvUUID> tagIds;
  // An annotation whose flag is cleared is left out at save.
  bool saveFlag = true;
  // The scan the annotation is attached to; nil for none.
  Foundation::QvUUID localScanId = Foundation::QvUUID::nil();
  Foundation::QvTransform localScanTransform;

  bool operator==(const AnnotationData&) const = default;
};

// A record with the nil identifier, for readers that always set it (drawing a
// fresh identifier only to overwrite it costs a random draw per record).
inline AnnotationData annotationDataWithNilId() {
  return {Foundation::QvUUID::nil(), {}, {}, {}, {}, {}, {}, true, Foundation::QvUUID::nil(), {}};
}

// Kind codes of annotation classes. No class answers 4.
enum AnnotationKind : int32_t {
  kAnnotationKindDistance = 0,
  kAnnotationKindAngle = 1,  // advanced and angle measurements
  kAnnotationKindLabel = 2,  // labels, point labels, notes, single picks
  kAnnotationKindMarkup = 3,
  kAnnotationKindSinglePoint = 5,
  kAnnotationKindAttachedProject = 6,
};

class QvAnnotation : public virtual QvVisibleItem {
 public:
  ~QvAnnotation() override = default;

  virtual int32_t getAnnotationKind() const = 0;
  virtual AnnotationData& getInfo() = 0;
  // Changes the identifier of the annotation data only.
  virtual void setId(const Foundation::QvUUID& id) { getInfo().id = id; }
  virtual const AnnotationData& getInfo() const = 0;
  // Replaces the annotation data, identifier included, by a copy of `info`.
  virtual void setInfo(const AnnotationData& info) { getInfo() = info; }

 protected:
  QvAnnotation() = default;
  QvAnnotation(const QvAnnotation&) = default;
  QvAnnotation& operator=(const QvAnnotation&) = default;
};

// Another project, shown or hidden with this one. Nothing here opens its file.
class AttachedProject : public QvAnnotation {
 public:
  AttachedProject() = default;
  AttachedProject(const AttachedProject& other) = default;
  AttachedProject& operator=(const AttachedProject& other) = default;
  ~AttachedProject() override = default;

  int32_t getAnnotationKind() const override { return kAnnotationKindAttachedProject; }
  AnnotationData& getInfo() override { return info_; }
  const AnnotationData& getInfo() const override { return info_; }
  using QvAnnotation::setId;
  using QvAnnotation::setInfo;

  bool isVisible() const noexcept override { return visible_; }
  void setVisible(bool visible) noexcept override { visible_ = visible; }

  const Foundation::QvString& getPath() const noexcept { return path_; }
  void setPath(Foundation::QvString path) { path_ = std::move(path); }
  const Foundation::QvString& getRelativePath() const noexcept { return relativePath_; }
  void setRelativePath(Foundation::QvString path) { relativePath_ = std::move(path); }

 private:
  bool visible_ = true;
  AnnotationData info_;
  Foundation::QvString path_;
  Foundation::QvString relativePath_;
};

// Fills an "AnnotationInfo" element from the record (nothing for a null
// element): ID, title, description, source point, the attachment and tag
// lists (always created) and, for a record attached to a scan, the scan's
// identifier and transform. The third text and the save flag are not written.
void writeAnnotationInfo(const AnnotationData& data, CqvpAnnotationInfo* element);

// Fills the record from an "AnnotationInfo" element (nothing for a null
// element). Fields the element has nothing for keep their values; the third
// text and the save flag are never touched.
void readAnnotationData(AnnotationData& data, const CqvpAnnotationInfo* element);

// Writes an attached project into an "AttachedProject" element (nothing for a
// null element): the visible attribute, its "AnnotationInfo" and a
// "FileReference" with both paths.
void writeAttachedProject(const AttachedProject& project, CqvpAttachedProject* element);

}  // namespace Korveth::Nexmora::Data
