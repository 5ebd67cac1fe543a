#pragma once
// The conversion pipeline of an import.
//
// ConversionContainer lives in the importer's process-wide state: it owns the
// current PellmarkCloudProject, keeps per-scan transforms and named text
// settings between imports, and is the door through which the importer and
// the import service reach the pipeline.
//
// PellmarkCloudProject is one import's pipeline: the job lists, one main
// converter running on a thread of its own, the figures the run loop polls
// (total percent, remaining time, per-scan status and percent), the scan
// previews, and a batch converter that is made and filled for every batch of
// convertible jobs but only runs when `useConverterTimer` is set.
//
// Only one main converter runs in the process at a time: making, starting,
// stopping and freeing it happen under ImportConverterMutex. Lock order: the
// import service's lock, then ImportConverterMutex.
//
// Every path of the poll ends: a converter that reports itself finished
// finishes the conversion whatever its scan index says, a pause is only
// mirrored (the next polls still run), the wait for a structured scan's
// thumbnail ends with the conversion or with a failed status, and a project
// input that does not open fails alone (it gets its open code as status).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "import/ImportSettingsHolder.h"
#include "import/TextImportSettings.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/ScanImportData.h"
#include "platform/common/QvBuffer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"
#include "platform/utility/QvCallbackTimer.h"
#include "platform/utility/QvThread.h"

namespace Korveth::Nexmora::Data {
class QvProjectData;
}

namespace Korveth::Nexmora::ImportExport {

class ConversionContainer;
class PellmarkCloudProject;

// Guards the making, starting, stopping and freeing of the main converter
// and its thread.
extern std::mutex ImportConverterMutex;
// Set when the library loads; the importer clears it before each import.
// Set, the pipeline drives itself from two 1000 ms timers (and the batch
// converter runs); clear, the run loop drives it.
extern std::atomic<uint8_t> useConverterTimer;

// Scale x, y, z; rotation x, y, z; translation x, y, z.
using ScanTransform = std::array<double, 9>;
inline constexpr ScanTransform kDefaultScanTransform{1, 1, 1, 0, 0, 0, 0, 0, 0};

// What the pipeline asks of a converter: the import library's
// PointCloudConverter (makeLibraryConverter) or a stand-in.
class ConverterDriver {
 public:
  virtual ~ConverterDriver() = default;
  // The side a QvThread runs: its `run` converts every entry, `stop` cancels.
  virtual Foundation::QvIThreadWorker& worker() = 0;
  virtual void setOutputDirectory(const std::wstring& folder) = 0;
  virtual void setTempDirectory(const std::wstring& folder) = 0;
  virtual void addUnconvertedScan(const ScanImportData& entry) = 0;
  virtual void removeTempFiles() = 0;
  virtual bool isPaused() const = 0;
  // Percent of the current scan, 0 to 100.
  virtual double getProgress() const = 0;
  // 0 to 100 while converting, 200 once the job has ended.
  virtual int getTotalProgress() const = 0;
  virtual uint64_t getRemainingTime() const = 0;
  virtual uint64_t getTotalRemainingTime() const = 0;
  virtual void cancel() = 0;
  // -1 before the first entry; the last entry's index after the end.
  virtual int getCurrentImportingScanIndex() const = 0;
  virtual std::vector<std::wstring> getConvertedFilesByScanIndex(int index) const = 0;
  virtual Foundation::QvCode getScanIndexStatusByName(const std::wstring& name) const = 0;
  // The name of converter entry `index`, empty past the end.
  virtual std::wstring getScanName(int index) const = 0;
};

// Makes a converter on a status manager (which outlives it).
using ConverterFactory = std::function<std::unique_ptr<ConverterDriver>(ImportStatusManager& statusManager)>;
// The import library's converter.
std::unique_ptr<ConverterDriver> makeLibraryConverter(ImportStatusManager& statusManager);

// Conversion statuses of a job record.
enum ConversionJobStatus : uint32_t {
  CONVERSION_PAUSED = 0,
  CONVERSION_RUNNING = 1,
  CONVERSION_DONE = 2,
  CONVERSION_FAILED = 3,
};

// One scan to convert or to take over.
struct ConversionJob {
  // Kind by the source's name (classifyPointFileName), file size and folder
  // from the source path; the settings' name and path are set to the scan's.
  ConversionJob(ConversionContainer* container, const std::wstring& scanName, const std::wstring& sourcePath,
                const ScanImportData& settings);

  ConversionContainer* container = nullptr;
  uint32_t fileKind = 1;
  uint32_t status = CONVERSION_PAUSED;
  std::wstring scanName;
  std::wstring sourcePath;
  ScanImportData settings;
  uint8_t needsConversion = 0;  // the scan still has to be converted
  uint8_t notInEngine = 0;      // the engine project holds no scan for it
  uint32_t percent = 0;
  std::wstring sourceFolder;
  uint64_t fileSize = 0;  // 0 when the source does not exist
};
using ConversionJobHandle = std::unique_ptr<ConversionJob>;

class PellmarkCloudProject {
 public:
  // An empty temporary folder gets a fresh one below the system's.
  PellmarkCloudProject(ConversionContainer* container, Data::QvProjectData* projectState,
                       const std::wstring& projectPath, const std::wstring& outputFolder,
                       const std::wstring& tempFolder, ConverterFactory factory = {});
  // Stops both converters and the timers, frees every job and removes the
  // temporary folder with its content.
  ~PellmarkCloudProject();
  PellmarkCloudProject(const PellmarkCloudProject&) = delete;
  PellmarkCloudProject& operator=(const PellmarkCloudProject&) = delete;

  // Takes the records: kind 0 to the scans added as they are, kind 3 to the
  // project inputs, any other to the converter (and to a new batch).
  void addJobs(std::vector<ConversionJobHandle> jobs);
  // Takes the record of a scan that is converted already (a structured shot
  // of an existing target): it joins the list of all records and the main
  // converter's list, outside any batch.
  void addConvertedJob(ConversionJobHandle job);
  // Adds the scan files and project inputs to the engine project and starts
  // the main converter on the rest; with nothing to convert the conversion is
  // finished at once. Called under ImportConverterMutex.
  void startConversion();
  // Makes (once) and starts the main converter on the entries, then polls
  // once. Called under ImportConverterMutex (from startConversion).
  void startConverter(const std::vector<ScanImportData>& entries);
  // Reads the converter's figures (under the import service's lock).
  void pollProgress();
  // Stops and frees the main converter and its thread (takes the converter
  // lock); does nothing when there is none.
  void stopConverter();
  // Cancels the conversion from any thread: the converter is told to stop
  // (under the converter lock) and a later startConversion starts nothing.
  // Nothing is stopped or freed here: the thread that runs the import ends
  // the conversion itself (endCancelledConversion), so that a cancel never
  // frees what that thread is using. The job records stay until the object
  // is destroyed, so that no reader of the lists sees them freed.
  void cancelConversion();
  // The end of a cancelled conversion, on the thread that runs the import,
  // once its poll has stopped: the converter's thread is stopped and joined,
  // the scans it had completed by then join the engine project (they are
  // whole, and are kept as they would have been at the end of the run), its
  // working files are removed and it is freed. Every input that did not
  // join the project and has no failure of its own gets the status 102, so
  // that no scan is reported imported that the project does not hold. True
  // when the cancel took hold of some input (one ended cancelled); false
  // when every input had its own result before the cancel, and the
  // conversion is then finished as if no cancel had come.
  bool endCancelledConversion();
  void mergeScanTransforms(const std::map<std::wstring, ScanTransform>& transforms);
  // Called on the main converter's thread each time its run has returned,
  // so that the run loop's poll need not sleep out its interval; set before
  // the converter starts. It must neither block nor take the import
  // service's lock (the poll may be joining that thread under it).
  void setConverterEndNotifier(std::function<void()> notify) { converterEndNotifier_ = std::move(notify); }
  // Writes the previews into the converted files of scan `index` and adds
  // them to the engine project; true when every file was added.
  bool renderScanPreview(int index);

  // Batch operations (the batch converter only runs with useConverterTimer).
  bool prepareBatch(const std::vector<ConversionJob*>& batch);
  void startBatch();
  void onBatchTimer();
  void finishBatch();
  float getBatchProgress() const;

  // ---- figures and lists ----
  bool isFinished() const noexcept { return finished_; }
  bool isPaused() const noexcept { return paused_; }
  bool hasConverter() const noexcept { return converter_ != nullptr; }
  bool hasBatchConverter() const noexcept { return batchConverter_ != nullptr; }
  bool isBatchRunning() const noexcept { return batchRunning_; }
  uint8_t getTotalPercent() const noexcept { return totalPercent_; }
  uint64_t getTotalRemaining() const noexcept { return totalRemaining_; }
  int getRemaining() const noexcept { return remaining_; }
  int getCurrentIndex() const noexcept { return currentIndex_; }
  int getMaxIndex() const noexcept { return maxIndex_; }
  int getConvertCount() const noexcept { return convertCount_; }
  int getAllCount() const noexcept { return allCount_; }
  int getBatchIndex() const noexcept { return batchIndex_; }
  size_t getBatchCount() const noexcept { return batches_.size(); }
  float getWeight() const noexcept { return weight_; }
  const std::map<Foundation::QvString, uint8_t>& getScanPercent() const noexcept { return scanPercent_; }
  const std::vector<ConversionJobHandle>& getAllJobs() const noexcept { return allJobs_; }
  const std::vector<ConversionJob*>& getConvertJobs() const noexcept { return convertJobs_; }
  const std::vector<ConversionJob*>& getScanJobs() const noexcept { return scanJobs_; }
  const std::vector<ConversionJob*>& getProjectJobs() const noexcept { return projectJobs_; }
  const std::map<std::wstring, ScanTransform>& getScanTransforms() const noexcept { return scanTransforms_; }

  ImportStatusManager& getStatusManager() noexcept { return *statusManager_; }
  ImportSettingsHolder& getSettings() noexcept { return *settings_; }
  const ImportSettingsHolder& getSettings() const noexcept { return *settings_; }
  ConversionContainer* getContainer() const noexcept { return container_; }
  Data::QvProjectData* getProjectState() const noexcept { return projectState_; }
  const std::wstring& getProjectPath() const noexcept { return projectPath_; }
  const std::wstring& getOutputFolder() const noexcept { return outputFolder_; }
  void setOutputFolder(const std::wstring& folder) { outputFolder_ = folder; }
  const std::wstring& getTempFolder() const noexcept { return tempFolder_; }
  void setTempFolder(const std::wstring& folder) { tempFolder_ = folder; }

 private:
  // The main converter's run, then the end notifier.
  class ConverterRun final : public Foundation::QvIThreadWorker {
   public:
    ConverterRun(Foundation::QvIThreadWorker& converter, std::function<void()> ended)
        : converter_(converter), ended_(std::move(ended)) {}
    void run() override;
    void stop() override { converter_.stop(); }

   private:
    Foundation::QvIThreadWorker& converter_;
    std::function<void()> ended_;
  };

  // Stops the batch timer and thread and frees the batch converter.
  void stopBatch();
  ScanImportData makeEntry(const ConversionJob& job, uint8_t convert, uint8_t report) const;
  void pollProgressLocked(bool converterLockHeld);
  // Finishes record j: converted when the converter made files for it.
  void finishRecord(size_t j);
  void finishConversion(int index, bool converterLockHeld);
  // The structured-data test of the record's scan, asked once.
  bool isStructuredJob(const ConversionJob& job);
  void updateScanPercent(int index, uint8_t percent);
  // Adds a scan file to the engine project; a failure marks the record
  // failed and records the add code as the scan's status.
  bool addToEngine(ConversionJob& job, const std::wstring& file);
  void addProjectInput(ConversionJob& job);
  void writePreview(const std::wstring& file);
  void stopConverterLocked();
  // Stops and joins the converter's thread; the converter itself stays, idle.
  void joinConverterThreadLocked();
  // The progress records say the conversion is over.
  void markConversionFinished();

  ConversionContainer* container_;
  std::wstring projectPath_;
  std::vector<ConversionJobHandle> allJobs_;
  std::vector<ConversionJob*> convertJobs_;
  std::vector<ConversionJob*> scanJobs_;
  std::vector<ConversionJob*> projectJobs_;
  std::unique_ptr<Foundation::QvCallbackTimer> batchTimer_;
  std::unique_ptr<ConverterDriver> batchConverter_;
  std::unique_ptr<Foundation::QvThread> batchThread_;
  bool batchRunning_ = false;
  int lastFinishedBatchScan_ = 0;
  std::vector<std::vector<ConversionJob*>> batches_;
  int batchIndex_ = -1;
  int allBatchesDone_ = 0;
  std::unique_ptr<Foundation::QvCallbackTimer> refreshTimer_;
  std::unique_ptr<ImportStatusManager> statusManager_;
  std::unique_ptr<ConverterDriver> converter_;
  std::function<void()> converterEndNotifier_;
  std::unique_ptr<ConverterRun> converterRun_;  // runs converter_'s worker on converterThread_
  std::unique_ptr<Foundation::QvThread> converterThread_;
  bool finished_ = false;
  std::unique_ptr<ImportSettingsHolder> settings_;
  std::wstring outputFolder_;
  std::wstring tempFolder_;
  int convertCount_ = 0;
  int currentIndex_ = 0;
  int allCount_ = 0;
  uint8_t totalPercent_ = 0;
  uint64_t totalRemaining_ = 3600;
  int remaining_ = 3600;
  int maxIndex_ = 0;
  bool paused_ = false;
  Data::QvProjectData* projectState_;
  std::map<std::wstring, ScanTransform> scanTransforms_;
  int lastPercentIndex_ = 0;
  float weight_ = 0.0f;
  std::map<Foundation::QvString, uint8_t> scanPercent_;

  ConverterFactory factory_;
  bool cancelled_ = false;  // guarded by ImportConverterMutex
  std::map<const ConversionJob*, bool> structured_;
};

class ConversionContainer {
 public:
  // The coordinate-system text of a point file (empty when it has none).
  using CoordinateSystemReader = std::function<Foundation::QvString(const Foundation::QvString& path)>;

  explicit ConversionContainer(Data::QvProjectData* projectState);
  ~ConversionContainer();
  ConversionContainer(const ConversionContainer&) = delete;
  ConversionContainer& operator=(const ConversionContainer&) = delete;

  // A new cloud project for `projectPath` in place of the old one (which is
  // destroyed), with output folder <temp>/Korveth/ORVANE and a fresh
  // temporary folder below it; the scan transforms are emptied.
  void reset(const std::wstring& projectPath);
  // The job-wide settings from the job's files: the structured-input flag,
  // the range clip and its maximum (getE57MaxRange), the coordinate systems
  // (the first non-empty text among the files, so the order of the files
  // does not hide one; a job that mixes systems is read in that one), and a
  // fresh text detection of the first text file.
  void configureFiles(const Foundation::QvBuffer<Foundation::QvString>& files);
  // Merges the transforms into the cloud project and starts its conversion,
  // under ImportConverterMutex.
  void startConversion();
  // Stored under the lower-cased name and passed on to the cloud project.
  void setScanTransform(const std::wstring& scanName, const ScanTransform& values);
  const TextImportSettings* findTextSettings(const Foundation::QvString& name) const;
  void setTextSettings(const Foundation::QvString& name, const TextImportSettings& settings);

  PellmarkCloudProject* getCloudProject() const noexcept { return cloudProject_.get(); }
  Data::QvProjectData* getProjectState() const noexcept { return projectState_; }
  const std::map<std::wstring, ScanTransform>& getScanTransforms() const noexcept { return scanTransforms_; }

  // The converter every later cloud project uses (the library's by default).
  void setConverterFactory(ConverterFactory factory);
  const ConverterFactory& getConverterFactory() const noexcept { return factory_; }
  // Where configureFiles reads a file's coordinate system (by default
  // getPointFileCoordinateSystem: a LAS file's GeoKeys or WKT, a plug-in's
  // text).
  void setCoordinateSystemReader(CoordinateSystemReader reader);

  // The largest maximum range of the job's existing E57 files, truncated;
  // 300 when none gives one.
  static int getE57MaxRange(const Foundation::QvBuffer<Foundation::QvString>& files);

 private:
  std::unique_ptr<PellmarkCloudProject> makeCloudProject(const std::wstring& projectPath,
                                                         const std::wstring& outputFolder,
                                                         const std::wstring& tempFolder);

  std::unique_ptr<PellmarkCloudProject> cloudProject_;
  std::map<Foundation::QvString, TextImportSettings> namedTextSettings_;
  Data::QvProjectData* projectState_;
  std::map<std::wstring, ScanTransform> scanTransforms_;
  ConverterFactory factory_;
  CoordinateSystemReader coordinateSystemReader_;
};

}  // namespace Korveth::Nexmora::ImportExport
