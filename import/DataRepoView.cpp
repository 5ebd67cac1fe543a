#include "import/DataRepoView.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "import/QvScreenshot.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::ImportExport {

using Data::QvDataRepository;
using Data::QvLaserGroup;
using Foundation::QvBox;
using Foundation::QvTransform;
using Foundation::QvUUID;
using RepoImpl = QvDataRepository::QvDataRepositoryImpl;

namespace {

// The fields every entry takes from its shot.
RepoShotEntry entryOfShot(const RepoImpl& repository, const QvUUID& id) {
  RepoShotEntry entry;
  entry.id = id;
  const std::shared_ptr<Data::QvShot> shot = repository.getShot(id);
  if (!shot) return entry;
  entry.structureFlag = shot->getStructureType() == 0 ? 1 : 0;
  entry.pcpIdentifier = shot->getPCPGuid();
  if (const auto* laser = dynamic_cast<const Data::QvLaserShot*>(shot.get())) {
    entry.serviceShotId = laser->getShotNubraId();
    entry.serviceHeaderId = laser->getHeaderNubraId();
  }
  return entry;
}

RepoShotEntry groupedEntry(const RepoImpl& repository, const QvLaserGroup& node, const QvTransform& transform) {
  RepoShotEntry entry = entryOfShot(repository, node.getId());
  const Data::QvLaserRegistrationInfo& info = node.getRegistrationInfo();
  const Data::QvLaserRegistrationResults& results = info.getResults();
  entry.registered = info.getRegistrationLevel() >= Data::REG_LEVEL_FINE_ALIGNED ? 1 : 0;
  entry.transform = transform;
  entry.quality = results.getMetrics().quality;
  entry.overlap = results.getMetrics().overlap;
  entry.orthonormality = results.getMetrics().orthonormality;
  entry.status = static_cast<uint32_t>(results.getMetrics().status);
  entry.adjustmentResidual = results.getAdjustmentResidual();
  entry.bundleAdjusted = info.getIsBundleAdjusted() ? 1 : 0;
  return entry;
}

// A shot node met on the walk: its entry's position in the group, and
// whether the transform of its path is the repository's scan-to-group
// transform (a shot node without children met once in the repository).
struct WalkedShot {
  std::shared_ptr<RepoGroup::GroupImpl> group;
  size_t position = 0;
  bool leaf = true;
};

// The shots of a top-level group, depth first with the children in order,
// on an explicit stack. Each frame keeps the product of the group-to-parent
// transforms from the top group down to its node, multiplied in the order
// the repository's own scan-to-group transform uses.
void walkGroup(const RepoImpl& repository, const QvLaserGroup& top, const std::shared_ptr<RepoGroup::GroupImpl>& out,
               std::vector<WalkedShot>& walked, std::map<QvUUID, size_t>& occurrences) {
  struct Frame {
    const QvLaserGroup* node;
    size_t next;
    QvTransform toTop;
  };
  std::vector<Frame> stack;
  QvTransform start = QvTransform::identity();
  start *= top.getRegistrationInfo().getToParentFromGroup();
  stack.push_back({&top, 0, start});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const QvLaserGroup* child = frame.node->getChildAt(frame.next);
    if (child == nullptr) {
      stack.pop_back();
      continue;
    }
    ++frame.next;
    const QvTransform toTop = frame.toTop * child->getRegistrationInfo().getToParentFromGroup();
    if (repository.hasShot(child->getId())) {
      walked.push_back({out, out->shots.size(), !child->hasChildren()});
      out->shots.push_back(groupedEntry(repository, *child, toTop));
      ++occurrences[child->getId()];
    } else if (child->hasChildren()) {
      stack.push_back({child, 0, toTop});  // `frame` is not used past this point
    }
  }
}

// Pixels along the shorter side: in proportion to the longer one, at least
// one and never more than the longer side.
uint32_t shorterSide(double shorter, double longer, double longSide) {
  const double side = std::ceil(shorter / (longer / longSide));
  if (!(side >= 1.0)) return 1;
  return side >= longSide ? static_cast<uint32_t>(longSide) : static_cast<uint32_t>(side);
}

// Steps of 0.02 along an extent, rounded up; saturated at the largest
// unsigned 64-bit count (only the ratio of the two counts matters beyond).
double stepCount(double extent) {
  constexpr double kLargest = 18446744073709551615.0;
  return std::min(std::ceil(extent / 0.02), kLargest);
}

}  // namespace

std::shared_ptr<DataRepoView::ViewImpl> buildRepositoryView(QvDataRepository& repository) {
  auto view = std::make_shared<DataRepoView::ViewImpl>();
  RepoImpl& impl = repository.impl();

  std::vector<WalkedShot> walked;
  std::map<QvUUID, size_t> occurrences;
  for (const QvUUID& id : impl.getGroupIds()) {
    const QvLaserGroup* top = impl.getGroup(id);
    if (top == nullptr) continue;
    auto group = std::make_shared<RepoGroup::GroupImpl>();
    group->id = id;
    group->name = top->getName();
    walkGroup(impl, *top, group, walked, occurrences);
    view->groups.push_back(group);
  }
  // A shot held twice (or a shot node with children) takes the transform
  // the repository gives for it, as a shot met once does by its path.
  for (const WalkedShot& w : walked) {
    RepoShotEntry& entry = w.group->shots[w.position];
    if (!w.leaf || occurrences[entry.id] > 1) entry.transform = impl.getScanToGroupTransform(entry.id);
  }
  for (const auto& group : view->groups)
    view->groupedShots.insert(view->groupedShots.end(), group->shots.begin(), group->shots.end());

  if (impl.surveyTargets) {
    QvTransform projectToSurvey;
    impl.surveyTargets->computeProjectToSurveyTransform(projectToSurvey);
    if (impl.surveyTargets->valid)
      for (RepoShotEntry& entry : view->groupedShots) entry.transform = projectToSurvey * entry.transform;
  }

  for (int kind : {0, 1}) {
    Foundation::QvBuffer<QvUUID> ids;
    impl.getUngroupedShotIds(ids, kind);
    for (const QvUUID& id : ids) view->ungroupedShots.push_back(entryOfShot(impl, id));
  }
  for (const Data::QvMap& map : impl.maps) view->mapIds.push_back(map.getId());
  return view;
}

bool overviewImageSize(const QvBox& bounds, uint32_t& width, uint32_t& height) {
  width = height = 0;
  if (!bounds.isValid()) return false;
  const double dx = bounds.max.x - bounds.min.x, dy = bounds.max.y - bounds.min.y;
  if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
  double nx = stepCount(dx), ny = stepCount(dy);
  if (nx == 0.0 && ny == 0.0) nx = ny = 1.0;  // a point: one step each way
  const double side = (nx <= 3000.0 && ny <= 3000.0) ? 3000.0 : double(kOverviewImageMaxSide);
  if (nx <= ny) {
    width = shorterSide(nx, ny, side);
    height = static_cast<uint32_t>(side);
  } else {
    width = static_cast<uint32_t>(side);
    height = shorterSide(ny, nx, side);
  }
  if (width > kOverviewImageMaxSide || height > kOverviewImageMaxSide) {
    width = height = 0;
    return false;
  }
  return true;
}

QvBox renderProjectOverviewImage(Data::QvProjectData& state, const QvBox& bounds, Foundation::QvImage& image,
                                 OverviewDepthImage& depth) {
  image = Foundation::QvImage();
  depth = OverviewDepthImage();
  uint32_t width = 0, height = 0;
  if (!overviewImageSize(bounds, width, height)) return bounds;
  image = Foundation::QvImage(width, height, true);
  depth = OverviewDepthImage(width, height, true);
  std::fill(depth.data(), depth.data() + size_t(width) * height, Foundation::QvGrayT<unsigned short>{65535});
  QvScreenshot::snap(state, bounds, image, depth, 0.01);
  return bounds;
}

}  // namespace Korveth::Nexmora::ImportExport
