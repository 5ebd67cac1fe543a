// The data repository into a new project document, and the save history.
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/schema/CqvpSlots.h"
#include "document/schema/TextImportSettings.h"
#include "package/FileUtilities.h"
#include "package/TransformConverters.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvDataRepository.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvFileSystem;
using Foundation::QvString;
using Foundation::QvTransform;
using Impl = QvDataRepository::QvDataRepositoryImpl;

namespace {

// Links a new child into a single slot of its parent (only while the slot is
// empty) and appends it to the parent's children; null when it could not be
// made or appended (nothing leaks).
template <class Child, class Parent>
Child* attachSingle(Parent* parent, Child*& slot) {
  // All callers accept a null result, either by testing it or by passing it to a writer that
  // returns at once on null.
  return cqvpAddChild<Child>(*parent, slot);
}

// Null is accepted so that the result of an add call can be passed straight in; a child that could
// not be made is then left out and the rest of the document is still written.
void writeTranslation(CqvpTranslation* t, const Foundation::QvVector3T<double>& v) {
  if (t == nullptr) return;
  t->x = v.x;
  t->y = v.y;
  t->z = v.z;
}

void writeTransformTo(const QvTransform& transform, CqvpTransform* element) {
  if (element != nullptr) writeTransformElement(transform, element);
}

// Guards identityOverride, which may be set on one thread while another one saves.
std::mutex identityMutex;
// While set, it replaces the whole identity: application, version and user together.
std::optional<SaveIdentity> identityOverride;

// The login name of the real user, or empty text when the system has no entry for that user or the
// lookup fails.
std::wstring userName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system states no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  // getpwuid_r returns 0 even when no entry matches and reports that only through a null result,
  // so both are tested. pw_name points into buffer and has to be converted before buffer goes
  // away.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_name == nullptr)
    return {};
  return Foundation::fromUtf8(result->pw_name);
}

}  // namespace

// The override wins if there is one. Otherwise the identity is put together from the executable's
// base name, the module version and the login name, after the lock has been released.
SaveIdentity currentSaveIdentity() {
  {
    std::lock_guard<std::mutex> lock(identityMutex);
    if (identityOverride) return *identityOverride;
  }
  return {QvFileSystem::basename(QvFileSystem::executablePath()), getModuleVersionString(), userName()};
}

// Keeps a copy, so the caller's object need not outlive the call. Null removes the override and
// brings the real identity back.
void setSaveIdentityOverride(const SaveIdentity* identity) {
  std::lock_guard<std::mutex> lock(identityMutex);
  if (identity != nullptr) identityOverride = *identity;
  else identityOverride.reset();
}

// The current time as year-month-day, a space and hours:minutes:seconds, with nothing in the text
// to say that it is UTC. Empty if the time cannot be converted.
std::wstring formatUtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (::gmtime_r(&now, &utc) == nullptr) return {};
  char buffer[256];
  const size_t n = std::strftime(buffer, sizeof buffer, "%F %T", &utc);
  // Widening character by character is enough, because this format produces only digits, hyphens,
  // colons and a space.
  return std::wstring(buffer, buffer + n);
}

void writeSaveInformation(const SaveHistoryEntry& entry, CqvpSaveInformation* element) {
  if (element == nullptr) return;
  element->Application = entry.application;
  element->ApplicationVersion = entry.applicationVersion;
  element->UserId = entry.user;
  element->Timestamp = entry.timestamp;
  element->Count = int32_t(entry.count);
}

// Writes the format version, the customer key and the history, then accounts for this save. The
// version numbers are fixed here, not those read into metadata. A new identity gets an entry of
// its own; a repeated one updates the last written entry.
void Impl::appendSaveHistoryEntry(CqvpProjectMetaData* element) {
  if (element == nullptr) return;
  element->MajorVersion = 1;
  element->MinorVersion = 6;
  element->PatchVersion = 0;
  element->OldestCompatibleReaderMajorVersion = 1;
  element->OldestCompatibleReaderMinorVersion = 0;
  element->OldestCompatibleReaderPatchVersion = 0;
  element->UlvaneCustomerKey = metadata.customerKey;
  const SaveIdentity identity = currentSaveIdentity();
  auto& history = metadata.saveHistory;
  // Ends up at the written copy of the last history entry. It is null when the history is empty or
  // that element could not be made, hence the test further down.
  CqvpSaveInformation* last = nullptr;
  for (const SaveHistoryEntry& entry : history) {
    last = element->addSaveInformation();
    writeSaveInformation(entry, last);
  }
  // Adds the entry to the repository as well as to the document, with a count of 0, so the next
  // save from the same repository finds this identity at the end of the history.
  auto appendNew = [&] {
    history.push_back({identity.application, identity.version, identity.user, formatUtcTimestamp(), 0});
    writeSaveInformation(history.back(), element->addSaveInformation());
  };
  // A project without history starts with two entries of the same identity. Later saves by that
  // identity touch only the second.
  if (history.empty()) {
    appendNew();
    appendNew();
  } else if (history.back().application == identity.application &&
             history.back().applicationVersion == identity.version && history.back().user == identity.user) {
    // Only the written copy changes: the repository keeps the count it read.
    if (last != nullptr) {
      last->Timestamp = formatUtcTimestamp();
      // With a stored count of 4, the document gets 5. The entries before the last are written
      // unchanged.
      last->Count = int32_t(history.back().count + 1);
    }
  } else {
    appendNew();
  }
}

// The counterpart of readMapElement. The bounds are written even for an empty box, which the
// reader recognises and restores.
void writeMapElement(const QvMap& map, CqvpElevationMap* element) {
  if (element == nullptr) return;
  element->id = map.getId().toLegacyString();
  element->name = map.getName().str();
  element->mapNubraGUID = map.getNubraId().str();
  element->mapNubraGUIDver = map.getNubraVer().str();
  if (CqvpBoundingBox* b = element->addBoundingBox()) {
    const Foundation::QvBox& box = map.getBounds();
    b->minx = box.min.x;
    b->miny = box.min.y;
    b->minz = box.min.z;
    b->maxx = box.max.x;
    b->maxy = box.max.y;
    b->maxz = box.max.z;
  }
  writeTransformTo(map.getTransform(), element->addTransform());
}

// Writes either kind of shot: the shared fields first, then those of the concrete type.
// Identifiers use the legacy text form, as in the group, map and observation writers.
void writeShotElement(const QvShot& shot, CqvpShotInfo* element) {
  if (element == nullptr) return;
  element->name = shot.getShotName().str();
  element->id = shot.getShotId().toLegacyString();
  element->path = shot.getFilePath().str();
  element->relativePath = shot.getRelativeFilePath().str();
  element->rawScanPath = shot.getRawFilePath().str();
  element->relativeRawScanPath = shot.getRelativeRawFilePath().str();
  element->PCPid = shot.getPCPGuid().str();
  element->HasRGB = shot.getHasRGB();
  element->HasIntensity = shot.getHasIntensity();
  writeTransformTo(shot.getOriginalTransform(), element->addTransform());
  // The oriented box is stored as a transform: its translation and rotation place the box, and the
  // scaling part carries the size.
  if (CqvpOrientedBoundingBox* obb = attachSingle(element, element->OrientedBoundingBox)) {
    if (CqvpTransform* t = obb->addTransform()) {
      const Foundation::QvOrientedBoundingBox& box = shot.getOrientedBBox();
      writeTranslation(t->addTranslation(), box.getTransform().getTranslation());
      if (CqvpRotation* r = t->addRotation()) {
        double nine[9];
        // The nine values come row by row, so nine[3] is the first value of the second row and
        // goes to yx.
        box.getTransform().getRotation().toRowMajor(nine);
        r->xx = nine[0], r->xy = nine[1], r->xz = nine[2];
        r->yx = nine[3], r->yy = nine[4], r->yz = nine[5];
        r->zx = nine[6], r->zy = nine[7], r->zz = nine[8];
      }
      if (CqvpScaling* s = t->addScaling()) {
        // These are the box's edge lengths from getSize, not factors taken from the box's
        // transform.
        s->x = box.getSize().x;
        s->y = box.getSize().y;
        s->z = box.getSize().z;
      }
    }
  }
  writeTextImportSettings(shot.getImportSettings(), element->addScanImportSettings());
  // The concrete type is found by a cast. A laser shot leaves the element's type as it was made;
  // only an unstructured shot sets it.
  if (const auto* laser = dynamic_cast<const QvLaserShot*>(&shot)) {
    element->shotNubraGUID = laser->getShotNubraId().str();
    element->shotNubraGUIDver = laser->getShotNubraVer().str();
    element->thumbnailNubraGUID = laser->getThumbnailNubraId().str();
    element->thumbnailNubraGUIDver = laser->getThumbnailNubraVer().str();
    element->headerNubraGUID = laser->getHeaderNubraId().str();
    element->headerNubraGUIDver = laser->getHeaderNubraVer().str();
    element->hash = laser->getHash().str();
  } else if (const auto* unstructured = dynamic_cast<const QvUnstructuredShot*>(&shot)) {
    element->type = 2;
    // The stored numbers run opposite to those in memory for 0: adjustment 0 is written as 2, and
    // 1 as 1. Any other value leaves the element's own default.
    if (unstructured->getScaleAdjustment() == 0) element->scaleAdjustment = 2;
    else if (unstructured->getScaleAdjustment() == 1) element->scaleAdjustment = 1;
  }
}

// The counterpart of readGroupElement: writes the group, then its children recursively, each one
// nested inside its parent's element.
void writeGroupElement(const QvLaserGroup& group, CqvpGroupInfo* element) {
  if (element == nullptr) return;
  element->name = group.getName().str();
  element->id = group.getId().toLegacyString();
  const QvLaserRegistrationInfo& info = group.getRegistrationInfo();
  const QvLaserRegistrationResults& results = info.getResults();
  if (CqvpLaserRegistrationInfo* reg = attachSingle(element, element->LaserRegInfo)) {
    reg->isReg = info.isRegistered();
    reg->isBundleAdjusted = info.getIsBundleAdjusted();
    const int32_t level = info.getRegistrationLevel();
    // Written one higher than in memory, as the reader expects, so level 2 becomes 3. A level
    // outside the known range is not written at all and the element keeps its default.
    if (level >= REG_LEVEL_UNKNOWN && level <= REG_LEVEL_FINE_ALIGNED) reg->level = uint32_t(level + 1);
    const int32_t status = results.getMetrics().status;
    // Shifted by one in the same way; a status out of range is likewise left unwritten.
    if (status >= REG_STATUS_OK && status <= REG_STATUS_COULD_NOT_COMPUTE) reg->status = uint32_t(status + 1);
    reg->overlap = results.getMetrics().overlap;
    reg->quality = results.getMetrics().quality;
    reg->orthonormality = results.getMetrics().orthonormality;
    reg->adjustmentResidual = results.getAdjustmentResidual();
  }
  writeTransformTo(results.getTransform(), element->addTransform());
  writeMapElement(group.getGroupMap(), attachSingle(element, element->map));
  // Children are listed by identifier and looked up one at a time; an identifier without a node is
  // passed over.
  for (const Foundation::QvUUID& child : group.getChildren())
    if (const QvLaserGroup* node = group.getChild(child)) writeGroupElement(*node, element->addGroupInfo());
}

// The counterpart of readAutoRegInfo. Each entry of the pair table becomes one result that holds
// the identifier pair and its match data.
void writeAutoRegInfo(const QvAutoRegInfo& info, CqvpAutoRegInfo* element) {
  if (element == nullptr) return;
  element->Phase = info.getPhase();
  CqvpMatchingResultsMap* map = element->addMatchingResultsMap();
  if (map == nullptr) return;
  for (const auto& [key, scan] : info.getPairTable()) {
    CqvpPairMatchResult* result = map->addPairMatchResult();
    if (result == nullptr) continue;
    // The reader skips results that have no pair, so this child is what makes the entry readable
    // again.
    if (CqvpIdPair* pair = attachSingle(result, result->IdPair)) {
      pair->leftId = key.first;
      pair->rightId = key.second;
    }
    CqvpMatchingScan* m = result->addMatchingScan();
    if (m == nullptr) continue;
    m->status = scan.getStatus();
    m->weight = scan.getWeight();
    writeTransformTo(scan.getTransform(), m->addTransform());
    if (CqvpMatchingMetrics* mm = m->addMatchingMetrics()) {
      const QvAutoRegMetrics& metrics = scan.getMetrics();
      mm->match = metrics.match;
      mm->noMatch = metrics.noMatch;
      mm->overlap = metrics.overlap;
      mm->balance = metrics.balance;
      mm->quality = metrics.quality;
    }
    // These inner pairs belong to the match itself and are separate from the pair above that
    // identifies the result.
    for (const auto& [left, right] : scan.getPairs())
      if (CqvpIdPair* p = m->addIdPair()) {
        p->leftId = left;
        p->rightId = right;
      }
  }
}

// Writes the fields that all observation kinds share. It serves plain observations directly and
// the others through writeExtractedObservation.
void writeObservationElement(const Engine::Observation& observation, CqvpObservationTarget* element) {
  if (element == nullptr) return;
  element->monumentId = observation.targetName.str();
  element->shotId = observation.scanId.toLegacyString();
  element->enabled = observation.enabled;
  writeTranslation(element->addTranslation(), observation.position);
}

void writeExtractedObservation(const Engine::ExtractedObservation& observation, CqvpExtractedTarget* element) {
  if (element == nullptr) return;
  writeObservationElement(observation, element->addObservationTarget());
  // Only the rotation part of the 4x4 pose is stored, the same nine cells that fillPose sets. The
  // position goes out with the shared fields.
  if (CqvpRotation* r = element->addRotation()) {
    const auto& p = observation.pose;
    r->xx = p(0, 0), r->xy = p(0, 1), r->xz = p(0, 2);
    r->yx = p(1, 0), r->yy = p(1, 1), r->yz = p(1, 2);
    r->zx = p(2, 0), r->zy = p(2, 1), r->zz = p(2, 2);
  }
}

// The folder of the scan is not written; it is worked out again by resolveVirtualScanFolders.
void writeVirtualScanElement(const QvVirtualScan& scan, CqvpVirtualScanLocations* element) {
  if (element == nullptr) return;
  element->id = scan.getId().toLegacyString();
  element->name = scan.getName().str();
  element->virtualScanNubraGUID = scan.getNubraId().str();
  element->virtualScanNubraGUIDver = scan.getNubraVer().str();
  if (CqvpCameraParameters* c = element->addCameraParameters()) {
    c->cameraCenterX = scan.getCameraCenter().x;
    c->cameraCenterY = scan.getCameraCenter().y;
    c->cameraCenterZ = scan.getCameraCenter().z;
    c->cameraUpX = scan.getCameraUp().x;
    c->cameraUpY = scan.getCameraUp().y;
    c->cameraUpZ = scan.getCameraUp().z;
    c->cameraEyeX = scan.getCameraEye().x;
    c->cameraEyeY = scan.getCameraEye().y;
    c->cameraEyeZ = scan.getCameraEye().z;
  }
}

void writePublishInfoElement(const QvPublishInfo& record, CqvpPublishInfoTarget* element) {
  if (element == nullptr) return;
  element->userId = record.userId.str();
  element->projectFileId = record.projectFileId.str();
  element->parentFolderId = record.parentFolderId.str();
  element->cloudFilePath = record.cloudFilePath.str();
  element->cloudFolderPath = record.cloudFolderPath.str();
  element->lastModifiedDate = record.lastModifiedDate.str();
  element->success = record.success;
}

// Fills a new document from the repository. It is not a pure read of the repository: the history
// step may add entries to metadata.saveHistory, and does so even if the project element then
// cannot be made.
void Impl::writeRepositoryToDocument(CqvpKorveth* root) {
  if (root == nullptr) return;
  appendSaveHistoryEntry(attachSingle(root, root->ProjectMetaData));
  CqvpProject* project = attachSingle(root, root->Project);
  if (project == nullptr) return;
  project->path = projectPath.str();
  project->cache = cacheFolder.str();
  // Every list entry is written itself, in list order, so that two records
  // of one identifier are both kept.
  for (const auto& shot : laserShots) writeShotElement(*shot, project->addShotInfo());
  // Unstructured shots follow all laser shots, so the document does not keep how the two kinds
  // were interleaved.
  for (const auto& shot : unstructuredShots) writeShotElement(*shot, project->addShotInfo());
  // A phase of 0 or below writes no element, and any pair table is then left out with it.
  if (autoRegInfo.getPhase() > 0) writeAutoRegInfo(autoRegInfo, project->addAutoRegInfo());
  for (const auto& group : groups) writeGroupElement(*group, project->addGroupInfo());
  for (const QvMap& map : maps) writeMapElement(map, project->addElevationMap());
  for (const QvVirtualScan& scan : virtualScans) writeVirtualScanElement(scan, project->addVirtualScanLocations());
  for (const auto& [name, target] : surveyTargets->targets) {
    // Only surveyed targets become monuments. For the others, just the name is kept, in the
    // observations that refer to them.
    if (!target.groundTruth) continue;
    CqvpMonumentTarget* monument = project->addMonumentTarget();
    if (monument == nullptr) continue;
    monument->monumentId = target.name.str();
    monument->enabled = target.enabled;
    monument->markerType = int32_t(target.markerType);
    writeTranslation(monument->addTranslation(), target.surveyedPosition);
  }
  for (const auto& observation : surveyTargets->observations) {
    // The kind decides the static_cast below, so kind() must agree with the object's real class;
    // nothing else checks it.
    const uint32_t kind = observation->kind();
    if (kind == Engine::kMarkerCheckerboard) {
      const auto& board = static_cast<const Engine::CheckerboardObservation&>(*observation);
      CqvpCheckerboardObservation* element = project->addCheckerboardObservation();
      if (element == nullptr) continue;
      // A failed attachment passes null on, which the writer ignores. The orientation is still
      // written in that case, but the reader skips a checkerboard without its extracted
      // observation.
      writeExtractedObservation(board, attachSingle(element, element->extractedobservation));
      if (CqvpCheckerboardOrientation* o = element->addCheckerboardOrientation()) {
        o->nx = board.normal.x, o->ny = board.normal.y, o->nz = board.normal.z;
        o->upx = board.up.x, o->upy = board.up.y, o->upz = board.up.z;
      }
    } else if (kind == Engine::kMarkerSphere) {
      const auto& sphere = static_cast<const Engine::SphereObservation&>(*observation);
      CqvpSphereObservation* element = project->addSphereObservation();
      if (element == nullptr) continue;
      writeExtractedObservation(sphere, element->addExtractedTarget());
      element->radius = sphere.radius;
      element->radialresidual = sphere.radialResidual;
    } else {
      // Every kind other than checkerboard and sphere is stored with the shared fields only, and
      // reads back as a plain observation.
      writeObservationElement(*observation, project->addObservationTarget());
    }
  }
  // The map's key is not written. On reading, the record is filed again under its userId.
  for (const auto& [key, record] : publishInfos) writePublishInfoElement(record, project->addPublishInfoTarget());
  if (CqvpToGridTransform* grid = project->addToGridTransform())
    writeTransformTo(surveyTargets->projectToSurvey, grid->addTransform());
  for (const AttachmentRecord& record : attachments) {
    // Records not marked as persisted stay in the repository but do not reach the document.
    if (!record.persisted) continue;
    CqvpAttachment* a = project->addAttachment();
    if (a == nullptr) continue;
    a->UUID = record.id.toLegacyString();
    // Shifted from counting at 0 to counting at 1, so type 0 is written as 1 and the reader takes
    // the one off again.
    a->type = uint32_t(record.type + 1);
    a->sourcePath = record.sourcePath.str();
    a->projectPath = record.projectPath.str();
    a->projectRelativePath = record.projectRelativePath.str();
    a->attachmentNubraId = record.nubraId.str();
    a->attachmentNubraVer = record.nubraVer.str();
  }
}

}  // namespace Korveth::Nexmora::Data
