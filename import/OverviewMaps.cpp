/*
 * Fills in overview images that a project repository lacks and, separately, deletes overview data
 * files from a folder. A run walks a view of the repository in three passes: map records, whose
 * image is rendered from the project state; grouped shots, which prepare their own artifacts; and
 * groups, whose map is combined from the maps of their shots. Map and group images already in
 * place are kept. One reporter counts through all three passes.
 */
#include "import/OverviewMaps.h"

#include <memory>
#include <string>

#include "platform/common/QvImageT.h"
#include "platform/data/QvOverviewMap.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::ImportExport {

using Data::QvDataRepository;
using Data::QvOverviewMap;
using Foundation::QvString;
using Foundation::QvUUID;
using RepoImpl = QvDataRepository::QvDataRepositoryImpl;

namespace {

constexpr double kStandardWidth = 50.0;
constexpr double kStandardHeight = 50.0;
constexpr double kStandardResolution = 0.04;
constexpr double kStandardDepth = 50.0;

class Reporter {
 public:
  Reporter(const OverviewMapProgress& progress, size_t total) : progress_(progress), total_(total) {}
  void start() const {
    if (progress_) progress_(0.0f, QvString(L"Analyzing repository..."));
  }
  // The total cannot be zero here, as the calls come from inside loops over the counted elements.
  // Maps and groups passed over because they have an image are in the total but not reported: with
  // 2 maps, one of them already done, 3 shots and 1 new group, the last call gives 5 of 6.
  void elementDone() {
    if (!progress_) return;
    ++done_;
    progress_(float(done_) / float(total_),
              QvString(L"Cache element " + std::to_wstring(done_) + L" of " + std::to_wstring(total_) + L" complete."));
  }

 private:
  const OverviewMapProgress& progress_;
  size_t total_;
  size_t done_ = 0;
};

// Whether the map's overview image loads (the loaded map is not kept).
bool overviewMapLoads(const RepoImpl& impl, const Data::QvMap& map) {
  // Null at first, so that the delete does nothing when the load sets no map.
  QvOverviewMap* loaded = nullptr;
  const bool ok = impl.loadOverviewMap(map, loaded);
  delete loaded;
  return ok;
}

// Map files are named by the map's identifier; a map without one has none.
bool hasImage(const RepoImpl& impl, const QvUUID& mapId) { return !mapId.isNil() && impl.hasOverviewMapImage(mapId); }

// The result points into impl.maps and is no copy, so it must not be kept across a change to that
// container.
const Data::QvMap* findMapRecord(const RepoImpl& impl, const QvUUID& id) {
  for (const Data::QvMap& map : impl.maps)
    if (map.getId() == id) return &map;
  return nullptr;
}

void buildMapRecordImage(RepoImpl& impl, Data::QvProjectData& state, const QvUUID& mapId) {
  const Data::QvMap* record = findMapRecord(impl, mapId);
  // Without a record there are neither bounds to render nor a place to store.
  if (record == nullptr || overviewMapLoads(impl, *record)) return;
  Foundation::QvImage image;
  OverviewDepthImage depth;
  renderProjectOverviewImage(state, record->getBounds(), image, depth);
  // An empty rendering is not stored, so the map stays without an image and a later run tries
  // again.
  if (image.isEmpty()) return;
  const bool dirty = state.getPointCloudProject() != nullptr && state.getPointCloudProject()->getIsProjectDirty();
  impl.saveOverviewMapImage(mapId, image, dirty);
}

}  // namespace

void buildOverviewMaps(QvDataRepository& repository, Data::QvProjectData& state, const OverviewMapProgress& progress) {
  const std::shared_ptr<DataRepoView::ViewImpl> view = buildRepositoryView(repository);
  buildOverviewMaps(repository, state, *view, progress);
}

void buildOverviewMaps(QvDataRepository& repository, Data::QvProjectData& state, const DataRepoView::ViewImpl& view,
                       const OverviewMapProgress& progress) {
  RepoImpl& impl = repository.impl();
  Reporter reporter(progress, view.mapIds.size() + view.groupedShots.size() + view.groups.size());
  reporter.start();

  for (const QvUUID& mapId : view.mapIds) {
    // An id without a record goes on to buildMapRecordImage, which returns at once, and is still
    // reported as done.
    if (findMapRecord(impl, mapId) != nullptr && hasImage(impl, mapId)) continue;
    buildMapRecordImage(impl, state, mapId);
    reporter.elementDone();
  }

  for (const RepoShotEntry& entry : view.groupedShots) {
    if (std::shared_ptr<Data::QvShot> shot = impl.getShot(entry.id)) shot->prepareShotArtifacts();
    reporter.elementDone();
  }

  for (const auto& group : view.groups) {
    if (!group) continue;
    const Data::QvLaserGroup* held = impl.hasGroup(group->id) ? impl.getGroup(group->id) : nullptr;
    if (held != nullptr && hasImage(impl, held->getGroupMap().getId())) continue;
    // False as well for a group the repository does not hold; buildGroupOverviewMap then returns
    // without storing anything.
    const bool loads =
        held != nullptr && !held->getGroupMap().getId().isNil() && overviewMapLoads(impl, held->getGroupMap());
    if (!loads) buildGroupOverviewMap(repository, *group);
    reporter.elementDone();
  }
}

void buildGroupOverviewMap(QvDataRepository& repository, const RepoGroup::GroupImpl& group) {
  RepoImpl& impl = repository.impl();
  if (!impl.hasGroup(group.id)) return;
  QvOverviewMap map;
  for (size_t i = 0; i < group.shots.size(); ++i) {
    const RepoShotEntry& entry = group.shots[i];
    // The first shot gives the base map its position even when it adds no image itself, so combine
    // has a base from the start. If the second of three shots has no map, the result is the base
    // with shots 0 and 2 drawn in that order.
    if (i == 0)
      map = QvOverviewMap::standard(0, entry.transform.getTranslation(), kStandardWidth, kStandardHeight,
                                    kStandardResolution, kStandardDepth);
    const std::shared_ptr<Data::QvShot> shot = impl.getShot(entry.id);
    // The cast also yields null when no shot was found for the id.
    const auto* laser = dynamic_cast<const Data::QvLaserShot*>(shot.get());
    if (laser == nullptr) continue;
    const std::shared_ptr<QvOverviewMap> own = laser->getOverviewMap();
    if (!own) continue;
    const QvOverviewMap placed(own->getImage(), entry.transform * own->getTransform(), own->getBounds(),
                               own->getResolution());
    map = QvOverviewMap::combine(map, placed, 0, Foundation::QvRGBA{255, 255, 255, 255});
  }
  // Even a group without shots gets a map stored, placed at the origin.
  if (group.shots.empty())
    map = QvOverviewMap::standard(0, {0.0, 0.0, 0.0}, kStandardWidth, kStandardHeight, kStandardResolution,
                                  kStandardDepth);
  repository.updateGroupOverviewMap(group.id, map);
}

// Counts only files really removed: with a.dt removed, b.dt refusing removal and c.png present,
// the result is 1. A failed removal does not stop the loop.
size_t removeOverviewDataFiles(const std::wstring& folder) {
  size_t removed = 0;
  if (folder.empty()) return removed;
  for (const std::wstring& name : Foundation::QvFileSystem::listFilenames(folder, false)) {
    const std::wstring path = Foundation::QvFileSystem::combine(folder, name);
    if (Foundation::QvFileSystem::extension(path) == L".dt" && Foundation::QvFileSystem::isFile(path) &&
        Foundation::QvFileSystem::remove(path))
      ++removed;
  }
  return removed;
}

}  // namespace Korveth::Nexmora::ImportExport
