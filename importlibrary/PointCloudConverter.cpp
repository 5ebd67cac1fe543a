/*
 * Converts queued scans one after another, each into a .qvs file in the output folder. start()
 * runs the whole job on the calling thread: convertOne() settles the target and records the
 * outcome, and convertEntry() parses the points, indexes them and, for structured scans, writes a
 * range image cache. Other threads may poll progress or cancel meanwhile: mutex_ guards the lists,
 * the folders and the pointers to the running stage, while the progress and cancel flags are
 * atomic. Folders and scans have to be set before start().
 */
#include "importlibrary/PointCloudConverter.h"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/PointCloudFilter.h"
#include "importlibrary/PointCloudIndexer.h"
#include "importlibrary/PointCloudProcessor.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"

namespace Korveth::Nexmora::ImportExport {

using namespace Foundation;

namespace {

// Shared by makeWorkFolder() and removeTempFiles(): the clean-up knows work folders by this prefix
// alone.
constexpr std::wstring_view kWorkPrefix = L"qvconv-";

// A fresh folder of this user below `parent` (mode 0700); empty on failure.
std::wstring makeWorkFolder(const std::wstring& parent) {
  // mkdtemp needs the six X at the end and overwrites them in place, so it gets a writable string
  // that holds the real name afterwards.
  std::string pattern = toUtf8(QvFileSystem::combine(parent, std::wstring(kWorkPrefix) + L"XXXXXX"));
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return fromUtf8(pattern);
}

}  // namespace

PointCloudConverter::PointCloudConverter(ImportStatusManager& statusManager) : statusManager_(statusManager) {}

PointCloudConverter::~PointCloudConverter() = default;

void PointCloudConverter::setOutputDirectory(const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  outputFolder_ = folder;
}

void PointCloudConverter::setTempDirectory(const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  tempFolder_ = folder;
}

// Both lists grow together, so that one index means the same scan in each.
void PointCloudConverter::addUnconvertedScan(const ScanImportData& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(entry);
  converted_.emplace_back();
}

// Copies the folder name under the lock and deletes without it, so a slow removal does not hold up
// the other methods. Plain files and folders with other names stay.
void PointCloudConverter::removeTempFiles() {
  std::wstring folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folder = tempFolder_;
  }
  if (folder.empty() || !QvFileSystem::isDirectory(folder)) return;
  for (const std::wstring& entry : QvFileSystem::list(folder)) {
    const std::wstring name = QvFileSystem::filename(entry);
    if (name.rfind(kWorkPrefix, 0) == 0 && QvFileSystem::isDirectory(entry)) QvFileSystem::removeAll(entry);
  }
}

size_t PointCloudConverter::getScanCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// The pointer leads into entries_, so it holds only until another scan is added.
const ScanImportData* PointCloudConverter::getScanEntry(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index >= 0 && size_t(index) < entries_.size() ? &entries_[size_t(index)] : nullptr;
}

std::vector<std::wstring> PointCloudConverter::getConvertedFilesByScanIndex(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || size_t(index) >= converted_.size()) return {};
  return converted_[size_t(index)];
}

std::wstring PointCloudConverter::getImportedFilePath(int index) const {
  const std::vector<std::wstring> files = getConvertedFilesByScanIndex(index);
  return files.empty() ? std::wstring() : files.front();
}

QvCode PointCloudConverter::getScanIndexStatusByName(const std::wstring& name) const {
  return statusManager_.getImportStatus(name);
}

// While a scan is being converted its own progress record answers; before and after that,
// scanProgress_ does.
double PointCloudConverter::getProgress() const {
  const ConvertProgressInfo* info = currentInfo_.load();
  return info != nullptr ? info->getTotalProgress() : scanProgress_.load();
}

int PointCloudConverter::getTotalProgress() const {
  if (finished_.load()) return kFinished;
  const size_t count = jobSize_.load();
  const int index = currentIndex_.load();
  if (!started_.load() || count == 0 || index < 0) return 0;
  // Scans count equally, whatever their size: in the second of 4 scans at 50 percent, (1 + 0.5) /
  // 4 gives 37.
  const double done = (double(index) + std::clamp(getProgress(), 0.0, 100.0) / 100.0) / double(count);
  return std::min(100, int(done * 100.0));
}

uint64_t PointCloudConverter::getRemainingTime() const {
  const double p = getProgress();
  if (!started_.load() || p <= 0.0 || p >= 100.0) return 0;
  const double elapsed = timer_.getElapsedSeconds();
  return uint64_t(std::max(0.0, elapsed * (100.0 - p) / p));
}

uint64_t PointCloudConverter::getTotalRemainingTime() const {
  const int total = getTotalProgress();
  // 0 means both "not known yet" and "nothing left"; the test also keeps the division below from
  // meeting a total of 0.
  if (!started_.load() || total <= 0 || total >= 100) return 0;
  const double elapsed = timer_.getElapsedSeconds();
  // Assumes that the rest goes at the pace so far: 30 seconds for 25 percent leave 30 * 75 / 25 =
  // 90.
  return uint64_t(std::max(0.0, elapsed * (100.0 - total) / total));
}

std::wstring PointCloudConverter::getProgressString() const {
  const int index = currentIndex_.load();
  const ScanImportData* entry = getScanEntry(index);
  return entry == nullptr ? std::wstring() : L"Importing " + entry->scanName;
}

// Tells cancel() which stage is running. cancel() calls through these pointers under the same
// mutex, so a stage has to be taken out here before it is destroyed.
void PointCloudConverter::setCurrent(PointCloudProcessor* processor, PointCloudIndexerInterface* indexer) {
  std::lock_guard<std::mutex> lock(mutex_);
  processor_ = processor;
  indexer_ = indexer;
  // A cancel that came while nothing was current reaches the new one here.
  if (cancelled_.load()) {
    if (processor_ != nullptr) processor_->setCancelled(true);
    if (indexer_ != nullptr) indexer_->cancel();
  }
}

void PointCloudConverter::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the lock, so no cancel is lost: either the running stage is already registered and
  // is told below, or setCurrent() sees the flag when it registers the next one.
  cancelled_.store(true);
  if (processor_ != nullptr) processor_->setCancelled(true);
  if (indexer_ != nullptr) indexer_->cancel();
}

void PointCloudConverter::start() {
  // A converter runs once; a second call returns at once, even after the first has finished.
  if (started_.exchange(true)) return;
  timer_.start();
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is fixed here, so a scan added during the run is not converted.
    count = entries_.size();
    std::vector<ScanImportData> scans(entries_);
    progressManager_.addScans(scans, outputFolder_);
  }
  jobSize_.store(count);
  for (size_t i = 0; i < count && !cancelled_.load(); ++i) {
    // Reset before the index moves on; the other way round, the last scan's 100 would briefly
    // count the new one as done.
    scanProgress_.store(0.0);
    currentIndex_.store(int(i));
    convertOne(i);
  }
  // Also set after a cancel, when scans may be left over: it means that the run is over, not that
  // it succeeded.
  finished_.store(true);
}

// Handles one scan from start to recorded status. No failure of the conversion itself leaves this
// method, so the next scan still gets its turn.
void PointCloudConverter::convertOne(size_t index) {
  ScanImportData entry;
  std::wstring output;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = entries_[index];
    output = outputFolder_;
  }
  // The scan name becomes a file name, so a name that is not acceptable gives no target; neither
  // does a missing output folder.
  const std::wstring target = ImportStatusManager::isAcceptableScanName(entry.scanName) && !output.empty()
                                  ? QvFileSystem::combine(output, entry.scanName + L".qvs")
                                  : std::wstring();
  if (entry.convert == 0) {
    // Taken over as it is: reported when it exists, with no status.
    if (entry.report != 0 && !target.empty() && QvFileSystem::isFile(target)) {
      std::lock_guard<std::mutex> lock(mutex_);
      converted_[index] = {target};
    }
    scanProgress_.store(100.0);
    return;
  }
  std::shared_ptr<ImportStatusData> data = statusManager_.getOrCreateImportData(entry.scanName);
  if (!data || target.empty()) {
    statusManager_.addImportStatus(entry.scanName, QV_CONVERSION_FAILED);
    return;
  }
  QvCode code = QV_CONVERSION_FAILED;
  ConvertProgressInfo* info = progressManager_.getProgressForScan(entry.scanName);
  // From here getProgress() reads the scan's own record instead of scanProgress_.
  currentInfo_.store(info);
  try {
    code = convertEntry(entry, data, info);
  } catch (const std::bad_alloc&) {
    code = QV_CONVERSION_FAILED;
  } catch (...) {
    code = QV_CONVERSION_FAILED;
  }
  setCurrent(nullptr, nullptr);
  // A scan that is not to be reported still gets its status below, but its file is not listed.
  if (code == QV_SUCCESS && entry.report != 0) {
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      converted_[index] = {target};
    } catch (const std::bad_alloc&) {
      // Not reported, so not kept either.
      QvFileSystem::remove(target);
      code = QV_CONVERSION_FAILED;
    }
  }
  data->setResultCode(code);
  statusManager_.addImportStatus(entry.scanName, code);
  // Set before currentInfo_ is cleared, because getProgress() then falls back to this value, which
  // would otherwise still be 50 or 0.
  scanProgress_.store(100.0);
  currentInfo_.store(nullptr);
}

// Runs the stages in order and returns at the first that fails. The result is returned, not
// stored; convertOne() records it.
QvCode PointCloudConverter::convertEntry(const ScanImportData& entry, const std::shared_ptr<ImportStatusData>& data,
                                         ConvertProgressInfo* info) {
  const FileReaderFactory& factory = factory_ != nullptr ? *factory_ : getFormatFactory();
  // The format is tested before the file, so a path of unknown type gives QV_INVALID_FILE even
  // when nothing exists there.
  if (!factory.hasReaderForPath(entry.sourcePath)) return QV_INVALID_FILE;
  if (!QvFileSystem::isFile(entry.sourcePath)) return QV_CONVERSION_FAILED;

  std::wstring parent;
  std::wstring output;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parent = tempFolder_;
    output = outputFolder_;
  }
  // The scan's working folder; removed whatever the outcome.
  std::wstring work;
  std::wstring madeParent;
  // The configured folder is tried first; when there is none or it cannot take a work folder, a
  // new temporary directory serves as the parent.
  if (!parent.empty()) work = makeWorkFolder(parent);
  if (work.empty()) {
    madeParent = QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
    if (madeParent.empty()) return QV_CONVERSION_FAILED;
    work = makeWorkFolder(madeParent);
    if (work.empty()) {
      QvFileSystem::removeAll(madeParent);
      return QV_CONVERSION_FAILED;
    }
  }
  // Declared before the source, the processor and the indexer, so it is destroyed after them, and
  // they have let go of their files when the folder goes. It also runs when an exception leaves
  // this method.
  struct Cleanup {
    std::wstring work, parent;
    ImportStatusData& data;
    ~Cleanup() {
      data.rangeImage.reset();
      QvFileSystem::removeAll(work);
      // Set just when the parent was made here, so a configured temporary folder is never deleted.
      if (!parent.empty()) QvFileSystem::removeAll(parent);
    }
  } cleanup{work, madeParent, *data};

  // The status data is looked up by scan name and may hold facts from before, so it is cleared
  // first.
  data->clearScanFacts();
  data->setTempFolder(work);
  data->setOutputFolder(output);
  data->setResultCode(QV_FAILURE);

  auto updater = std::make_shared<ConvertProgressUpdater>(info, nullptr, nullptr);
  FileReaderFactory::DataSourceSlot source;
  std::unique_ptr<PointCloudProcessor> processor = factory.createProcessor(entry.sourcePath, source, entry, L"");
  if (!processor) return QV_INVALID_FILE;
  processor->setInput(entry);
  processor->setImportData(data);
  processor->setConvertProgressUpdater(updater);
  const std::wstring& sourceCs = entry.settings.sourceCoordinateSystem;
  // Any answer other than 100 leaves the scan without a coordinate filter; the import goes on all
  // the same.
  if (!sourceCs.empty() && QvSpatialReferenceUtils::getInstance().isValidCoordinateSystem(sourceCs) == 100) {
    auto filter = std::make_shared<CoordinateReferenceSystemFilter>();
    if (filter->setCoordinateSystem(sourceCs, entry.settings.targetCoordinateSystem)) {
      processor->setPointCloudFilter(filter);
      data->crsFilter = filter;
    }
    data->coordinateSystem = sourceCs;
  }
  processor->initImportData();
  // Registered after the set-up and before the parsing, so a cancel that came earlier reaches the
  // processor before it starts.
  setCurrent(processor.get(), nullptr);

  // Progress of the scan: reading is the first half, indexing the second.
  QvTimer stage;
  stage.start();
  const int parsed = processor->processScan();
  data->readSeconds = stage.getElapsedSeconds();
  // The reading threads' freed memory stays in their heaps unless handed
  // back: the indexer that comes next needs it.
  ::malloc_trim(0);
  setCurrent(nullptr, nullptr);
  scanProgress_.store(50.0);
  // Tested before the parse result, so that a parse broken off by a cancel is not reported as a
  // failed conversion.
  if (cancelled_.load()) return QV_CANCELLED;
  if (parsed != 0) {
    const QvCode code = data->getResultCode();
    return code == QV_CANCELLED ? QV_CANCELLED : QV_CONVERSION_FAILED;
  }
  // Parsing can succeed and still keep no points, which leaves nothing to index.
  if (data->pointsKept == 0) return QV_CONVERSION_FAILED;
  // The processor goes first, since it may still refer to the source. Both are released now to
  // free the file and their memory before indexing.
  processor.reset();
  source.reset();

  std::unique_ptr<PointCloudIndexerInterface> indexer = createIndexer(data, entry, updater);
  setCurrent(nullptr, indexer.get());
  QvCode code = QV_CONVERSION_FAILED;
  stage.start();
  try {
    code = indexer->index();
  } catch (const std::bad_alloc&) {
    code = QV_CONVERSION_FAILED;
  }
  data->indexSeconds = stage.getElapsedSeconds();
  setCurrent(nullptr, nullptr);
  // The cache is written only after a successful index, and its result replaces the index's: if it
  // fails, so does the scan.
  if (code == QV_SUCCESS && data->structured != 0) {
    stage.start();
    code = writeRangeImageCache(*data, cancelled_);
    data->cacheSeconds = stage.getElapsedSeconds();
  }
  // A scan written before a cancel took hold stays: it is complete.
  return code;
}

}  // namespace Korveth::Nexmora::ImportExport
