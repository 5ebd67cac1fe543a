// The data repository from the project document: every section that the
// repository holds, in document order.
#include <map>
#include <string>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "package/ProjectPackage.h"
#include "package/TransformConverters.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvDataRepository.h"
#include "project/ScanRecordIndex.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBox;
using Foundation::QvFileSystem;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;
using Impl = QvDataRepository::QvDataRepositoryImpl;
using Vec3 = Foundation::QvVector3T<double>;

namespace {

// Shots, groups, maps, virtual scans and observations: the identifier of the
// text, nil for malformed text. (Parsed from the wide text directly: its
// narrow form parses alike, since every character outside ASCII is malformed
// in either form.)
QvUUID identifierOf(const std::wstring& text) {
  QvUUID id = QvUUID::nil();
  QvUUID::parse(std::wstring_view(text), id);
  return id;
}

// A missing translation gives a default vector, so callers can hand over the slot without testing
// it first.
Vec3 positionOf(const CqvpTranslation* t) { return t != nullptr ? Vec3{t->x, t->y, t->z} : Vec3{}; }

// While a document's observations are read the groups do not change, so the
// first top-level group of every shot entry is found in one walk and the
// scan-to-group transform of each scan is computed once.
struct ScanTransformCache {
  // The repository that was indexed. scanToGroupTransform compares it before using the cache, so a
  // question about another repository takes the uncached path.
  const Impl* owner = nullptr;
  // From the identifier of a childless entry to the top-level group it was first met under. The
  // pointers are borrowed from the repository's group list, so they hold only while that list
  // keeps its groups.
  std::map<QvUUID, const QvLaserGroup*> firstTopGroup;
  // Filled on demand by scanToGroupTransform. Scans outside every group are stored too, with the
  // identity.
  std::map<QvUUID, QvTransform> transforms;

  // Walks each top-level group with an explicit stack instead of recursion. Top-level groups are
  // taken in list order and try_emplace keeps the first hit, so a scan found under both groups[0]
  // and groups[2] stays with groups[0].
  void indexGroups(const Impl& repository) {
    std::vector<const QvLaserGroup*> stack;
    for (const auto& top : repository.groups) {
      stack.assign(1, top.get());
      while (!stack.empty()) {
        const QvLaserGroup* node = stack.back();
        stack.pop_back();
        for (const QvUUID& child : node->getChildren()) {
          const QvLaserGroup* entry = node->getChild(child);
          // Having children is what tells a group from a shot entry here. A nested group without
          // children is therefore indexed like a shot, under its own identifier; a top-level group
          // never is, since only children are entered.
          if (entry->hasChildren()) stack.push_back(entry);
          else firstTopGroup.try_emplace(child, top.get());
        }
      }
    }
  }
};
// Null outside a ScanTransformCacheScope, and separate for each thread, so repositories read on
// different threads do not see each other's cache.
thread_local ScanTransformCache* activeTransformCache = nullptr;

// Makes a cache active for the lifetime of the scope and puts the previous one back afterwards, so
// scopes can nest. Create it only once the groups are complete: groups added later are not in the
// index.
struct ScanTransformCacheScope {
  ScanTransformCache cache;
  ScanTransformCache* previous;
  explicit ScanTransformCacheScope(const Impl* owner) : previous(activeTransformCache) {
    cache.owner = owner;
    cache.indexGroups(*owner);
    // Published last. If indexing throws, the destructor does not run, and a pointer set earlier
    // would be left aimed at a destroyed cache.
    activeTransformCache = &cache;
  }
  ~ScanTransformCacheScope() { activeTransformCache = previous; }
};

// Answers from the active cache when it belongs to this repository, and otherwise asks the
// repository itself. The first question about a scan computes and stores the transform; later
// observations of the same scan reuse it.
QvTransform scanToGroupTransform(const Impl& repository, const QvUUID& scan) {
  ScanTransformCache* cache = activeTransformCache;
  if (cache == nullptr || cache->owner != &repository) return repository.getScanToGroupTransform(scan);
  auto it = cache->transforms.find(scan);
  if (it == cache->transforms.end()) {
    const auto top = cache->firstTopGroup.find(scan);
    // The group walk is already done, so only the transform within the known top group is
    // computed. A scan in no group gets the identity, which leaves its observations in scan
    // coordinates.
    it = cache->transforms
             .emplace(scan, top != cache->firstTopGroup.end() ? Impl::transformWithinTopGroup(*top->second, scan)
                                                              : QvTransform::identity())
             .first;
  }
  return it->second;
}

// Without an element the result is a default transform. Callers that must tell "absent" from
// "default" test the pointer themselves before calling.
QvTransform transformOf(const CqvpTransform* element) {
  QvTransform t;
  if (element != nullptr) readTransformElement(element, t);
  return t;
}

}  // namespace

// Also used for the map inside a group, where a missing element yields a default QvMap rather than
// an error.
QvMap readMapElement(const CqvpElevationMap* element) {
  if (element == nullptr) return QvMap();
  QvBox bounds;
  if (const CqvpBoundingBox* b = element->bounds) {
    bounds.min = {b->minx, b->miny, b->minz};
    bounds.max = {b->maxx, b->maxy, b->maxz};
    // An empty box is written with 15 digits, so its +-DBL_MAX read back
    // as infinities: it stays the empty box.
    if (!bounds.isValid()) bounds = QvBox();
  }
  return QvMap(identifierOf(element->id), QvString(element->name), QvString(element->mapNubraGUID),
               QvString(element->mapNubraGUIDver), bounds, transformOf(element->tform));
}

// False means that the element or its pair map is missing. The phase is stored before the map is
// looked at, so it can have changed even when the answer is false.
bool readAutoRegInfo(const CqvpAutoRegInfo* element, QvAutoRegInfo& info) {
  if (element == nullptr) return false;
  info.setPhase(element->Phase);
  const CqvpMatchingResultsMap* map = element->PairMatchMap;
  if (map == nullptr) return false;
  for (const CqvpPairMatchResult* result : map->PairMatchResult) {
    // A result without its pair names no scans; it is skipped.
    if (result->IdPair == nullptr) continue;
    const QvAutoRegInfo::Key key{result->IdPair->leftId, result->IdPair->rightId};
    // A pair without a MatchingScan is still filed below, with the defaults of this object, so the
    // table keeps the pair itself.
    QvAutoRegMatchScan scan;
    if (const CqvpMatchingScan* m = result->MatchingScan) {
      scan.setStatus(m->status);
      scan.setWeight(m->weight);
      if (m->tform != nullptr) scan.setTransform(transformOf(m->tform));
      if (const CqvpMatchingMetrics* mm = m->MatchingMetrics)
        scan.setMetrics({mm->match, mm->noMatch, mm->overlap, mm->balance, mm->quality});
      std::vector<std::pair<int32_t, int32_t>> pairs;
      for (const CqvpIdPair* pair : m->IdPair) pairs.emplace_back(pair->leftId, pair->rightId);
      scan.setPairs(std::move(pairs));
    }
    info.addPairMatchingScan(key, scan);
  }
  return true;
}

// On return, found holds a usable path in every case: the path as given when it exists or when
// nothing was found, otherwise the hit from the folders. The result alone tells whether the file
// exists.
bool findFirstExistingFile(const std::wstring& path, std::wstring& found, const std::vector<std::wstring>& folders) {
  found = path;
  if (QvFileSystem::exists(path)) return true;
  if (folders.empty()) return false;
  std::wstring out = path;
  // The path itself was just tried.
  if (QvFileSystem::findNameInFolders(out, path, folders, true)) {
    // Copied only on a hit, so whatever a failed search leaves in out does not reach the caller.
    found = out;
    return true;
  }
  return false;
}

// History entries are appended in document order. That order matters on saving, because
// appendSaveHistoryEntry compares the current identity with the last entry only.
bool Impl::readProjectMetaData(const CqvpProjectMetaData* element) {
  if (element == nullptr) return false;
  metadata.majorVersion = uint32_t(element->MajorVersion);
  metadata.minorVersion = uint32_t(element->MinorVersion);
  metadata.patchVersion = uint32_t(element->PatchVersion);
  metadata.customerKey = element->UlvaneCustomerKey;
  for (const CqvpSaveInformation* info : element->SaveInformation)
    metadata.saveHistory.push_back(
        {info->Application, info->ApplicationVersion, info->UserId, info->Timestamp, uint32_t(info->Count)});
  return true;
}

// Reads one group and then, recursively, its subgroups. A null parent marks a top-level group,
// which goes into the repository's own list; any other group is handed to its parent.
void Impl::readGroupElement(const CqvpGroupInfo* element, QvLaserGroup* parent) {
  if (element == nullptr) return;
  const QvUUID id = identifierOf(element->id);
  const QvMap groupMap = readMapElement(element->map);
  QvLaserRegistrationResults results;
  if (element->tform != nullptr) results.setTransform(transformOf(element->tform));
  // These two values stand when the element has no registration info: level unknown, not bundle
  // adjusted.
  int32_t level = REG_LEVEL_UNKNOWN;
  bool bundleAdjusted = false;
  if (const CqvpLaserRegistrationInfo* reg = element->LaserRegInfo) {
    RegistrationMetrics metrics;
    metrics.overlap = reg->overlap;
    metrics.quality = reg->quality;
    metrics.orthonormality = reg->orthonormality;
    // The document counts statuses from 1. Any number other than 1 and 2, including 0, reads as
    // REG_STATUS_COULD_NOT_COMPUTE.
    metrics.status = reg->status == 1   ? REG_STATUS_OK
                     : reg->status == 2 ? REG_STATUS_QUALITY_WARNING
                                        : REG_STATUS_COULD_NOT_COMPUTE;
    results.setMetrics(metrics);
    results.setAdjustmentResidual(reg->adjustmentResidual);
    // Levels are stored one higher than in memory: 3 in the document becomes 2, while 0 or 7 falls
    // outside the range and becomes REG_LEVEL_UNKNOWN. writeGroupElement adds the one again.
    level = (reg->level >= 1 && reg->level <= 6) ? int32_t(reg->level) - 1 : REG_LEVEL_UNKNOWN;
    bundleAdjusted = reg->isBundleAdjusted;
  }
  auto* group = new QvLaserGroup(id, QvString(element->name));
  group->getRegistrationInfo().setResults(results, level);
  group->getRegistrationInfo().setIsBundleAdjusted(bundleAdjusted);
  group->setGroupMap(groupMap);
  if (parent != nullptr) {
    parent->addChild(group);
  } else {
    // Filed directly, not through addGroup, so that the registration stays.
    groupIndex.try_emplace(id, int64_t(groups.size()));
    // The index entry made just before used the list's size, which is the position this append
    // fills, so the two steps must keep their order. A repeated identifier keeps its first index,
    // yet its group is still appended.
    groups.emplace_back(group);
  }
  // Children come after the group has been filed, since each of them is added to it through the
  // pointer passed as parent.
  for (const CqvpGroupInfo* child : element->GroupInfo) readGroupElement(child, group);
}

namespace {

// The observation fields every kind shares.
void fillObservation(Engine::Observation& observation, const CqvpObservationTarget& element) {
  observation.scanId = identifierOf(element.shotId);
  observation.targetName = QvString(element.monumentId);
  observation.position = positionOf(element.T);
  observation.enabled = element.enabled;
}

// Without a rotation element the pose stays as the observation was constructed.
void fillPose(Engine::ExtractedObservation& observation, const CqvpRotation* r) {
  if (r == nullptr) return;
  const double rows[3][3] = {{r->xx, r->xy, r->xz}, {r->yx, r->yy, r->yz}, {r->zx, r->zy, r->zz}};
  // Sets the 3x3 rotation into the upper left of a 4x4 matrix, with 1 at (3,3) and 0 elsewhere.
  // The translation column stays zero, because the location is kept in observation.position.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) observation.pose(i, j) = (i < 3 && j < 3) ? rows[i][j] : (i == 3 && j == 3 ? 1.0 : 0.0);
}

}  // namespace

// Files a plain observation under its target name and scan. It relies on the groups being read
// already, since the scan-to-group transform is looked up here.
void Impl::readObservationElement(const CqvpObservationTarget* element) {
  if (element == nullptr) return;
  const QvUUID scan = identifierOf(element->shotId);
  const QvString name(element->monumentId);
  surveyTargets->addObservation(name, scan, scanToGroupTransform(*this, scan), positionOf(element->T),
                                Engine::kMarkerPlain);
  // The flag is not among the arguments of addObservation, so it is set in a second step,
  // addressed by the same name and scan.
  surveyTargets->setObservationEnabled(name, scan, element->enabled);
}

namespace {

// The observation of an extracted observation element, or null when the
// element lacks it (then there is no scan or target to file under).
const CqvpObservationTarget* extractedObservationOf(const CqvpExtractedTarget* extracted) {
  return extracted != nullptr ? extracted->observation : nullptr;
}

}  // namespace

// Shared end of the checkerboard and sphere readers. extracted.observation must not be null, as it
// is dereferenced untested; both callers check it through extractedObservationOf first.
void Impl::fileExtractedObservation(Engine::ExtractedObservation& observation, const CqvpExtractedTarget& extracted,
                                    uint32_t markerType) {
  fillObservation(observation, *extracted.observation);
  fillPose(observation, extracted.R);
  // Copied out beforehand, so that the enabling call below does not read the observation again
  // after it has been filed.
  const QvString name = observation.targetName;
  const QvUUID scan = observation.scanId;
  const bool enabled = observation.enabled;
  surveyTargets->fileObservation(name, scan, scanToGroupTransform(*this, scan), observation, markerType);
  surveyTargets->setObservationEnabled(name, scan, enabled);
}

void Impl::readCheckerboardObservation(const CqvpCheckerboardObservation* element) {
  if (element == nullptr || extractedObservationOf(element->extractedobservation) == nullptr) return;
  Engine::CheckerboardObservation observation;
  // Without an orientation element, normal and up keep their constructed values and the
  // observation is still filed.
  if (const CqvpCheckerboardOrientation* o = element->checkerboardorientation) {
    observation.normal = {o->nx, o->ny, o->nz};
    observation.up = {o->upx, o->upy, o->upz};
  }
  fileExtractedObservation(observation, *element->extractedobservation, Engine::kMarkerCheckerboard);
}

void Impl::readSphereObservation(const CqvpSphereObservation* element) {
  if (element == nullptr || extractedObservationOf(element->extractedobservation) == nullptr) return;
  Engine::SphereObservation observation;
  // The fields of the specific kind are set before filing, because fileExtractedObservation adds
  // the shared fields and then hands the object on.
  observation.radius = element->radius;
  observation.radialResidual = element->radialresidual;
  fileExtractedObservation(observation, *element->extractedobservation, Engine::kMarkerSphere);
}

void Impl::readVirtualScanElement(const CqvpVirtualScanLocations* element) {
  if (element == nullptr) return;
  Vec3 center, up, eye;
  if (const CqvpCameraParameters* c = element->camera) {
    center = {c->cameraCenterX, c->cameraCenterY, c->cameraCenterZ};
    up = {c->cameraUpX, c->cameraUpY, c->cameraUpZ};
    eye = {c->cameraEyeX, c->cameraEyeY, c->cameraEyeZ};
  }
  // The folder is not known from the element; resolveVirtualScanFolders fills it in separately.
  virtualScans.emplace_back(identifierOf(element->id), QvString(element->name), QvString(element->virtualScanNubraGUID),
                            QvString(element->virtualScanNubraGUIDver), center, up, eye);
}

// Gives every virtual scan the folder of its cache file. The Support folder is tried first, then
// the snapshot's search folders; a null snapshot simply means that there are no further folders.
void Impl::resolveVirtualScanFolders(const QvString& projectPathArg, const RepositorySnapshotView* snapshot) {
  QvString support;
  if (!projectPathArg.isEmpty()) getProjectSupportFolder(projectPathArg, support);
  // A named empty list lets the reference below bind to either vector without a copy.
  static const std::vector<std::wstring> kNoFolders;
  const std::vector<std::wstring>& folders = snapshot != nullptr ? snapshot->searchFolders : kNoFolders;
  for (QvVirtualScan& scan : virtualScans) {
    // Only the name's last component names the cache file, so that a name
    // holding separators or ".." stays inside the Support folder.
    const std::wstring name = QvFileSystem::filename(QvFileSystem::nativePathFromWindowsPath(scan.getName().str()));
    // A scan named "site/Lobby" looks for "Lobby.qvc" in the Support folder.
    std::wstring candidate = QvFileSystem::combine(support.str(), name + L".qvc");
    std::wstring found;
    // When the file is found nowhere, candidate keeps the Support path, so the scan still gets
    // that folder.
    if (findFirstExistingFile(candidate, found, folders)) candidate = found;
    scan.setFolder(QvString(QvFileSystem::parentPath(candidate)));
  }
}

// Fills the repository from the package. The order matters in two places: groups precede
// observations, which need their transforms, and the survey transform is computed after both
// targets and observations.
void Impl::readRepositoryFromDocument(ProjectPackage& package, const RepositorySnapshotView* snapshot) {
  CqvpKorveth* root = nullptr;
  // A package that does not open, or has no document, leaves root null. The function then goes on
  // with its paths and an empty attachment list instead of reporting an error.
  if (openProjectPackage(package) == Foundation::QV_SUCCESS && package.document != nullptr)
    root = package.document->typedRoot;
  const CqvpProject* project = root != nullptr ? root->Project : nullptr;

  if (root != nullptr) readProjectMetaData(root->ProjectMetaData);
  projectPath = package.packagePath;
  const QvString cache(project != nullptr ? QvFileSystem::nativePathFromWindowsPath(project->cache) : std::wstring());
  setCacheDirectory(cache, package.packagePath);

  if (project != nullptr) {
    // Built once and passed to every shot, rather than once per shot.
    const ScanRecordIndex records(snapshot);
    for (const CqvpShotInfo* shot : project->ShotInfo) readShotElement(shot, snapshot, records);
    readAutoRegInfo(project->AutoRegInfo, autoRegInfo);
    for (const CqvpGroupInfo* group : project->GroupInfo) readGroupElement(group, nullptr);
    for (const CqvpElevationMap* map : project->map) maps.push_back(readMapElement(map));
    for (const CqvpMonumentTarget* monument : project->monument) {
      const QvString name(monument->monumentId);
      surveyTargets->fileSurveyedTarget(name, positionOf(monument->T), monument->isGroundTruth,
                                        uint32_t(monument->markerType));
      // The enabled flag is set on the filed target itself, found again by name; when no target is
      // filed under that name, the flag is dropped.
      if (auto it = surveyTargets->targets.find(name.str()); it != surveyTargets->targets.end())
        it->second.enabled = monument->enabled;
    }
    // Must follow the group loop, since it indexes the groups on construction. It stays active to
    // the end of this block, and the groups must not change until then.
    const ScanTransformCacheScope transforms(this);
    for (const CqvpObservationTarget* o : project->observation) readObservationElement(o);
    for (const CqvpCheckerboardObservation* o : project->checkerboardobservation) readCheckerboardObservation(o);
    for (const CqvpSphereObservation* o : project->sphereobservation) readSphereObservation(o);
    // The transform is derived afresh from what was just filed; the grid transform that the writer
    // stores is not read here.
    surveyTargets->computeProjectToSurveyTransform();
    for (const CqvpVirtualScanLocations* v : project->VirtualScan) readVirtualScanElement(v);
    for (const CqvpPublishInfoTarget* p : project->PublishInfo) {
      QvPublishInfo record{QvString(p->userId),
                           QvString(p->projectFileId),
                           QvString(p->parentFolderId),
                           QvString(p->cloudFilePath),
                           QvString(p->cloudFolderPath),
                           QvString(p->lastModifiedDate),
                           p->success};
      setPublishInfo(record.userId, record);
    }
  }
  // Attachments are replaced, not appended to, and this happens even when there is no project.
  attachments.clear();
  if (project != nullptr) {
    for (const CqvpAttachment* a : project->Attachment) {
      AttachmentRecord record;
      record.id = QvUUID::fromLegacyString(a->UUID.c_str(), a->UUID.size());
      // Types count from 1 in the document and from 0 in memory; the writer adds the one back.
      record.type = int32_t(a->type) - 1;
      record.sourcePath = QvString(a->sourcePath);
      record.projectPath = QvString(a->projectPath);
      record.projectRelativePath = QvString(a->projectRelativePath);
      record.nubraId = QvString(a->attachmentNubraId);
      record.nubraVer = QvString(a->attachmentNubraVer);
      // The writer skips records without this mark, so an attachment read here survives the next
      // save.
      record.persisted = true;
      attachments.push_back(std::move(record));
    }
  }
}

}  // namespace Korveth::Nexmora::Data
