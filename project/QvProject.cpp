// The project handle and its record: construction, sharing between copies,
// destruction; the connector; the iterator settings and the handle deleters.
#include "QvProject.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/common/QvBoundary.h"
#include "platform/engine/PointCloudProject.h"
#include "project/QvProjectImpl.h"
#include "project/QvScanImpl.h"
#include "QvPointIteratorSettings.h"
#include "QvProjectConnector.h"
#include "QvScan.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;
using Foundation::QvSharedPtr;

// ---- the record ----

QvProject::Impl::Impl(QvProject* ownerHandle) noexcept : owner(ownerHandle) {}

QvProject::Impl::~Impl() {
  // The members then go in reverse order of declaration: the path, the scan
  // list, the repository, the project state.
  releaseScans();
}

Engine::PointCloudProject* QvProject::Impl::engineProject() const noexcept {
  return projectState ? projectState->getPointCloudProject() : nullptr;
}

void QvProject::Impl::setOwner(QvProject* handle) noexcept {
  owner = handle;
  for (const std::weak_ptr<QvScan::Impl>& weak : scanRecords)
    if (const std::shared_ptr<QvScan::Impl> record = weak.lock(); record && record->owner != nullptr)
      record->owner = handle;
}

bool QvProject::Impl::registerScanRecord(const std::shared_ptr<QvScan::Impl>& record) noexcept {
  const std::lock_guard<std::mutex> lock(handlesMutex);
  // Records whose handles are all gone are forgotten on the way.
  std::erase_if(scanRecords, [](const std::weak_ptr<QvScan::Impl>& weak) { return weak.expired(); });
  try {
    scanRecords.push_back(record);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The owner handle, not the one the record was made from: that one may go
  // while the project stays.
  record->owner = owner;
  return true;
}

void QvProject::Impl::detachScanRecords(const Engine::VoxelTreeRunTime* node) noexcept {
  const std::lock_guard<std::mutex> lock(handlesMutex);
  for (const std::weak_ptr<QvScan::Impl>& weak : scanRecords)
    if (const std::shared_ptr<QvScan::Impl> record = weak.lock(); record && record->node == node) record->detach();
}

void QvProject::Impl::releaseScans() noexcept {
  // A scan handle the host keeps must not reach into the project once it is
  // gone: its record forgets the project, its node and its engine project.
  {
    const std::lock_guard<std::mutex> lock(handlesMutex);
    for (const std::weak_ptr<QvScan::Impl>& weak : scanRecords)
      if (const std::shared_ptr<QvScan::Impl> record = weak.lock()) record->detach();
    scanRecords.clear();
  }
  scans.clear();
}

void qvScanDeleter(QvScan* scan) noexcept { delete scan; }

// ---- the handle ----

QvProject::QvProject() : impl_(nullptr) {
  // The record is the handle's only once it knows the handle.
  auto record = std::make_unique<Impl>(this);
  record->handles.push_back(this);
  impl_ = record.release();
}

QvProject::QvProject(const QvProject& other) : impl_(other.impl_) {
  const std::lock_guard<std::mutex> lock(impl_->handlesMutex);
  impl_->handles.push_back(this);
}

QvProject& QvProject::operator=(const QvProject& other) {
  if (impl_ == other.impl_) return *this;
  {
    const std::lock_guard<std::mutex> lock(other.impl_->handlesMutex);
    other.impl_->handles.push_back(this);
  }
  releaseRecord();
  impl_ = other.impl_;
  return *this;
}

QvProject::~QvProject() { releaseRecord(); }

void QvProject::releaseRecord() noexcept {
  Impl* record = impl_;
  if (record == nullptr) return;
  bool last = false;
  {
    const std::lock_guard<std::mutex> lock(record->handlesMutex);
    auto& handles = record->handles;
    handles.erase(std::find(handles.begin(), handles.end(), this));
    last = handles.empty();
    // The scan records point at their owner handle: hand them to a handle
    // that stays.
    if (!last && record->owner == this) record->setOwner(handles.front());
  }
  if (last) delete record;
  impl_ = nullptr;
}

QvCode QvProject::getProjectLoadCode() const { return impl_->loadCode; }

// ---- the connector ----

QvProjectConnector::QvProjectConnector() = default;
QvProjectConnector::QvProjectConnector(const QvProjectConnector& other) = default;
QvProjectConnector::QvProjectConnector(QvProjectConnector&& other) noexcept : QvProject(Unregistered{}) {
  takeRecordOf(other);
}
QvProjectConnector& QvProjectConnector::operator=(const QvProjectConnector& other) = default;
QvProjectConnector& QvProjectConnector::operator=(QvProjectConnector&& other) noexcept {
  if (this == &other) return *this;
  releaseRecord();
  takeRecordOf(other);
  return *this;
}
QvProjectConnector::~QvProjectConnector() = default;

void QvProjectConnector::takeRecordOf(QvProjectConnector& other) noexcept {
  // This handle takes the other's place among the record's handles: nothing
  // is allocated, so a move cannot fail. The other is left without a record.
  Impl* record = other.impl_;
  if (record == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(record->handlesMutex);
    std::replace(record->handles.begin(), record->handles.end(), static_cast<QvProject*>(&other),
                 static_cast<QvProject*>(this));
    if (record->owner == &other) record->setOwner(this);
  }
  impl_ = record;
  other.impl_ = nullptr;
}

QvSharedPtr<QvProject> QvProjectConnector::createQvProjectInstance(QvSharedPtr<QvProjectData>& state,
                                                                   QvSharedPtr<QvDataRepository>& repository) {
  return Foundation::qvBoundary(
      [&] {
        if (!state) return QvSharedPtr<QvProject>();
        QvSharedPtr<QvProject> project(new QvProject(), &qvDefaultDeleter<QvProject>);
        if (!project || initProjectHandle(*project->impl_, state, repository) != Foundation::QV_SUCCESS)
          return QvSharedPtr<QvProject>();
        return project;
      },
      Foundation::qvAnswer(QvSharedPtr<QvProject>()));
}

// ---- iterator settings ----

struct QvPointIteratorSettings::Record {
  bool isReadOnly = true;
  bool visiblePointsOnly = false;
  double density = -1.0;
};

QvPointIteratorSettings::QvPointIteratorSettings() : record_(new (std::nothrow) Record()) {}
QvPointIteratorSettings::QvPointIteratorSettings(const QvPointIteratorSettings& other)
    : record_(new (std::nothrow) Record(other.values())) {}
QvPointIteratorSettings& QvPointIteratorSettings::operator=(const QvPointIteratorSettings& other) {
  if (Record* mine = writable()) *mine = other.values();
  return *this;
}
QvPointIteratorSettings::~QvPointIteratorSettings() {
  delete record_;
  record_ = nullptr;
}
const QvPointIteratorSettings::Record& QvPointIteratorSettings::values() const noexcept {
  static constexpr Record kDefaults{};
  return record_ != nullptr ? *record_ : kDefaults;
}
QvPointIteratorSettings::Record* QvPointIteratorSettings::writable() noexcept {
  if (record_ == nullptr) record_ = new (std::nothrow) Record();
  return record_;
}
bool QvPointIteratorSettings::getIsReadOnly() const { return values().isReadOnly; }
void QvPointIteratorSettings::setIsReadOnly(bool readOnly) {
  if (Record* r = writable()) r->isReadOnly = readOnly;
}
bool QvPointIteratorSettings::getIsVisiblePointsOnly() const { return values().visiblePointsOnly; }
void QvPointIteratorSettings::setIsVisiblePointsOnly(bool visibleOnly) {
  if (Record* r = writable()) r->visiblePointsOnly = visibleOnly;
}
double QvPointIteratorSettings::getDensity() const { return values().density; }
void QvPointIteratorSettings::setDensity(double density) {
  if (Record* r = writable()) r->density = density;
}

}  // namespace Korveth::Nexmora::Data
