#include "QvScan.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "annotations/AnnotationObjects.h"
#include "platform/common/QvBoundary.h"
#include "platform/common/QvUUID.h"
#include "platform/data/QvShot.h"
#include "platform/dataaccess/QvDataAccessUtilities.h"
#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/EngineTypes.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"
#include "project/QvProjectImpl.h"
#include "project/QvScanImpl.h"
#include "QvPointIteratorSettings.h"
#include "QvStructuredScan.h"

namespace Korveth::Nexmora::Data {

using Engine::QvCoordConverter;
using Engine::VoxelTreeRunTime;
using Foundation::QvBox;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvSharedPtr;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;
using Foundation::QvVector3T;

namespace {

// The raster cache that lies beside a scan file.
std::wstring rasterCacheOf(const std::wstring& scanPath) { return QvFileSystem::replaceExtension(scanPath, L".qvc"); }

void placeNode(VoxelTreeRunTime& node, const QvTransform& scanToWorld) {
  node.setTransform({1.0, 1.0, 1.0}, scanToWorld.getRotation().toEulerAngle(), scanToWorld.getTranslation());
}

// An annotation attached to the shot moves with it from the transform it was
// attached under to the new registration, which it then holds.
template <class Annotation>
void moveWithShot(Annotation& annotation, const QvUUID& shot, const QvTransform& registration) {
  AnnotationData& info = annotation.getInfo();
  if (info.localScanId != shot) return;
  annotation.transformBy(registration * info.localScanTransform.getInverse());
  info.localScanTransform = registration;
}

}  // namespace

// ---- record ----

QvScan::Impl::Impl(QvProject* ownerProject, VoxelTreeRunTime* scanNode, Engine::PointCloudProject* project,
                   QvFileAccess access) noexcept
    : owner(ownerProject), node(scanNode), engineProject(project), fileAccess(access) {}

QvScan::Impl::~Impl() {
  if (owner == nullptr) delete node;
  node = nullptr;
  mapping.reset();
  laserShot.reset();
  structuredScan.reset();
}

void QvScan::Impl::detach() noexcept {
  // A record with nothing to forget is not written (the shared record of
  // handles made without memory is one).
  if (node == nullptr && owner == nullptr && engineProject == nullptr && regionManager == nullptr && !mapping) return;
  // The node belongs to the engine project, which goes with the project; a
  // record without owner would delete it, so it is forgotten first.
  node = nullptr;
  owner = nullptr;
  engineProject = nullptr;
  regionManager = nullptr;
  mapping.reset();
}

QvString QvScan::Impl::scanIdText() const { return node != nullptr ? QvString(node->getId()) : QvString(); }

std::shared_ptr<QvLaserShot> QvScan::Impl::getLaserShot() {
  if (laserShot) return laserShot;
  QvDataRepository* repository = getRepository();
  if (repository == nullptr || node == nullptr) return nullptr;
  // The repository files shots under the identifier in its legacy form.
  const std::wstring text = node->getId();
  const QvString normalised(QvUUID::fromLegacyString(text.c_str(), text.size()).toLegacyString());
  auto shot = std::dynamic_pointer_cast<QvLaserShot>(repository->findShotByPcpGuid(normalised));
  if (!shot) return nullptr;
  // The shot is kept only together with its raster cache, so that every
  // later call answers as this one does.
  const std::wstring cache = rasterCacheOf(node->getFileName());
  if (!QvFileSystem::exists(cache)) return nullptr;
  shot->setFilePath(QvString(cache));
  laserShot = std::move(shot);
  return laserShot;
}

uint64_t QvScan::Impl::estimatePointCount(double density, bool visibleOnly) {
  if (node == nullptr) return 0;
  Engine::QvEngineState* state = node->getEngineState();
  if (state != nullptr && state->getPointSelectionManager() != nullptr)
    regionManager = state->getPointSelectionManager()->getPointRegionManager();
  return QvDataAccessUtilities::estimatePointCount(engineProject, node, density * 0.001, visibleOnly, mapping);
}

// ---- handle ----

QvScan::QvScan(Impl* impl) : impl_(impl) {}

namespace {

// The record of handles whose own record could not be made: no owner, no
// node, never written (a record without node refuses every edit and makes
// nothing). Made while the library loads.
const std::shared_ptr<QvScan::Impl> kRecordWithoutScan =
    std::make_shared<QvScan::Impl>(nullptr, nullptr, nullptr, QV_FILE_ACCESS_READ_ONLY);

}  // namespace

QvScan::QvScan(QvProject* project, int index, const QvFileAccess& access) {
  // Without memory for its record the handle answers as one without a scan.
  impl_ = Foundation::qvBoundary(
      [&] {
        std::unique_ptr<Impl> impl(new Impl(nullptr, nullptr, nullptr, access));
        if (!impl) throw std::bad_alloc();
        return std::shared_ptr<Impl>(std::move(impl));
      },
      [](QvCode) noexcept { return kRecordWithoutScan; });
  if (impl_ == kRecordWithoutScan) return;
  // The project detaches the record when the scan or the project goes; a
  // record it cannot keep track of stays without a scan.
  QvProject::Impl* record = project != nullptr ? project->getImpl() : nullptr;
  if (record == nullptr || !record->registerScanRecord(impl_)) {
    impl_->detach();
    return;
  }
  if (QvProjectData* state = impl_->getProjectState(); state != nullptr) {
    impl_->engineProject = state->getPointCloudProject();
    if (impl_->engineProject != nullptr) impl_->node = impl_->engineProject->getScanAt(index);
  }
}

QvScan::QvScan(const QvScan& other) = default;
QvScan& QvScan::operator=(const QvScan& other) = default;
QvScan::~QvScan() = default;

QvSharedPtr<QvScan> QvScan::loadFile(const QvString& path, const QvFileAccess& access, QvCode& code) {
  return Foundation::qvBoundary(
      [&]() -> QvSharedPtr<QvScan> {
        if (!QvFileSystem::exists(path.view())) {
          code = Foundation::QV_FILE_NOT_FOUND;
          return {};
        }
        if (QvFileSystem::lowercaseExtension(path.view()) != L".qvs") {
          code = Foundation::QV_ERROR;
          return {};
        }
        // Each object is owned until the next one takes it.
        std::unique_ptr<VoxelTreeRunTime> node(new VoxelTreeRunTime());
        if (!node) throw std::bad_alloc();
        code = node->loadFromMedium(path.str());
        // Only a scan of the current sub-version opens alone; the project state
        // also takes older ones.
        if (code != Foundation::QV_SUCCESS) return {};
        std::unique_ptr<Impl> impl(new Impl(nullptr, node.get(), nullptr, access));
        if (!impl) throw std::bad_alloc();
        node.release();  // the record deletes it
        // The allocation comes before the release; a failing constructor
        // frees the record itself.
        std::unique_ptr<QvScan> scan(new QvScan(impl.release()));
        QvSharedPtr<QvScan> handle(scan.release());
        if (!handle) throw std::bad_alloc();
        const std::wstring cache = rasterCacheOf(path.str());
        if (QvFileSystem::exists(cache))
          handle->impl_->laserShot = std::make_shared<QvLaserShot>(
              QvString(handle->impl_->node->getId()), QvString(cache), QvString(QvFileSystem::basename(cache)));
        code = Foundation::QV_SUCCESS;
        return handle;
      },
      Foundation::qvAnswer(code, QvSharedPtr<QvScan>()));
}

// ---- facts ----

namespace {

// A text of the scan node: empty without a node, and when memory runs out.
template <class Text>
QvString nodeText(const QvScan::Impl& impl, Text text) noexcept {
  return Foundation::qvBoundary([&] { return impl.node != nullptr ? QvString(text(*impl.node)) : QvString(); },
                                Foundation::qvAnswer(QvString()));
}

}  // namespace

QvString QvScan::getName() {
  return nodeText(*impl_, [](const VoxelTreeRunTime& node) { return node.getNodeName(); });
}
QvString QvScan::getFilePath() {
  return nodeText(*impl_, [](const VoxelTreeRunTime& node) { return node.getFileName(); });
}
QvString QvScan::getGroupName() {
  return nodeText(*impl_, [](const VoxelTreeRunTime& node) { return node.getGroupName(); });
}
QvString QvScan::getScanId() {
  return nodeText(*impl_, [](const VoxelTreeRunTime& node) { return node.getId(); });
}
int QvScan::getGroupId() const { return 0; }
uint64_t QvScan::getNumberOfPoints() const {
  return impl_->node != nullptr ? impl_->node->getTotalAmountOfPoints() : 0;
}
QvVector3T<double> QvScan::getScale() {
  return impl_->node != nullptr ? impl_->node->getScale() : QvVector3T<double>{0.0, 0.0, 0.0};
}
QvVector3T<double> QvScan::getOrigin() {
  return impl_->node != nullptr ? impl_->node->getTranslation() : QvVector3T<double>{0.0, 0.0, 0.0};
}
QvBox QvScan::getBoundingBox() { return impl_->node != nullptr ? impl_->node->getTransformedBounds() : QvBox(); }
float QvScan::getIntensityMaxValue() const { return impl_->node != nullptr ? impl_->node->getMaxIntensity() : 0.0f; }
float QvScan::getIntensityMinValue() const { return impl_->node != nullptr ? impl_->node->getMinIntensity() : 0.0f; }
QvString QvScan::getScanProvider() {
  return nodeText(*impl_, [](const VoxelTreeRunTime& node) {
    return Engine::QvProviderUtils::getProviderName(node.getPointCloudProvider());
  });
}
QvScanType QvScan::getType() { return impl_->node != nullptr && impl_->node->isLidarData() ? 1u : 0u; }
bool QvScan::hasNormals() const { return impl_->node != nullptr && (impl_->node->getOctreeFlags() & 2u) != 0; }
bool QvScan::hasColors() const { return impl_->node != nullptr && impl_->node->hasRGB(); }
bool QvScan::hasIntensities() const { return impl_->node != nullptr && impl_->node->hasIntensity(); }
bool QvScan::hasSegmentInfo() const {
  return Foundation::qvBoundary(
      [&]() -> bool {
        if (impl_->node == nullptr) return false;
        impl_->node->checkSegmentInfo();
        return impl_->node->hasSegmentInfo();
      },
      Foundation::qvAnswer(false));
}
bool QvScan::hasTimeStamp() const { return impl_->node != nullptr && impl_->node->hasTimeStamp(); }

// The engine keeps the range-image size as a signed int; a negative value is
// no size at all, never a huge one.
static uint64_t rangeImageSize(int value) { return value > 0 ? static_cast<uint64_t>(value) : 0; }

uint64_t QvScan::getStructuredScanWidth() const {
  return impl_->node != nullptr ? rangeImageSize(impl_->node->getRangeImageWidth()) : 0;
}
uint64_t QvScan::getStructuredScanHeight() const {
  return impl_->node != nullptr ? rangeImageSize(impl_->node->getRangeImageHeight()) : 0;
}
double QvScan::getStructuredScanAzimuthStart() const {
  return impl_->node != nullptr ? impl_->node->getRangeImageHorizontalStartAngle() : 0.0;
}
double QvScan::getStructuredScanAzimuthEnd() const {
  return impl_->node != nullptr ? impl_->node->getRangeImageHorizontalEndAngle() : 0.0;
}
double QvScan::getStructuredScanElevationStart() const {
  return impl_->node != nullptr ? impl_->node->getRangeImageVerticalStartAngle() : 0.0;
}
double QvScan::getStructuredScanElevationEnd() const {
  return impl_->node != nullptr ? impl_->node->getRangeImageVerticalEndAngle() : 0.0;
}
QvString QvScan::getOriginalCoordinateSystem() const {
  return nodeText(*impl_, [](const VoxelTreeRunTime& node) { return node.getOriginalCoordinateSystem(); });
}

// ---- structured scans ----

bool QvScan::isStructured() const {
  return Foundation::qvBoundary(
      [&]() -> bool {
        if (impl_->node == nullptr || !impl_->node->isStructuredScan()) return false;
        return impl_->structuredScan || impl_->getLaserShot() != nullptr;
      },
      Foundation::qvAnswer(false));
}

QvSharedPtr<QvStructuredScan> QvScan::getStructuredScan() {
  return Foundation::qvBoundary(
      [&]() -> QvSharedPtr<QvStructuredScan> {
        if (impl_->node == nullptr || !impl_->node->isStructuredScan()) return {};
        if (!impl_->structuredScan) {
          // The handle fetches the same shot again from this scan.
          if (impl_->getLaserShot())
            impl_->structuredScan =
                QvSharedPtr<QvStructuredScan>(new (std::nothrow) QvStructuredScan(this, impl_->fileAccess));
        }
        return impl_->structuredScan;
      },
      Foundation::qvAnswer(QvSharedPtr<QvStructuredScan>()));
}

// ---- transforms ----

bool QvScan::getScanToGroupTransform(QvTransform& out) const {
  return Foundation::qvBoundary(
      [&]() -> bool {
        QvProjectData* state = impl_->getProjectState();
        QvDataRepository* repository = impl_->getRepository();
        if (state == nullptr || repository == nullptr) return false;
        if (std::shared_ptr<QvShot> shot = repository->findShotByPcpGuid(impl_->scanIdText())) {
          out = repository->impl().getScanToGroupTransform(shot->getShotId());
        } else {
          const QvTransform node = impl_->node != nullptr ? impl_->node->getTransform() : QvTransform();
          out = QvCoordConverter::globalToWorld(state, node);
        }
        return true;
      },
      Foundation::qvAnswer(false));
}

bool QvScan::getFullTransform(QvTransform& out) const {
  return Foundation::qvBoundary(
      [&]() -> bool {
        if (impl_->node == nullptr) return false;
        const QvTransform node = impl_->node->getTransform();
        QvProjectData* state = impl_->getProjectState();
        out = state != nullptr ? QvCoordConverter::globalToGeoGlobal(state, node) : node;
        return true;
      },
      Foundation::qvAnswer(false));
}

bool QvScan::setFullTransform(const QvTransform& transform) {
  return Foundation::qvBoundary(
      [&]() -> bool {
        if (impl_->fileAccess == QV_FILE_ACCESS_READ_ONLY || impl_->node == nullptr) return false;
        QvProjectData* state = impl_->getProjectState();
        if (state == nullptr) {
          placeNode(*impl_->node, transform);
          return true;
        }
        const QvTransform world = QvCoordConverter::geoGlobalToWorld(state, transform);
        const std::wstring id = impl_->node->getId();
        if (Engine::PointCloudProject* project = state->getPointCloudProject(); project != nullptr) {
          if (VoxelTreeRunTime* scan = project->getScanById(id); scan != nullptr) {
            placeNode(*scan, world);
            // The next save writes the new placement.
            state->setIsProjectDirty(true);
          }
        }

        QvDataRepository* repository = impl_->getRepository();
        if (repository == nullptr) return true;
        const std::shared_ptr<QvShot> shot = repository->findShotByPcpGuid(QvString(id));
        if (!shot) return true;

        QvDataRepository::QvDataRepositoryImpl& records = repository->impl();
        const QvTransform projectToSurvey =
            records.surveyTargets != nullptr ? records.surveyTargets->projectToSurvey : QvTransform();
        const QvTransform registration = projectToSurvey.getInverse() * world;

        // Measurements and markups attached to this scan move with it; every
        // measurement's box is refreshed. The list is copied first: a refresh must
        // not disturb the walk.
        std::vector<tyMeasurement*> measurements;
        measurements.reserve(state->getMeasurements().size());
        for (const auto& m : state->getMeasurements()) measurements.push_back(m.get());
        for (tyMeasurement* m : measurements) {
          if (m == nullptr) continue;
          moveWithShot(*m, shot->getShotId(), registration);
          m->updateGlobalBoundingBox();
        }
        for (const auto& markup : state->getMarkups())
          if (markup != nullptr) moveWithShot(*markup, shot->getShotId(), registration);

        return records.addShotToGroup(shot->getShotId(), registration, shot->getStructureType());
      },
      Foundation::qvAnswer(false));
}

// ---- points ----

namespace {

struct IteratorChoice {
  Engine::PointCloudProject* project;
  double density;
  bool visibleOnly;
  bool readOnly;
};

IteratorChoice chooseIterator(const QvScan::Impl& impl, const QvPointIteratorSettings& settings) {
  // Without a scan node the iterator has nothing to walk (given the engine
  // project alone it would walk every scan).
  QvProjectData* state = impl.node != nullptr ? impl.getProjectState() : nullptr;
  return {state != nullptr ? state->getPointCloudProject() : nullptr, settings.getDensity() * 0.001,
          settings.getIsVisiblePointsOnly(), settings.getIsReadOnly() || impl.fileAccess == QV_FILE_ACCESS_READ_ONLY};
}

}  // namespace

QvSharedPtr<IQvPointIterator> QvScan::createPointIterator(const QvPointIteratorSettings& settings) {
  return Foundation::qvBoundary(
      [&]() -> QvSharedPtr<IQvPointIterator> {
        const IteratorChoice c = chooseIterator(*impl_, settings);
        if (c.density > 0.0)
          return QvSharedPtr<IQvPointIterator>(
              new (std::nothrow) QvScanPointSampleByDensityIterator(c.project, impl_->node, c.density, c.visibleOnly));
        return QvSharedPtr<IQvPointIterator>(
            new (std::nothrow) QvScanPointIterator(c.project, impl_->node, c.visibleOnly, c.readOnly));
      },
      Foundation::qvAnswer(QvSharedPtr<IQvPointIterator>()));
}

QvSharedPtr<IQvPointBatchIterator> QvScan::createPointBatchIterator(const QvPointIteratorSettings& settings) {
  return Foundation::qvBoundary(
      [&]() -> QvSharedPtr<IQvPointBatchIterator> {
        const IteratorChoice c = chooseIterator(*impl_, settings);
        if (c.density > 0.0)
          return QvSharedPtr<IQvPointBatchIterator>(new (std::nothrow) QvScanPointBatchSampleByDensityIterator(
              c.project, impl_->node, c.density, c.visibleOnly));
        return QvSharedPtr<IQvPointBatchIterator>(
            new (std::nothrow) QvScanPointBatchIterator(c.project, impl_->node, c.visibleOnly, c.readOnly));
      },
      Foundation::qvAnswer(QvSharedPtr<IQvPointBatchIterator>()));
}

uint64_t QvScan::Impl::estimatePointCount(const QvPointIteratorSettings& settings) {
  return estimatePointCount(settings.getDensity(), settings.getIsVisiblePointsOnly());
}

uint64_t QvScan::getNumberOfPointsEstimate(const QvPointIteratorSettings& settings) const {
  return Foundation::qvBoundary(
      [&]() -> uint64_t { return impl_->node != nullptr ? impl_->estimatePointCount(settings) : 0; },
      Foundation::qvAnswer(uint64_t(0)));
}

}  // namespace Korveth::Nexmora::Data
