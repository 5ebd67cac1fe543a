/*
 * Keeps a project's shots, group tree, registration data and overview-map files in step with one
 * another. The outer class works through its implementation object, where ordered lists own the
 * shots and top-level groups, and maps lead from identifier to list position. Because those
 * positions are stored, an erase has to renumber the map, and automatic-registration pairs are
 * renumbered for the same reason. Nested groups are reached through their top-level group rather
 * than through the map. Map files and shots share the cache folder that setCacheDirectory settles,
 * and the map saves do nothing while it is empty.
 */
#include "project/QvDataRepository.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "package/ProjectPackage.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/imageio/QvPNGSaver.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBuffer;
using Foundation::QvFileSystem;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;
using Impl = QvDataRepository::QvDataRepositoryImpl;

// ---------------------------------------------------------------------------
// Outer class

QvDataRepository::QvDataRepository() : impl_(new QvDataRepositoryImpl()) {}
QvDataRepository::~QvDataRepository() { delete impl_; }

QvBuffer<QvUUID> QvDataRepository::getAllShotIds() const {
  QvBuffer<QvUUID> ids;
  for (const auto& shot : impl_->laserShots) ids.append(shot->getShotId());
  for (const auto& shot : impl_->unstructuredShots) ids.append(shot->getShotId());
  return ids;
}

// Laser shots are searched first, so of several shots with one name the earliest laser shot wins.
// The flag is written on both outcomes, and the pointer is null when nothing matches.
std::shared_ptr<QvShot> QvDataRepository::findShotByName(const QvString& name, bool& found) const {
  for (const auto* list : {&impl_->laserShots, &impl_->unstructuredShots})
    for (const auto& shot : *list)
      if (shot->getShotName() == name) {
        found = true;
        return shot;
      }
  found = false;
  return {};
}

std::shared_ptr<QvShot> QvDataRepository::findShotByPcpGuid(const QvString& text) const {
  if (auto shot = impl_->findShotByPcpGuidOfKind(text, 0)) return shot;
  return impl_->findShotByPcpGuidOfKind(text, 1);
}

void QvDataRepository::updateGroupOverviewMap(const QvUUID& groupId, const QvOverviewMap& overview) {
  // The index holds top-level groups, so the identifier of a nested group ends here without any
  // change.
  auto it = impl_->groupIndex.find(groupId);
  if (it == impl_->groupIndex.end()) return;
  QvLaserGroup& group = *impl_->groups[size_t(it->second)];
  QvMap map = group.getGroupMap();
  // The map's files are named by its identifier: a group without a map of
  // its own gets a fresh one, so that two such groups never share files.
  if (map.getId().isNil()) map.setId(QvUUID());
  map.setBounds(overview.getAlignedBounds());
  map.setName(QvString(L"Map ") + group.getName());
  map.setTransform(QvTransform::identity());
  // The identifier must be settled before this call, since it names the files. The group's record
  // is updated even when there is no cache folder and nothing is written. The map was edited as a
  // copy, so it has to be put back into the group afterwards.
  impl_->saveOverviewMap(map.getId(), overview);
  group.setGroupMap(map);
}

void Impl::fileShotRelocation(QvShot& shot, const std::wstring& newPath) {
  if (!newPath.empty() && QvFileSystem::exists(newPath)) shot.setFilePath(newPath);
  // Reads the path back from the shot, so it has to follow the possible change above.
  shot.setRelativeFilePath(QvFileSystem::makeRelative(projectPath.str(), shot.getFilePath().str(), true));
}

void QvDataRepository::relocateScanFiles(const std::wstring& folder) { relocateScanFiles(nullptr, folder); }

void QvDataRepository::relocateScanFiles(const std::vector<std::pair<std::wstring, std::wstring>>& copies) {
  relocateScanFiles(nullptr, copies);
}

namespace {

// The copy of `file` among the (source, copy) pairs, or an empty text.
std::wstring copyOf(const std::wstring& file, const std::vector<std::pair<std::wstring, std::wstring>>& copies) {
  // Both sides are brought to canonical form, so different spellings of one path still match. The
  // first matching pair wins, and the empty text for no match makes the callers keep the present
  // file.
  const std::wstring current = QvFileSystem::canonical(file);
  for (const auto& [source, target] : copies)
    if (QvFileSystem::canonical(source) == current) return target;
  return std::wstring();
}

// The engine's scans: each takes the candidate that `candidateOf` names for
// its file when that exists, and its relative path anew.
template <class CandidateOf>
void relocateEngineScans(Engine::QvEngineState* state, const QvString& projectPath, CandidateOf candidateOf) {
  if (state == nullptr || state->getPointCloudProject() == nullptr) return;
  Engine::PointCloudProject& project = *state->getPointCloudProject();
  // The count is read again after each scan.
  for (int i = 0; i < project.getScanCount(); ++i) {
    // The scan count and the scan list are separate answers of the engine; this keeps the index
    // inside the list should they differ.
    if (size_t(i) >= project.getAllScans().size()) break;
    Engine::VoxelTreeRunTime* scan = project.getAllScans()[size_t(i)];
    if (scan == nullptr) continue;
    const std::wstring candidate = candidateOf(scan->getFileName());
    if (!candidate.empty() && QvFileSystem::exists(candidate)) scan->setFileName(candidate);
    // Runs for a scan that kept its file as well, because the project path may have changed on its
    // own.
    scan->setRelativePath(QvFileSystem::makeRelative(projectPath.str(), scan->getFileName(), true));
  }
}

}  // namespace

void QvDataRepository::relocateScanFiles(Engine::QvEngineState* state, const std::wstring& folder) {
  const QvBuffer<QvUUID> ids = getAllShotIds();
  for (const QvUUID& id : ids) {
    std::shared_ptr<QvShot> shot = impl_->getShot(id);
    if (!shot) continue;
    // Just the file name is carried over: a shot at a/scan1.x is looked for as scan1.x directly in
    // the folder, whatever its former subfolder.
    impl_->fileShotRelocation(*shot, QvFileSystem::combine(folder, QvFileSystem::filename(shot->getFilePath().str())));
  }
  relocateEngineScans(state, impl_->projectPath, [&](const std::wstring& file) {
    return QvFileSystem::combine(folder, QvFileSystem::filename(file));
  });
}

void QvDataRepository::relocateScanFiles(Engine::QvEngineState* state,
                                         const std::vector<std::pair<std::wstring, std::wstring>>& copies) {
  const QvBuffer<QvUUID> ids = getAllShotIds();
  for (const QvUUID& id : ids) {
    std::shared_ptr<QvShot> shot = impl_->getShot(id);
    if (!shot) continue;
    impl_->fileShotRelocation(*shot, copyOf(shot->getFilePath().str(), copies));
  }
  relocateEngineScans(state, impl_->projectPath, [&](const std::wstring& file) { return copyOf(file, copies); });
}

// ---------------------------------------------------------------------------
// Implementation

Impl::QvDataRepositoryImpl() : surveyTargets(std::make_unique<SurveyTargets>()) {}
Impl::~QvDataRepositoryImpl() = default;

// Takes ownership of the raw pointer. The shot's position is the list size before the append. For
// an identifier already in the index, try_emplace keeps the old position, so lookups go on finding
// the earlier shot although the new one joins the list too.
void Impl::addShot(QvShot* raw, int kind) {
  if (raw == nullptr) return;
  std::shared_ptr<QvShot> shot(raw);
  shot->setCacheDir(cacheFolder);
  shot->setUserCacheDir(userCacheFolder);
  auto& list = shotsOfKind(kind);
  indexOfKind(kind).try_emplace(shot->getShotId(), int64_t(list.size()));
  list.push_back(std::move(shot));
}

namespace {

// Erases the index entry and the list element at its position; every later
// position in the index moves down by one. Returns the position.
template <class Pointer>
int64_t eraseIndexed(std::map<QvUUID, int64_t>& index, std::map<QvUUID, int64_t>::iterator entry,
                     std::vector<Pointer>& list) {
  // Read before the erase, which invalidates the iterator. With A, B, C at 0, 1, 2, erasing B
  // moves C to 1 in the index, matching its new place in the list.
  const int64_t p = entry->second;
  index.erase(entry);
  for (auto& [key, position] : index)
    if (position > p) --position;
  list.erase(list.begin() + p);
  return p;
}

}  // namespace

void Impl::removeShot(const QvUUID& id, int kind) {
  auto& index = indexOfKind(kind);
  auto found = index.find(id);
  if (found == index.end()) return;
  // The position is kept because the registration pairs still name the shot by its number from
  // before the removal, and the later shots have just moved down by one. An unknown identifier has
  // already returned without touching groups or registration.
  const int64_t p = eraseIndexed(index, found, shotsOfKind(kind));
  detachShotFromGroups(id);
  forgetShotRegistration(p, id, true);
}

bool Impl::hasShot(const QvUUID& id) const {
  return laserShotIndex.count(id) != 0 || unstructuredShotIndex.count(id) != 0;
}

bool Impl::hasShotOfKind(const QvUUID& id, int kind) const { return indexOfKind(kind).count(id) != 0; }

std::shared_ptr<QvShot> Impl::getShot(const QvUUID& id) const {
  if (auto it = laserShotIndex.find(id); it != laserShotIndex.end()) return laserShots[size_t(it->second)];
  if (auto it = unstructuredShotIndex.find(id); it != unstructuredShotIndex.end())
    return unstructuredShots[size_t(it->second)];
  return {};
}

bool samePcpGuid(const QvString& a, const QvString& b) {
  QvUUID first = QvUUID::nil(), second = QvUUID::nil();
  if (QvUUID::parse(a.view(), first) && QvUUID::parse(b.view(), second)) return first == second;
  return a.isEqualTo(b, true);
}

// A linear search, since the index is keyed by shot identifier and not by this text. The first
// match in list order is returned, or null.
std::shared_ptr<QvShot> Impl::findShotByPcpGuidOfKind(const QvString& text, int kind) const {
  for (const auto& shot : shotsOfKind(kind))
    if (samePcpGuid(shot->getPCPGuid(), text)) return shot;
  return {};
}

void Impl::getShotIds(QvBuffer<QvUUID>& out, int kind) const {
  out.clear();
  for (const auto& shot : shotsOfKind(kind)) out.append(shot->getShotId());
}

void Impl::getUngroupedShotIds(QvBuffer<QvUUID>& out, int kind) const {
  out.clear();
  for (const auto& shot : shotsOfKind(kind)) {
    bool grouped = false;
    for (const auto& group : groups)
      if (group->isValidShot(shot->getShotId())) {
        grouped = true;
        break;
      }
    if (!grouped) out.append(shot->getShotId());
  }
}

// Takes ownership and makes the group a top-level one: its parent becomes nil, and its
// registration is cleared because that described its place in a parent it no longer has. A null
// pointer gives the nil identifier.
QvUUID Impl::addGroup(QvLaserGroup* raw) {
  if (raw == nullptr) return QvUUID::nil();
  std::shared_ptr<QvLaserGroup> group(raw);
  group->setParentId(QvUUID::nil());
  group->getRegistrationInfo().clear();
  const QvUUID id = group->getId();
  groupIndex.try_emplace(id, int64_t(groups.size()));
  groups.push_back(std::move(group));
  return id;
}

bool Impl::hasGroup(const QvUUID& id) const {
  if (groupIndex.count(id) != 0) return true;
  for (const auto& group : groups)
    if (group->isValidGroup(id)) return true;
  return false;
}

// Tries the index for top-level groups, then descends into each tree. The returned pointer does
// not own the node, so it must not be used after the group has been removed.
QvLaserGroup* Impl::getGroup(const QvUUID& id) const {
  if (auto it = groupIndex.find(id); it != groupIndex.end()) return groups[size_t(it->second)].get();
  for (const auto& group : groups)
    if (QvLaserGroup* found = group->getGroup(id)) return found;
  return nullptr;
}

QvBuffer<QvUUID> Impl::getGroupIds() const {
  QvBuffer<QvUUID> ids;
  for (const auto& group : groups) ids.append(group->getId());
  return ids;
}

void Impl::removeGroup(const QvUUID& id) {
  if (!hasGroup(id)) return;
  // A top-level group goes from list and index together. A nested one is in neither and has to be
  // removed through its parent.
  if (auto it = groupIndex.find(id); it != groupIndex.end()) {
    eraseIndexed(groupIndex, it, groups);
    return;
  }
  QvLaserGroup* group = getGroup(id);
  if (group == nullptr) return;
  if (QvLaserGroup* parent = getGroup(group->getParentId())) parent->removeChild(id);
}

// Moves the group's content into a new node and then removes the old one, so pointers to the group
// taken earlier refer to the emptied node. Moving to the present parent changes nothing, and a nil
// newParent makes the group top-level, which clears its registration through addGroup.
void Impl::moveGroup(const QvUUID& id, const QvUUID& newParent) {
  if (!hasGroup(id)) return;
  QvLaserGroup* group = getGroup(id);
  if (group == nullptr) return;
  // Has to be read before release() empties the node, as it later tells where the old node hangs.
  const QvUUID oldParent = group->getParentId();
  if (oldParent == newParent) return;
  if (newParent.isNil()) {
    addGroup(new QvLaserGroup(group->release()));
  } else {
    // Both target checks come before release(), so a move to an unknown parent leaves the group
    // untouched.
    if (!hasGroup(newParent)) return;
    QvLaserGroup* target = getGroup(newParent);
    if (target == nullptr) return;
    target->addChild(new QvLaserGroup(group->release()));
  }
  // The handle left behind holds empty content under a fresh identifier, so
  // the old entry is removed by its node.
  if (!oldParent.isNil()) {
    if (QvLaserGroup* parent = getGroup(oldParent)) parent->removeChildNode(group);
  } else {
    for (auto it = groupIndex.begin(); it != groupIndex.end(); ++it) {
      if (groups[size_t(it->second)].get() == group) {
        // Invalidates the iterator, so the loop has to end right after it.
        eraseIndexed(groupIndex, it, groups);
        break;
      }
    }
  }
}

void Impl::detachShotFromGroups(const QvUUID& shotId) {
  for (const auto& group : groups) {
    if (group->getShot(shotId) != nullptr) {
      removeShotFromGroupTree(group->getId(), shotId);
      // Besides ending the search, this return is needed because the call above may erase from or
      // append to the list being iterated.
      return;
    }
  }
}

// Takes the shot out and then tidies the tree from the bottom up. If G under P holds shot s and
// subgroup H, removing s leaves H alone in G; H then moves up to P, and the empty G is removed. A
// lone remaining shot stays in its group.
void Impl::removeShotFromGroupTree(const QvUUID& groupId, const QvUUID& shotId) {
  // The node is held by pointer: once emptied it no longer answers as a
  // group to the identifier lookups, yet it must still be removed.
  QvLaserGroup* g = getGroup(groupId);
  if (g == nullptr) return;
  if (g->isChild(shotId)) {
    g->removeChild(shotId);
  } else {
    // Children can be shots or groups; the recursion goes into the groups alone.
    for (const QvUUID& child : g->getChildren())
      if (!g->isValidShot(child)) removeShotFromGroupTree(child, shotId);
  }
  if (g->getChildCount() == 1) {
    const QvUUID only = g->getChildren().front();
    // For a top-level group the parent is nil, so its last subgroup becomes top-level itself. The
    // move takes the child's old node out of g, which lets the test below see g as empty.
    if (g->isValidGroup(only)) moveGroup(only, g->getParentId());
  }
  if (g->getChildCount() != 0) return;
  // Comparing the node as well as the identifier makes sure that the entry removed is g and not
  // another node found under the same identifier.
  if (groupIndex.count(groupId) != 0 && groups[size_t(groupIndex.at(groupId))].get() == g) {
    removeGroup(groupId);
  } else if (QvLaserGroup* parent = getGroup(g->getParentId())) {
    parent->removeChildNode(g);
  }
}

// Pairs name their scans by list position, so those with the given position are dropped. With
// renumber set, higher positions move down by one: after position 2 is removed, the pair (1, 4)
// becomes (1, 3) and (2, 5) is gone. The table is rebuilt because its keys cannot be changed in
// place.
void Impl::forgetShotRegistration(int64_t position, const QvUUID& shotId, bool renumber) {
  if (autoRegInfo.getNumMatchPairs() > 0) {
    QvAutoRegInfo::PairTable kept;
    for (const auto& [key, scan] : autoRegInfo.getPairTable()) {
      if (key.first == position || key.second == position) continue;
      QvAutoRegInfo::Key k = key;
      if (renumber) {
        if (k.first > position) --k.first;
        if (k.second > position) --k.second;
      }
      kept.emplace(k, scan);
    }
    autoRegInfo.setPairTable(std::move(kept));
  }
  // The whole queue is dropped when it names the shot, not just the entries for it.
  if (registrationQueue.namesScan(shotId)) registrationQueue.clear();
}

// Places the shot in a new top-level group of its own, leaving whichever group held it before.
// Returns false, with nothing changed, when no shot of this kind has the identifier.
bool Impl::addShotToGroup(const QvUUID& id, const QvTransform& transform, int kind) {
  if (!hasShotOfKind(id, kind)) return false;
  const int64_t p = indexOfKind(kind).at(id);
  detachShotFromGroups(id);
  // The shot keeps its position, so the other pairs keep their numbers.
  forgetShotRegistration(p, id, false);
  if (getShot(id)) {
    // Owned here until the repository takes it.
    auto made = std::make_unique<QvLaserGroup>(QvUUID(), QvString(L"Default Group"));
    made->addShot(id, QvString());
    // Taken before release() gives up ownership; it stays valid because addGroup stores this same
    // node.
    QvLaserGroup* group = made.get();
    addGroup(made.release());
    QvLaserRegistrationResults results;
    results.setTransform(transform);
    RegistrationMetrics metrics;
    metrics.status = REG_STATUS_OK;
    results.setMetrics(metrics);
    // The transform goes on the shot's entry and not on the group, whose own registration addGroup
    // has just cleared.
    group->getChild(id)->getRegistrationInfo().setResults(results, REG_LEVEL_FINE_ALIGNED);
  }
  return true;
}

// An ungrouped shot gives the identity too, so the result alone does not tell whether the shot is
// in a group.
QvTransform Impl::getScanToGroupTransform(const QvUUID& shotId) const {
  for (const auto& group : groups)
    if (group->isValidShot(shotId)) return transformWithinTopGroup(*group, shotId);
  return QvTransform::identity();
}

QvTransform Impl::transformWithinTopGroup(const QvLaserGroup& top, const QvUUID& shotId) {
  QvTransform t = QvTransform::identity();
  // Factors are appended from the outside in: for a shot in subgroup H of top group G the product
  // is G * H * shot. The order matters, since transforms do not commute in general.
  t *= top.getRegistrationInfo().getToParentFromGroup();
  const QvLaserGroup* current = &top;
  while (current != nullptr) {
    if (current->isChild(shotId)) {
      t *= current->getChild(shotId)->getRegistrationInfo().getToParentFromGroup();
      return t;
    }
    current = current->findChild(shotId);
    if (current == nullptr) break;
    t *= current->getRegistrationInfo().getToParentFromGroup();
  }
  // Reached when the descent ends without the shot's entry; the partial product is discarded.
  return QvTransform::identity();
}

namespace {

// Whether a cache folder named by a document may be used: an absolute path
// inside the project's folder (symbolic links and ".." resolved as far as the
// path exists). Without a project path any absolute folder is taken.
bool cacheFolderAllowed(const QvString& folder, const QvString& projectPath) {
  if (!QvFileSystem::isAbsolute(folder.str())) return false;
  if (projectPath.isEmpty()) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path projectFolder = fs::weakly_canonical(
      fs::path(Foundation::toUtf8(QvFileSystem::parentPath(QvFileSystem::canonical(projectPath.str())))), ec);
  if (ec) return false;
  const fs::path candidate = fs::weakly_canonical(fs::path(Foundation::toUtf8(folder.str())), ec);
  if (ec) return false;
  auto p = projectFolder.begin();
  auto c = candidate.begin();
  // Comparing whole path components keeps siblings apart: for a project in /data/proj, the folder
  // /data/proj2/cache fails at proj2, where a plain text prefix would have matched.
  for (; p != projectFolder.end(); ++p, ++c) {
    if (p->empty()) continue;  // a trailing separator
    if (c == candidate.end() || *p != *c) return false;
  }
  // Something must remain below the project's folder, so that folder itself is refused.
  return c != candidate.end() && !c->empty();
}

}  // namespace

// Uses the asked folder if it is permitted and exists or can be created, and otherwise falls back
// to a temporary one. A true result may therefore mean a different folder than the one asked for;
// cacheFolder holds the one in use.
bool Impl::setCacheDirectory(const QvString& folder, const QvString& projectPathArg) {
  cacheFolder = folder;
  // The permission test comes first, so no directory is created for a folder that is refused.
  const bool usable = cacheFolderAllowed(folder, projectPathArg) &&
                      (QvFileSystem::isDirectory(folder.str()) || QvFileSystem::createDirectory(folder.str(), false));
  if (!usable) {
    QvString fallback;
    getTemporaryCacheFolder(projectPathArg, fallback);
    if (fallback.isEmpty()) return false;
    if (!QvFileSystem::isDirectory(fallback.str()) && !QvFileSystem::createDirectory(fallback.str(), true))
      return false;
    cacheFolder = fallback;
  }
  // Shots already present get the folder here; later ones receive it in addShot.
  for (const auto& shot : laserShots) shot->setCacheDir(cacheFolder);
  for (const auto& shot : unstructuredShots) shot->setCacheDir(cacheFolder);
  return true;
}

void Impl::setPublishInfo(const QvString& key, const QvPublishInfo& record) { publishInfos[key] = record; }

// The files of one map differ in their extension alone, which the caller passes with its dot.
std::wstring Impl::overviewMapFile(const QvUUID& mapId, const wchar_t* extension) const {
  return QvFileSystem::combine(cacheFolder.str(), mapId.getWString() + extension);
}

namespace {
// An existing file keeps its content. A failure to create one is not reported.
void createEmptyFileIfMissing(const std::wstring& path) {
  if (QvFileSystem::exists(path)) return;
  std::ofstream(Foundation::toUtf8(path), std::ios::binary).close();
}
}  // namespace

void Impl::saveOverviewMapImage(const QvUUID& mapId, const Foundation::QvImage& image, bool createMarker) {
  if (cacheFolder.isEmpty()) return;
  // Unfiltered rows: an overview image is large and mostly empty, and
  // libpng's choice of a filter per row costs every save more time than the
  // few bytes it takes off a cache file are worth.
  ImageIO::QvPNGSaver saver(6);
  saver.setAdaptiveFiltering(false);
  saver.Save(image, QvString(overviewMapFile(mapId, L".png")));
  const std::wstring md = overviewMapFile(mapId, L".md");
  // A leftover .md would describe the previous image, and loadOverviewMap prefers it when it
  // exists. Without it, the load takes transform and bounds from the map record.
  if (QvFileSystem::exists(md)) QvFileSystem::remove(md);
  if (createMarker) createEmptyFileIfMissing(overviewMapFile(mapId, L".dt"));
}

void Impl::saveOverviewMap(const QvUUID& mapId, const QvOverviewMap& map) {
  if (cacheFolder.isEmpty()) return;
  map.save(QvString(overviewMapFile(mapId, L".png")), QvString(overviewMapFile(mapId, L".md")));
  createEmptyFileIfMissing(overviewMapFile(mapId, L".dt"));
}

// On success the caller owns the new object in out. On failure out is null, also when the files
// exist but do not give a good map.
bool Impl::loadOverviewMap(const QvMap& map, QvOverviewMap*& out) const {
  out = nullptr;
  const std::wstring png = overviewMapFile(map.getId(), L".png");
  if (cacheFolder.isEmpty() || !QvFileSystem::exists(png)) return false;
  const std::wstring md = overviewMapFile(map.getId(), L".md");
  if (QvFileSystem::exists(md)) out = new QvOverviewMap(QvString(png), QvString(md));
  else out = new QvOverviewMap(QvString(png), map.getTransform(), map.getBounds(), 0.01);
  if (!out->isGood()) {
    delete out;
    out = nullptr;
  }
  return out != nullptr;
}

// Tells that the file exists, not that it can be loaded.
bool Impl::hasOverviewMapImage(const QvUUID& mapId) const {
  return !cacheFolder.isEmpty() && QvFileSystem::exists(overviewMapFile(mapId, L".png"));
}

// Each list is emptied together with its index, as a position left behind would point into an
// empty list. Registration pairs, the queue and the map records are not touched, and a shot that a
// caller still shares stays alive.
void Impl::clearShotsAndGroups() {
  laserShots.clear();
  laserShotIndex.clear();
  unstructuredShots.clear();
  unstructuredShotIndex.clear();
  groups.clear();
  groupIndex.clear();
}

}  // namespace Korveth::Nexmora::Data
