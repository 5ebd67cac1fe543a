// Shot records from the document: the shot of one "ShotInfo", with its files
// found on disk against what the engine knows of the scans.
#include <optional>

#include "document/CqvpElements.h"
#include "document/schema/TextImportSettings.h"
#include "package/TransformConverters.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvDataRepository.h"
#include "project/ScanFileHeader.h"
#include "project/ScanRecordIndex.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvFileSystem;
using Foundation::QvOrientedBoundingBox;
using Foundation::QvRotationMatrix;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;
using Impl = QvDataRepository::QvDataRepositoryImpl;

namespace {

// An element without a transform counts as no box and gives the default box. Within a transform
// each part may be missing on its own; a missing size becomes 1 on each axis, so the box keeps a
// volume.
QvOrientedBoundingBox boxOf(const CqvpOrientedBoundingBox* element) {
  if (element == nullptr || element->tform == nullptr) return QvOrientedBoundingBox();
  const CqvpTransform& t = *element->tform;
  Foundation::QvVector3T<double> translation, size{1.0, 1.0, 1.0};
  if (t.T != nullptr) translation = {t.T->x, t.T->y, t.T->z};
  QvRotationMatrix rotation;
  // The nine stored numbers are orthonormalized first, so rounding in the document cannot leave a
  // matrix that also scales or shears the box.
  if (const CqvpRotation* r = t.R)
    rotation = orthonormalized(QvRotationMatrix({r->xx, r->xy, r->xz}, {r->yx, r->yy, r->yz}, {r->zx, r->zy, r->zz}));
  if (t.S != nullptr) size = {t.S->x, t.S->y, t.S->z};
  return QvOrientedBoundingBox(QvTransform(rotation, translation), size);
}

}  // namespace

// Builds the record index for this one call. A caller with many shots should build one
// ScanRecordIndex and pass it to the other overload, since building it walks every scan of the
// snapshot.
void Impl::readShotElement(const CqvpShotInfo* element, const RepositorySnapshotView* snapshot) {
  readShotElement(element, snapshot, ScanRecordIndex(snapshot));
}

// Works in three stages: decide whether the shot is kept, settle its paths against the disk, then
// build the shot and hand it to addShot. The early returns come before the shot is created, so a
// dropped shot leaves nothing to undo. The index must come from a snapshot that is still alive,
// because its entries point into that snapshot's scans.
void Impl::readShotElement(const CqvpShotInfo* element, const RepositorySnapshotView* snapshot,
                           const ScanRecordIndex& records) {
  if (element == nullptr) return;
  const std::wstring& pcpid = element->PCPid;
  const bool hasBoxElement = element->OrientedBoundingBox != nullptr;
  QvOrientedBoundingBox box = boxOf(element->OrientedBoundingBox);
  bool hasRGB = element->HasRGB;
  bool hasIntensity = element->HasIntensity;
  std::wstring scanPath;
  // Set when the scan file was just opened for its header: the file exists.
  bool scanFileOpened = false;

  static const std::wstring kNoPath;
  static const std::vector<std::wstring> noFolders;
  // Both branches are lvalues of one type, so the references bind without a copy; the fallbacks
  // are static so that they outlive them.
  const std::wstring& p0 = snapshot != nullptr ? snapshot->projectPath : kNoPath;
  const std::vector<std::wstring>& folders = snapshot != nullptr ? snapshot->searchFolders : noFolders;
  auto relativeToProject = [&](const std::wstring& path) { return QvFileSystem::makeRelative(p0, path, true); };
  // The project path may name a folder or a file inside it; relative paths are resolved against
  // the folder in both cases.
  auto projectFolder = [&] { return QvFileSystem::isDirectory(p0) ? p0 : QvFileSystem::parentPath(p0); };

  // Without a snapshot or an identifier there is nothing to match, and the shot is kept with the
  // document's own flags and box.
  if (snapshot != nullptr && !pcpid.empty()) {
    const RepositoryScanRecord* record = records.find(pcpid);
    if (record == nullptr) {
      // A shot whose scan the engine does not know is dropped, unless its
      // point-cloud identifier is nil.
      if (!QvUUID::fromLegacyString(pcpid.c_str(), pcpid.size()).isNil()) return;
    } else {
      hasRGB = record->hasRGB;
      hasIntensity = record->hasIntensity;
      scanPath = record->path;
      // The header is read only when the document brings no box. A file that cannot be opened
      // reports no magic either, so both cases drop the shot here.
      if (!hasBoxElement) {
        const ScanHeaderSummary header = readScanHeaderSummary(scanPath);
        if (!header.hasMagic) return;
        scanFileOpened = true;
        box = QvOrientedBoundingBox(header.box);
      }
    }
  }

  std::wstring path = QvFileSystem::nativePathFromWindowsPath(element->path);
  std::wstring relative = QvFileSystem::nativePathFromWindowsPath(element->relativePath);
  // Whether the file at `path` exists, once a search below has told.
  std::optional<bool> present;
  if (snapshot != nullptr && !scanPath.empty()) {
    std::wstring found;
    // A .qvc file is preferred to the path in the document: for the record path s/a.qvs the search
    // asks for s/a.qvc. When none is found, the document's path stays and is searched for next.
    if (findFirstExistingFile(QvFileSystem::replaceExtension(scanPath, L".qvc"), found, folders)) {
      path = found;
      relative = relativeToProject(path);
    }
    // The scan file whose header was just read needs no second look.
    if (scanFileOpened && path == scanPath) {
      found = path;
      present = true;
    } else {
      present = findFirstExistingFile(path, found, folders);
    }
    if (*present) {
      path = found;
      relative = relativeToProject(path);
    } else if (!relative.empty()) {
      // Last resort is the relative path taken from the project folder. The relative text stays as
      // it is, since it led to the file. If this fails too, the shot is still filed, with its path
      // unchanged and marked as not present.
      const std::wstring resolved = QvFileSystem::canonical(relative, projectFolder());
      if (QvFileSystem::exists(resolved)) {
        path = resolved;
        present = true;
      }
    }
  }

  const bool unstructured = element->type == 2;
  QvShot* shot;
  QvUUID id = QvUUID::nil();
  QvUUID::parse(std::wstring_view(element->id), id);
  if (unstructured) shot = new QvUnstructuredShot(id, QvString(pcpid), QvString(path), QvString(element->name));
  else shot = new QvLaserShot(id, QvString(pcpid), QvString(path), QvString(element->name));
  // Owns the shot until addShot takes it, so an exception in between frees it.
  std::unique_ptr<QvShot> owned(shot);
  shot->setHasRGB(hasRGB);
  shot->setHasIntensity(hasIntensity);
  // Type 1 without a box element ends with the default box even when a header box was read above;
  // that read still decided whether the shot is kept.
  if (element->type == 1 && !hasBoxElement) box = QvOrientedBoundingBox();
  shot->setOrientedBBox(box);
  shot->setRelativeFilePath(QvString(relative));

  std::wstring rawPath = element->rawScanPath;
  std::wstring rawRelative = element->relativeRawScanPath;
  // The raw file is looked for as written, then by its relative path from the project folder, then
  // in the search folders. A hit by the relative path keeps that text, the other two derive it
  // anew, and with no hit both texts stay as the document has them.
  if (snapshot != nullptr) {
    // An empty raw path names no file (no need to ask the disk).
    if (rawPath.empty() || !QvFileSystem::exists(rawPath)) {
      const std::wstring resolved =
          rawRelative.empty() ? std::wstring() : QvFileSystem::canonical(rawRelative, projectFolder());
      std::wstring found = rawPath;
      if (!resolved.empty() && QvFileSystem::exists(resolved)) {
        rawPath = resolved;
      } else if (!rawPath.empty() && !folders.empty() && QvFileSystem::findFirstExisting(found, rawPath, folders)) {
        rawPath = found;
        rawRelative = relativeToProject(rawPath);
      }
    } else {
      rawRelative = relativeToProject(rawPath);
    }
  }
  shot->setRawFilePath(QvString(rawPath));
  shot->setRelativeRawFilePath(QvString(rawRelative));
  shot->setImportSettings(readTextImportSettings(element->ScanImportSettings));
  if (element->tform != nullptr) {
    QvTransform original;
    readTransformElement(element->tform, original);
    shot->setOriginalTransform(original);
  }
  // Still unset when no search ran, so the disk is asked now; the next line dereferences the
  // value.
  if (!present) present = QvFileSystem::exists(path);
  shot->setScanStatus({*present ? 100.0 : 0.0, *present, false});

  if (auto* laser = dynamic_cast<QvLaserShot*>(shot)) {
    laser->setShotNubraId(QvString(element->shotNubraGUID));
    laser->setShotNubraVer(QvString(element->shotNubraGUIDver));
    laser->setThumbnailNubraId(QvString(element->thumbnailNubraGUID));
    laser->setThumbnailNubraVer(QvString(element->thumbnailNubraGUIDver));
    laser->setHeaderNubraId(QvString(element->headerNubraGUID));
    laser->setHeaderNubraVer(QvString(element->headerNubraGUIDver));
    laser->setHash(QvString(element->hash));
    addShot(owned.release(), 0);
  } else {
    // Only the document's value 2 maps to 0; every other value, 0 included, maps to 1.
    static_cast<QvUnstructuredShot*>(shot)->setScaleAdjustment(element->scaleAdjustment == 2 ? 0 : 1);
    addShot(owned.release(), 1);
  }
}

}  // namespace Korveth::Nexmora::Data
