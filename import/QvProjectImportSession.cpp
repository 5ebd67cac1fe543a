#include "QvProjectImportSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <random>
#include <system_error>
#include <utility>

#include "import/QvProjectImporterImpl.h"
#include "import/QvProjectImportSessionImpl.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "QvProject.h"

namespace Korveth::Nexmora::Data {

using namespace Foundation;

namespace {

constexpr uint32_t kKeep = 0xFFFFFFFF;

// Renames `from` to `to` only when nothing is at `to`.
bool renameNoReplace(const std::wstring& from, const std::wstring& to) {
  const std::string source = toUtf8(from);
  const std::string target = toUtf8(to);
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system without the flag: the check and the rename are then two
  // steps.
  if ((errno == EINVAL || errno == ENOSYS) && !QvFileSystem::exists(to)) return QvFileSystem::rename(from, to);
  return false;
}

// Moves `file` aside to a fresh name beside it; the new path, or empty.
std::wstring moveAside(const std::wstring& file) {
  std::random_device device;
  std::mt19937_64 random((uint64_t(device()) << 32) ^ device() ^ uint64_t(::getpid()));
  static const wchar_t kHex[] = L"0123456789abcdef";
  for (int attempt = 0; attempt < 16; ++attempt) {
    const uint64_t bits = random();
    std::wstring tag;
    for (int i = 0; i < 12; ++i) tag += kHex[(bits >> (4 * i)) & 0xF];
    const std::wstring aside = file + L"." + tag + L".replaced";
    if (renameNoReplace(file, aside)) return aside;
    if (errno != EEXIST) break;
  }
  return {};
}

// Creates `file` (which must not exist) and removes it again: 100, 1010
// when it cannot be created, 101 when it cannot be removed.
QvCode probeFile(const std::wstring& file) {
  const int fd = ::open(toUtf8(file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return QV_PROBE_FILE_FAILED;
  ::close(fd);
  return QvFileSystem::remove(file) ? QV_SUCCESS : QV_FAILURE;
}

// The settings of the hand-over: every limit as the scan files hold it.
QvImportFilesSettings handOverSettings() {
  QvImportFilesSettings settings;
  settings.rangeClipEnabled = 1;
  settings.rangeMin = settings.rangeMax = kKeep;
  settings.intensityMin = settings.intensityMax = kKeep;
  settings.noiseFilterEnabled = 1;
  settings.noiseLevel = 0;
  settings.density = kKeep;
  settings.refuseImport = 0;
  settings.filterFlag = 1;
  settings.createOverviewMaps = 0;
  return settings;
}

}  // namespace

// ---- Creation ----

QvSharedPtr<QvProjectImportSession> QvProjectImportSession::init(const QvString& projectPath, QvFileMode mode,
                                                                 QvCode& code, ProgressFunction progress,
                                                                 CompletionFunction completion) {
  return Impl::init(projectPath, mode, code, progress, completion, {});
}

QvSharedPtr<QvProjectImportSession> QvProjectImportSession::Impl::init(const QvString& projectPath, QvFileMode mode,
                                                                       QvCode& code, ProgressFunction progress,
                                                                       CompletionFunction completion,
                                                                       QvScanDataStreamImporter::Impl::Parts parts) {
  code = QV_OUT_OF_MEMORY;
  try {
    std::unique_ptr<Impl> impl(new Impl());
    impl->parts_ = std::move(parts);
    const QvCode opened = impl->open(projectPath, mode);
    if (opened != QV_SUCCESS) {
      code = opened;
      return {};
    }
    impl->progress_ = progress;
    impl->completion_ = completion;
    auto* session = new QvProjectImportSession(impl.get());
    impl.release();
    QvSharedPtr<QvProjectImportSession> handle(session);
    if (handle) code = QV_SUCCESS;
    return handle;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

QvCode QvProjectImportSession::Impl::open(const QvString& projectPath, QvFileMode mode) {
  if (projectPath.isEmpty()) return QV_INVALID_ARGUMENT;
  path_ = projectPath;
  projectFile_ = QvFileSystem::addExtension(projectPath.view(), L".qvp");
  // Every refusal after the original was moved aside puts it back.
  const auto refuse = [&](QvCode code) {
    if (!asideFile_.empty() && renameNoReplace(asideFile_, projectFile_)) asideFile_.clear();
    return code;
  };

  const bool exists = QvFileSystem::exists(projectFile_);
  if (exists) {
    if (!QvFileSystem::isFile(projectFile_)) return QV_WRONG_FILE_TYPE;
    if (QvFileSystem::isReadOnly(projectFile_)) return QV_READ_ONLY_TARGET;
    if (mode != QV_FILE_MODE_REPLACE) {
      // Scans the document lists but the load did not find keep their names
      // too: a new scan may not take one.
      QvCode loaded = QV_FAILURE;
      QvSharedPtr<QvProject> project = QvProject::loadFromFile(QvString(projectFile_), QV_FILE_ACCESS_READ_ONLY,
                                                               QV_PROJECT_WITHOUT_USER_EDITS, loaded);
      if (loaded != QV_SUCCESS || !project) return QV_NOT_LOADABLE;
      for (int i = 0; i < project->getNumberOfScans(); ++i)
        if (QvSharedPtr<QvScan> scan = project->getScanAt(i)) knownNames_.push_back(scan->getName());
      for (const QvString& missing : project->getMissingScans()) knownNames_.push_back(missing);
    } else {
      asideFile_ = moveAside(projectFile_);
      if (asideFile_.empty()) return QV_FAILURE;
    }
  }
  makesProject_ = !exists || mode == QV_FILE_MODE_REPLACE;
  if (makesProject_) {
    const std::wstring folder = QvFileSystem::parentPath(projectFile_);
    if (!folder.empty()) {
      if (QvFileSystem::isDirectory(folder)) {
        if (!QvFileSystem::canWriteDirectory(folder)) return refuse(QV_READ_ONLY_TARGET);
      } else if (!QvFileSystem::createDirectory(folder, true)) {
        return refuse(QV_FOLDER_NOT_CREATED);
      }
    }
    const QvCode probed = probeFile(projectFile_);
    if (probed != QV_SUCCESS) return refuse(probed);
  }
  QvString support;
  QvProject::getSupportFolder(QvString(projectFile_), support);
  supportFolder_ = support.str();
  if (supportFolder_.empty()) return refuse(QV_FOLDER_NOT_CREATED);
  if (!QvFileSystem::isDirectory(supportFolder_)) {
    if (!QvFileSystem::createDirectory(supportFolder_, true)) return refuse(QV_FOLDER_NOT_CREATED);
    supportCreated_ = true;
  }
  projectImporter_ = std::make_unique<QvProjectImporter>(QvString(projectFile_));
  return QV_SUCCESS;
}

QvProjectImportSession::Impl::~Impl() {
  if (projectImporter_) {
    cancel();
    if (taskQueue_) taskQueue_->waitTillFinished();
    joinWorker();
  }
  settleFiles(false);
  // Every task has ended: the importers go without waiting (outside the
  // lock), then the queue, and the project importer last.
  std::map<std::wstring, Scan> scans;
  std::vector<QvSharedPtr<QvScanDataStreamImporter>> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    scans.swap(scans_);
    dropped.swap(dropped_);
  }
  scans.clear();
  dropped.clear();
  taskQueue_.reset();
  projectImporter_.reset();
}

// ---- Weights and totals ----

std::vector<double> QvProjectImportSession::Impl::weights(const std::vector<uint64_t>& counts, uint64_t total) {
  std::vector<double> shares(counts.size(), 0.0);
  if (total == 0) return shares;
  for (size_t i = 0; i < counts.size(); ++i) shares[i] = double(counts[i]) * 100.0 / double(total);
  return shares;
}

uint8_t QvProjectImportSession::Impl::totalPercent(const std::vector<std::pair<double, double>>& weightAndProgress) {
  double total = 0.0;
  for (const auto& [weight, progress] : weightAndProgress) total += weight * progress / 100.0;
  // Weights from estimates may add up to more than 100.
  return uint8_t(std::clamp(total, 0.0, 100.0));
}

void QvProjectImportSession::Impl::setWeightsLocked() {
  std::vector<uint64_t> counts;
  counts.reserve(scans_.size());
  for (const auto& [name, scan] : scans_) counts.push_back(scan.points);
  const std::vector<double> shares = weights(counts, totalPoints_);
  size_t i = 0;
  for (auto& [name, scan] : scans_) scan.weight = shares[i++];
}

// ---- Scans ----

QvCode QvProjectImportSession::Impl::addScan(const QvScanMetadata& metadata, const QvScanImportOptions& options) {
  if (ended_.load() || cancelling_.load()) return QV_FAILURE;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!currentScan_.empty()) return QV_SESSION_OUT_OF_ORDER;
  }
  if (metadata.name.isEmpty()) return QV_INVALID_ARGUMENT;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const QvString& known : knownNames_)
      if (known.isEqualTo(metadata.name, true)) return QV_TARGET_EXISTS;
  }
  // The replaced project's files of a scan of this name stay until the new
  // project is saved.
  if (!asideFile_.empty() && !setAsideScanFiles(metadata.name.str())) return QV_FAILURE;
  if (!taskQueue_) {
    // Serial: the scans are indexed one after another.
    taskQueue_ = Dispatch::QvTaskQueue::createQueue(0, Dispatch::QvTaskQueue::kNormalPriority);
    if (!taskQueue_) return QV_FAILURE;
  }
  QvCode made = QV_OUT_OF_MEMORY;
  QvSharedPtr<QvScanDataStreamImporter> importer = QvScanDataStreamImporter::Impl::create(
      QvString(supportFolder_), metadata, options, made, taskQueue_, [this] { aggregateProgress(); }, parts_);
  // An importer that cannot import is not registered: the name stays free
  // and the next addScan is not refused.
  if (!importer) return made;
  if (made != QV_SUCCESS) return made;
  const ImportExport::ConvertProgressInfo* info = importer->getImpl()->getProgressInfo();

  std::lock_guard<std::mutex> guard(lock_);
  const std::wstring name = metadata.name.str();
  Scan& scan = scans_[name];
  scan.metadata = metadata;
  scan.importer = std::move(importer);
  scan.progressInfo = info;
  knownNames_.push_back(metadata.name);
  currentScan_ = name;
  // The total the weights are taken against: the points counted so far and
  // what is expected of the new scan.
  uint64_t total = 0;
  for (const auto& [other, entry] : scans_) total += entry.points;
  if (metadata.pointCount != 0) total += metadata.pointCount;
  else if (scans_.size() >= 2) total += totalPoints_ / (scans_.size() - 1);
  if (total != 0) totalPoints_ = total;
  setWeightsLocked();
  return QV_SUCCESS;
}

QvCode QvProjectImportSession::Impl::addPointsToScan(const QvPointBuffer& points) {
  if (ended_.load() || cancelling_.load()) return QV_FAILURE;
  QvSharedPtr<QvScanDataStreamImporter> importer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (currentScan_.empty()) return QV_SESSION_OUT_OF_ORDER;
    importer = scans_[currentScan_].importer;
  }
  const QvCode code = importer->importPoints(points);
  if (code != QV_SUCCESS) return code;
  std::lock_guard<std::mutex> guard(lock_);
  const auto open = scans_.find(currentScan_);
  if (open != scans_.end()) open->second.points += points.getSize();
  totalPoints_ += points.getSize();
  return code;
}

void QvProjectImportSession::Impl::processScan(ScanProgressFunction progress, ScanCompletionFunction completion) {
  const auto tell = [completion](const QvString& name, QvCode code) {
    if (completion == nullptr) return;
    try {
      completion(QvScanImportStatus{name, code});
    } catch (...) {
      // A host callback must not throw.
    }
  };
  QvSharedPtr<QvScanDataStreamImporter> importer;
  QvString name;
  {
    std::unique_lock<std::mutex> guard(lock_);
    name = QvString(currentScan_);
    if (ended_.load() || cancelling_.load()) {
      guard.unlock();
      tell(name, QV_FAILURE);
      return;
    }
    if (currentScan_.empty()) {
      guard.unlock();
      tell(name, QV_SESSION_OUT_OF_ORDER);
      return;
    }
    Scan& scan = scans_[currentScan_];
    if (scan.points == 0) {
      // Nothing to index: the scan stays open for points.
      guard.unlock();
      tell(name, QV_FAILURE);
      return;
    }
    scan.completion = completion;
    scan.closed = true;
    anyClosed_ = true;
    uint64_t total = 0;
    for (const auto& [other, entry] : scans_) total += entry.points;
    if (total != 0) totalPoints_ = total;
    setWeightsLocked();
    importer = scan.importer;
    currentScan_.clear();
  }
  QvScanDataStreamImporter::ProgressCallback onProgress;
  if (progress != nullptr)
    onProgress = [progress](QvIOStatus& status) {
      if (status.size() == 1) progress(status);
    };
  importer->startImport(std::move(onProgress), [this](const QvScanImportStatus& status) { onScanDone(status); });
  // A cancel from another thread that came before the task was queued did
  // not reach it.
  if (cancelling_.load()) importer->cancel();
}

void QvProjectImportSession::Impl::onScanDone(const QvScanImportStatus& status) {
  ScanCompletionFunction completion = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = scans_.find(status.name.str());
    if (found != scans_.end()) {
      found->second.finished = true;
      found->second.result = status.result;
      completion = found->second.completion;
    }
  }
  if (completion != nullptr) {
    try {
      completion(status);
    } catch (...) {
      // A host callback must not throw.
    }
  }
  handOverWhenReady();
}

void QvProjectImportSession::Impl::aggregateProgress() {
  if (cancelling_.load()) return;
  struct Item {
    std::wstring name;
    const ImportExport::ConvertProgressInfo* info;
    double weight;
  };
  std::vector<Item> items;
  {
    // Only the table is read under the lock; the records' figures after.
    std::lock_guard<std::mutex> guard(lock_);
    items.reserve(scans_.size());
    for (const auto& [name, scan] : scans_) items.push_back({name, scan.progressInfo, scan.weight});
  }
  QvIOStatus status;
  std::vector<std::pair<double, double>> weightAndProgress;
  weightAndProgress.reserve(items.size());
  for (const Item& item : items) {
    const double progress = item.info != nullptr ? std::clamp(item.info->getTotalProgress(), 0.0, 100.0) : 0.0;
    status.addItem(QvString(item.name), uint8_t(progress));
    weightAndProgress.emplace_back(item.weight, progress);
  }
  const uint8_t total = totalPercent(weightAndProgress);
  if (total == 0) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (total == lastTotal_) return;
    lastTotal_ = total;
  }
  status.setTotalProgress(total);
  status.setIOState(total >= 100 ? QvIOStatus::STATE_FINISHED : QvIOStatus::STATE_RUNNING);
  if (progress_ == nullptr) return;
  try {
    progress_(status);
  } catch (...) {
    // A host callback must not throw.
  }
}

void QvProjectImportSession::Impl::dropOpenScanLocked() {
  if (currentScan_.empty()) return;
  const auto open = scans_.find(currentScan_);
  if (open != scans_.end()) {
    dropped_.push_back(std::move(open->second.importer));
    scans_.erase(open);
  }
  currentScan_.clear();
}

bool QvProjectImportSession::Impl::allFinishedLocked() const {
  if (!anyClosed_) return false;
  return std::all_of(scans_.begin(), scans_.end(),
                     [](const auto& entry) { return !entry.second.closed || entry.second.finished; });
}

void QvProjectImportSession::Impl::endSession() {
  if (ended_.exchange(true)) return;
  bool handOverComing = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    dropOpenScanLocked();
    handOverComing = anyClosed_;
  }
  // Nothing will be saved: a replaced original comes back at once.
  if (!handOverComing) settleFiles(false);
  handOverWhenReady();
}

void QvProjectImportSession::Impl::cancelScan(const QvString& name) {
  if (name.isEmpty()) return;
  QvSharedPtr<QvScanDataStreamImporter> importer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = scans_.find(name.str());
    if (found == scans_.end() || !found->second.closed || found->second.finished) return;
    importer = found->second.importer;
  }
  importer->cancel();
  std::lock_guard<std::mutex> guard(lock_);
  uint64_t total = 0;
  for (const auto& [other, entry] : scans_) total += entry.points;
  if (total != 0) totalPoints_ = total;
  setWeightsLocked();
}

void QvProjectImportSession::Impl::cancel() {
  std::vector<QvSharedPtr<QvScanDataStreamImporter>> importers;
  bool handedOver = false;
  bool closed = false;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    first = !cancelling_.exchange(true);
    handedOver = handedOver_.load();
    closed = anyClosed_;
    if (first) {
      for (const auto& [name, scan] : scans_) importers.push_back(scan.importer);
      dropOpenScanLocked();
    }
  }
  for (const QvSharedPtr<QvScanDataStreamImporter>& importer : importers) importer->cancel();
  if (handedOver) {
    // The project import decides: its completion is the session's.
    projectImporter_->cancel();
    std::unique_lock<std::mutex> guard(lock_);
    handOverEnded_.wait(guard, [&] { return handOverFinished_; });
    return;
  }
  if (!first) return;
  settleFiles(false);
  if (closed) report(QV_CANCELLED, {});
}

void QvProjectImportSession::Impl::waitTillFinished() {
  // Every scan's indexing (and, once the last one ends, the start of the
  // hand-over), then the hand-over itself.
  if (taskQueue_) taskQueue_->waitTillFinished();
  {
    std::unique_lock<std::mutex> guard(lock_);
    handOverEnded_.wait(guard, [&] { return !handedOver_.load() || handOverFinished_; });
  }
  joinWorker();
}

// ---- The hand-over ----

void QvProjectImportSession::Impl::handOverWhenReady() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!ended_.load() || cancelling_.load() || handedOver_.load() || !allFinishedLocked()) return;
    handedOver_.store(true);
  }
  try {
    std::lock_guard<std::mutex> guard(threadLock_);
    worker_ = std::thread([this] { runHandOver(); });
  } catch (const std::system_error&) {
    settleFiles(false);
    report(QV_FAILURE, {});
    handOverDone();
  }
}

void QvProjectImportSession::Impl::runHandOver() {
  std::vector<std::pair<QvString, QvSharedPtr<QvScanDataStreamImporter>>> written;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [name, scan] : scans_)
      if (scan.finished && scan.result == QV_SUCCESS) written.emplace_back(QvString(name), scan.importer);
  }
  QvBuffer<QvString> files;
  for (const auto& [name, importer] : written) {
    const std::shared_ptr<ImportExport::ImportStatusData> data = importer->getImpl()->getScanImportData(name);
    if (data && data->getResultCode() == QV_SUCCESS) files.append(QvString(data->getOutputScanPath()));
  }
  written.clear();

  const auto completed = [this](QvCode code, const Statuses& statuses) {
    // Only a finished import counts as the new project. What a cancelled or
    // failed one saved of a project this session was to make goes, so that
    // a replaced original can come back.
    const bool saved = code == QV_SUCCESS && QvFileSystem::isFile(projectFile_);
    const bool dropped =
        !saved && makesProject_ && QvFileSystem::isFile(projectFile_) && QvFileSystem::remove(projectFile_);
    settleFiles(saved);
    report(code, dropped ? Statuses() : statuses);
  };
  try {
    if (cancelling_.load()) {
      settleFiles(false);
      report(QV_CANCELLED, {});
    } else if (projectImporter_->getImpl()->mainImport(files, handOverSettings(), nullptr, completed)) {
      // A cancel that looked before the import had begun found nothing to
      // stop: it is passed on here.
      if (cancelling_.load()) projectImporter_->cancel();
      projectImporter_->waitTillFinished();
    }
  } catch (...) {
    // The existing project no longer loads, or the import could not start.
    settleFiles(false);
    report(QV_FAILURE, {});
  }
  handOverDone();
}

void QvProjectImportSession::Impl::handOverDone() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    handOverFinished_ = true;
  }
  handOverEnded_.notify_all();
}

void QvProjectImportSession::Impl::joinWorker() {
  std::lock_guard<std::mutex> guard(threadLock_);
  if (worker_.joinable()) worker_.join();
}

void QvProjectImportSession::Impl::report(QvCode code, const Statuses& statuses) {
  if (reported_.exchange(true) || completion_ == nullptr) return;
  try {
    completion_(code, statuses);
  } catch (...) {
    // A host callback must not throw.
  }
}

bool QvProjectImportSession::Impl::setAsideScanFiles(const std::wstring& name) {
  std::lock_guard<std::mutex> guard(lock_);
  if (settled_.load()) return false;
  for (const wchar_t* extension : kStreamedScanFileExtensions) {
    const std::wstring file = QvFileSystem::combine(supportFolder_, name + extension);
    if (!QvFileSystem::isFile(file)) continue;
    const std::wstring aside = moveAside(file);
    if (aside.empty()) return false;
    asideScanFiles_.emplace_back(file, aside);
  }
  return true;
}

void QvProjectImportSession::Impl::settleFiles(bool saved) {
  std::vector<std::pair<std::wstring, std::wstring>> scanFiles;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (settled_.exchange(true)) return;
    scanFiles.swap(asideScanFiles_);
  }
  for (const auto& [file, aside] : scanFiles) {
    if (saved) {
      QvFileSystem::remove(aside);
      continue;
    }
    // What a new scan wrote in its place belongs to nothing saved.
    if (QvFileSystem::isFile(file)) QvFileSystem::remove(file);
    renameNoReplace(aside, file);
  }
  if (!asideFile_.empty()) {
    // The original goes only once its replacement is saved; it comes back
    // only to a free path.
    if (saved ? QvFileSystem::remove(asideFile_) : renameNoReplace(asideFile_, projectFile_)) asideFile_.clear();
  }
  // A support folder this session made stays only with a project.
  if (supportCreated_ && !QvFileSystem::exists(projectFile_) && QvFileSystem::isDirectory(supportFolder_) &&
      QvFileSystem::list(supportFolder_).empty())
    QvFileSystem::remove(supportFolder_);
}

// ---- The exported class ----

QvProjectImportSession::~QvProjectImportSession() { delete impl_; }

QvCode QvProjectImportSession::addScan(const QvScanMetadata& metadata, const QvScanImportOptions& options) {
  return impl_->addScan(metadata, options);
}

QvCode QvProjectImportSession::addPointsToScan(const QvPointBuffer& points) { return impl_->addPointsToScan(points); }

void QvProjectImportSession::processScan(ScanProgressFunction progress, ScanCompletionFunction completion) {
  impl_->processScan(progress, completion);
}

void QvProjectImportSession::endSession() { impl_->endSession(); }

void QvProjectImportSession::cancel() { impl_->cancel(); }

void QvProjectImportSession::cancelScan(const QvString& name) { impl_->cancelScan(name); }

void QvProjectImportSession::waitTillFinished() { impl_->waitTillFinished(); }

}  // namespace Korveth::Nexmora::Data
