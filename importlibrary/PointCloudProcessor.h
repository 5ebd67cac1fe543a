#pragma once
// Processors: the import library's readers of one scan. A processor reads
// its source into temporary point files (processScan: preParse, parsePoints,
// postParse) and records in the scan's ImportStatusData what the indexer
// needs to write the scan file: the files, the attributes, the counts.
//
// Answers of the int operations: 0 success, anything else failure (the
// import data's result code says which: 102 cancelled, 100013 failed).
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "importlibrary/ConvertProgress.h"
#include "importlibrary/ImportStatusData.h"
#include "importlibrary/PointCloudFilter.h"
#include "importlibrary/ScanImportData.h"
#include "importlibrary/TempPointFiles.h"
#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::ImportExport {

class PointCloudProcessor {
 public:
  PointCloudProcessor() = default;
  PointCloudProcessor(const PointCloudProcessor&) = delete;
  PointCloudProcessor& operator=(const PointCloudProcessor&) = delete;
  virtual ~PointCloudProcessor() = default;

  virtual void setCancelled(bool cancelled) { cancelled_.store(cancelled, std::memory_order_relaxed); }
  virtual bool isCancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  // Percent of the scan read, 0 to 100.
  virtual double getProgress() const { return progress_.load(std::memory_order_relaxed); }
  virtual std::shared_ptr<PointCloudFilter> getPointCloudFilter() const { return filter_; }
  virtual void setPointCloudFilter(std::shared_ptr<PointCloudFilter> filter) { filter_ = std::move(filter); }
  virtual void setConvertProgressUpdater(std::shared_ptr<ConvertProgressUpdater> updater) {
    updater_ = std::move(updater);
  }
  virtual std::shared_ptr<ConvertProgressUpdater> getConvertProgressUpdater() const { return updater_; }
  // Fills the import data from the input (folders stay as set); 0.
  virtual int initImportData() { return 0; }
  virtual void setInput(const ScanImportData& input) { input_ = input; }
  virtual bool isProjectFile() const { return false; }
  // preParse(source path), parsePoints, postParse; for a structured scan
  // processRangeImage and generateRangeImage after them. Sets the result
  // code of the import data on failure (102 when cancelled, 100013 else).
  virtual int processScan();
  virtual bool isEmptyScan() const { return importData_ == nullptr || importData_->pointsKept == 0; }
  virtual bool isBadBounds() const { return false; }
  virtual int preParse(const std::wstring& path) = 0;
  virtual int parsePoints() = 0;
  virtual int processRangeImage() { return 0; }
  virtual int postParse() = 0;
  virtual int generateRangeImage() { return 0; }
  virtual bool isScanStructured() const { return importData_ != nullptr && importData_->structured != 0; }
  virtual void setScanFormat(int /*format*/) {}
  virtual bool readNextPoint() { return false; }

  void setImportData(std::shared_ptr<ImportStatusData> data) { importData_ = std::move(data); }
  const std::shared_ptr<ImportStatusData>& getImportData() const noexcept { return importData_; }
  const ScanImportData& getInput() const noexcept { return input_; }

 protected:
  void setProgress(double percent);

  std::atomic<bool> cancelled_{false};
  std::atomic<double> progress_{0.0};
  std::shared_ptr<PointCloudFilter> filter_;
  std::shared_ptr<ConvertProgressUpdater> updater_;
  ScanImportData input_;
  std::shared_ptr<ImportStatusData> importData_;
  uint64_t pointCount_ = 0;  // points announced (progress only)
};

// The processors that keep points of type P in temporary files.
template <class P>
class PointCloudProcessorImplBase : public PointCloudProcessor {
 public:
  using Point = P;

  // 0 when the point is kept; 2 when the temporary files cannot be written.
  int addPointToTempFile(const P& p) {
    if (!ensureWriter()) return 2;
    return writer_->add(p);
  }
  // Writes the points held as the last temporary file and records the
  // files in the import data; false on failure.
  bool writeNewTempFile() {
    if (!ensureWriter()) return false;
    if (!writer_->flush()) return false;
    importData_->tempFiles = writer_->files();
    importData_->tempKind = tempPointKindOf<P>();
    importData_->pointsKept = writer_->written();
    return true;
  }
  // Gives the memory of held points back.
  void releasePoints() {
    if (writer_) writer_->release();
  }
  void setPointCount(uint64_t count) noexcept { pointCount_ = count; }
  uint64_t getPointCount() const noexcept { return pointCount_; }

 protected:
  bool ensureWriter() {
    if (writer_) return !writer_->failed();
    if (!importData_ || importData_->getTempFolder().empty()) return false;
    writer_ = std::make_unique<TempPointWriter<P>>(importData_->getTempFolder(), L"points");
    return true;
  }

  std::unique_ptr<TempPointWriter<P>> writer_;
};

}  // namespace Korveth::Nexmora::ImportExport
