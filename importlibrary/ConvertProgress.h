#pragma once
// Progress of a conversion, per scan and in total.
//
// ConvertProgressInfo: one scan's figures (percent of its current stage and
// the stage: 0 waiting, 1 reading, 2 indexing, 3 done). Its fields are
// atomics: the converting thread writes them, any thread reads them.
// ConvertProgressManager: the infos of one import's scans, by name.
// ConvertProgressUpdater: what a processor or an indexer reports progress
// through: it stores the figures in its info and, at most every
// `kCallbackInterval`, hands a QvIOStatus to its callback on the reporting
// thread (stage changes and the end always reach it).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "importlibrary/ScanImportData.h"
#include "platform/utility/QvTimer.h"
#include "QvIOStatus.h"

namespace Korveth::Nexmora::ImportExport {

struct ConvertProgressInfo {
  enum Stage : int { STAGE_WAITING = 0, STAGE_READING = 1, STAGE_INDEXING = 2, STAGE_DONE = 3 };

  ConvertProgressInfo(std::wstring scan, std::wstring folder)
      : scanName(std::move(scan)), outputFolder(std::move(folder)) {}

  const std::wstring scanName;
  const std::wstring outputFolder;
  std::atomic<double> progress{0.0};  // percent of the current stage
  std::atomic<int> stage{STAGE_WAITING};

  // The scan's share done, 0 to 100: reading counts for the first half,
  // indexing for the second.
  double getTotalProgress() const noexcept;
};

class ConvertProgressManager {
 public:
  void addScans(const std::vector<ScanImportData>& scans, const std::wstring& outputFolder);
  // The info of `name`, or null; it lives as long as the manager.
  ConvertProgressInfo* getProgressForScan(const std::wstring& name) const;
  // Mean of the scans' total progress, 0 to 100 (0 without scans).
  double getTotalProgress() const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<ConvertProgressInfo>> infos_;
};

class ConvertProgressUpdater {
 public:
  using Callback = std::function<void(Data::QvIOStatus&)>;
  static constexpr double kCallbackInterval = 0.25;  // seconds

  ConvertProgressUpdater(ConvertProgressInfo* info, std::shared_ptr<Foundation::QvTimer> timer, Callback callback);

  void setCurrentStage(int stage);
  // Percent of the current stage (clamped to 0..100).
  void setProgress(double percent);
  ConvertProgressInfo* getInfo() const noexcept { return info_; }
  std::shared_ptr<Foundation::QvTimer> getTimer() const noexcept { return timer_; }

 private:
  void report(bool force);

  ConvertProgressInfo* info_;
  std::shared_ptr<Foundation::QvTimer> timer_;
  Callback callback_;
  std::mutex mutex_;
  double lastCallback_ = -1.0;
};

}  // namespace Korveth::Nexmora::ImportExport
