/*
 * Defines value types that store what they are given and check nothing, so a caller has to
 * validate bounds, transforms and texts itself. Equality is defaulted in each of them and compares
 * member by member, so a member added later takes part in it without further code.
 */
#pragma once
// Plain project records of the data library: elevation maps, virtual scan
// locations and publish records.
#include "platform/common/QvBox.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Data {

// Can be changed piece by piece after construction. The setters are independent: setting new
// bounds does not touch the transform, nor the other way round.
class QvMap {
 public:
  // Nil is set explicitly, so default records share one identifier instead of depending on what
  // QvUUID's own default gives.
  QvMap() : id_(Foundation::QvUUID::nil()) {}
  QvMap(const Foundation::QvUUID& id, const Foundation::QvString& name, const Foundation::QvString& nubraId,
        const Foundation::QvString& nubraVer, const Foundation::QvBox& bounds, const Foundation::QvTransform& transform)
      : id_(id), name_(name), nubraId_(nubraId), nubraVer_(nubraVer), bounds_(bounds), transform_(transform) {}

  const Foundation::QvUUID& getId() const noexcept { return id_; }
  void setId(const Foundation::QvUUID& id) { id_ = id; }
  const Foundation::QvString& getName() const noexcept { return name_; }
  void setName(const Foundation::QvString& n) { name_ = n; }
  const Foundation::QvString& getNubraId() const noexcept { return nubraId_; }
  void setNubraId(const Foundation::QvString& v) { nubraId_ = v; }
  const Foundation::QvString& getNubraVer() const noexcept { return nubraVer_; }
  void setNubraVer(const Foundation::QvString& v) { nubraVer_ = v; }
  const Foundation::QvBox& getBounds() const noexcept { return bounds_; }
  void setBounds(const Foundation::QvBox& b) { bounds_ = b; }
  const Foundation::QvTransform& getTransform() const noexcept { return transform_; }
  void setTransform(const Foundation::QvTransform& t) { transform_ = t; }
  bool operator==(const QvMap&) const = default;

 private:
  Foundation::QvUUID id_;
  Foundation::QvString name_, nubraId_, nubraVer_;
  Foundation::QvBox bounds_;
  Foundation::QvTransform transform_;
};

// Fixed at construction apart from the folder; changing anything else means assigning a whole new
// record.
class QvVirtualScan {
 public:
  QvVirtualScan() : id_(Foundation::QvUUID::nil()) {}
  // The three vectors share one type, so swapped arguments still compile: the order is centre, up,
  // eye.
  QvVirtualScan(const Foundation::QvUUID& id, const Foundation::QvString& name, const Foundation::QvString& nubraId,
                const Foundation::QvString& nubraVer, const Foundation::QvVector3T<double>& center,
                const Foundation::QvVector3T<double>& up, const Foundation::QvVector3T<double>& eye)
      : id_(id), name_(name), nubraId_(nubraId), nubraVer_(nubraVer), center_(center), up_(up), eye_(eye) {}

  const Foundation::QvUUID& getId() const noexcept { return id_; }
  const Foundation::QvString& getName() const noexcept { return name_; }
  const Foundation::QvString& getNubraId() const noexcept { return nubraId_; }
  const Foundation::QvString& getNubraVer() const noexcept { return nubraVer_; }
  const Foundation::QvString& getFolder() const noexcept { return folder_; }
  // The folder is not a constructor argument. It stays empty until set here, and it counts in
  // operator==, so two otherwise equal scans in different folders differ.
  void setFolder(const Foundation::QvString& f) { folder_ = f; }
  const Foundation::QvVector3T<double>& getCameraCenter() const noexcept { return center_; }
  const Foundation::QvVector3T<double>& getCameraUp() const noexcept { return up_; }
  const Foundation::QvVector3T<double>& getCameraEye() const noexcept { return eye_; }
  bool operator==(const QvVirtualScan&) const = default;

 private:
  Foundation::QvUUID id_;
  Foundation::QvString name_, nubraId_, nubraVer_, folder_;
  Foundation::QvVector3T<double> center_, up_, eye_;
};

// The date is held as text, so equality compares its spelling and not the moment it names.
struct QvPublishInfo {
  Foundation::QvString userId;
  Foundation::QvString projectFileId;
  Foundation::QvString parentFolderId;
  Foundation::QvString cloudFilePath;
  Foundation::QvString cloudFolderPath;
  Foundation::QvString lastModifiedDate;
  // Stays false until a caller sets it, so a record that was never completed does not read as a
  // success.
  bool success = false;
  bool operator==(const QvPublishInfo&) const = default;
};

}  // namespace Korveth::Nexmora::Data
