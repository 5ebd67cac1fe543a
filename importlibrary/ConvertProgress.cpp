/*
 * Tracks how far each scan of an import has come and passes the figures on to a callback. The
 * manager keeps one info per scan name, and an updater writes stage and percent into one such
 * info. Every update ends in report, which builds a fresh status from the info and limits how
 * often the callback runs. The manager's mutex guards its list, while the figures themselves are
 * atomics.
 */
#include "importlibrary/ConvertProgress.h"

#include <algorithm>
#include <cmath>

namespace Korveth::Nexmora::ImportExport {

// Each working stage fills half of the scale: 40 percent of reading gives 20, 40 percent of
// indexing gives 70.
double ConvertProgressInfo::getTotalProgress() const noexcept {
  const double p = std::clamp(progress.load(std::memory_order_relaxed), 0.0, 100.0);
  switch (stage.load(std::memory_order_relaxed)) {
    case STAGE_READING: return p * 0.5;
    case STAGE_INDEXING: return 50.0 + p * 0.5;
    case STAGE_DONE: return 100.0;
    default: return 0.0;
  }
}

void ConvertProgressManager::addScans(const std::vector<ScanImportData>& scans, const std::wstring& outputFolder) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ScanImportData& scan : scans) {
    // The list is searched again for each scan, so a name repeated within one call is added once
    // too. A known scan keeps its info, figures and first output folder.
    const bool known =
        std::any_of(infos_.begin(), infos_.end(), [&](const auto& i) { return i->scanName == scan.scanName; });
    if (!known) infos_.push_back(std::make_unique<ConvertProgressInfo>(scan.scanName, outputFolder));
  }
}

ConvertProgressInfo* ConvertProgressManager::getProgressForScan(const std::wstring& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& info : infos_) {
    // The pointer stays valid after the lock is released and while the list grows, because the
    // vector holds unique_ptrs and not the infos themselves.
    if (info->scanName == name) return info.get();
  }
  return nullptr;
}

double ConvertProgressManager::getTotalProgress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (infos_.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& info : infos_) sum += info->getTotalProgress();
  // Scans weigh the same whatever their size: one done and one halfway through reading give (100 +
  // 25) / 2 = 62.5.
  return sum / double(infos_.size());
}

size_t ConvertProgressManager::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return infos_.size();
}

ConvertProgressUpdater::ConvertProgressUpdater(ConvertProgressInfo* info, std::shared_ptr<Foundation::QvTimer> timer,
                                               Callback callback)
    : info_(info), timer_(std::move(timer)), callback_(std::move(callback)) {
  if (!timer_) timer_ = std::make_shared<Foundation::QvTimer>();
  // A shared timer that already runs is left running, so its other users keep their time base.
  if (!timer_->isRunning()) timer_->start();
}

void ConvertProgressUpdater::setCurrentStage(int stage) {
  if (info_ != nullptr) {
    info_->stage.store(stage, std::memory_order_relaxed);
    info_->progress.store(stage == ConvertProgressInfo::STAGE_DONE ? 100.0 : 0.0, std::memory_order_relaxed);
  }
  report(true);
}

void ConvertProgressUpdater::setProgress(double percent) {
  // NaN must go before the clamp, which would let it through into the stored figure.
  if (!std::isfinite(percent)) return;
  if (info_ != nullptr) info_->progress.store(std::clamp(percent, 0.0, 100.0), std::memory_order_relaxed);
  report(false);
}

// The lock covers only the time check. The callback runs outside it, so it may call back into the
// updater without a deadlock, but two reporting threads can be inside it at once.
void ConvertProgressUpdater::report(bool force) {
  if (!callback_) return;
  Data::QvIOStatus status;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = timer_->getElapsedSeconds();
    // A negative lastCallback_ means nothing was reported yet, so the first report passes. After
    // one at 1.00 s, an unforced one at 1.20 s is dropped and one at 1.25 s goes out.
    if (!force && lastCallback_ >= 0.0 && now - lastCallback_ < kCallbackInterval) return;
    lastCallback_ = now;
  }
  const double total = info_ != nullptr ? info_->getTotalProgress() : 0.0;
  // The cast cuts off the fraction, so 99.9 is shown as 99 and 100 appears only when the total
  // reaches it.
  const auto percent = uint8_t(std::clamp(total, 0.0, 100.0));
  status.setTotalProgress(percent);
  if (info_ != nullptr) status.addItem(Foundation::QvString(info_->scanName), percent);
  const int stage = info_ != nullptr ? info_->stage.load() : 0;
  status.setIOState(stage == ConvertProgressInfo::STAGE_DONE ? Data::QvIOStatus::STATE_FINISHED
                                                             : Data::QvIOStatus::STATE_RUNNING);
  callback_(status);
}

}  // namespace Korveth::Nexmora::ImportExport
