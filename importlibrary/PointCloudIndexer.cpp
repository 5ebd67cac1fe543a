/*
 * Turns one scan's temporary point files into its scan file and, for a structured scan, adds the
 * raster cache beside it. The indexer picks the point type from the import data, gives the writer
 * its header facts, streams the files through one block buffer and then has the writer produce the
 * output. The output path and result code go back into the shared import data. The cache step
 * reads that path, so it has to follow a successful index. The cancel flag is polled before each
 * block and is also handed to the writer.
 */
#include "importlibrary/PointCloudIndexer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <new>
#include <vector>

#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/PointCloudFilter.h"
#include "importlibrary/TempPointFiles.h"
#include "platform/common/QvUtf8.h"
#include "platform/export/QvSExporter.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"
#include "structured/StructuredScanCache.h"

namespace Korveth::Nexmora::ImportExport {

using namespace Foundation;

namespace {

constexpr size_t kBlockPoints = size_t(1) << 18;  // 12 MiB of extended points

// Closes the descriptor at the end of each file's turn in the loop, on early returns and
// exceptions as well.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

class Indexer final : public PointCloudIndexerInterface {
 public:
  Indexer(std::shared_ptr<ImportStatusData> data, const ScanImportData& entry,
          std::shared_ptr<ConvertProgressUpdater> updater)
      : data_(std::move(data)), entry_(entry), updater_(std::move(updater)) {}

  QvCode index() override {
    if (!data_) return QV_CONVERSION_FAILED;
    QvCode code = QV_CONVERSION_FAILED;
    switch (data_->tempKind) {
      case TempPointKind::Basic: code = run<BasicOctreeImportPoint>(); break;
      case TempPointKind::Extended: code = run<ExtendedOctreeImportPoint>(); break;
      case TempPointKind::Structured: code = run<StructuredOctreeImportPoint>(); break;
    }
    // A run can fail part-way through the list; unlink on a file that was already taken just
    // fails, and the result is ignored.
    if (code != QV_SUCCESS) removeTempFiles();
    data_->setResultCode(code);
    return code;
  }

  void cancel() override { cancelled_.store(true, std::memory_order_relaxed); }

 private:
  void removeTempFiles() {
    for (const std::wstring& f : data_->tempFiles) ::unlink(toUtf8(f).c_str());
  }

  // The filter's target comes first when it transforms, because the points are then in that
  // system. Otherwise the import data's own system is tried before the one in the settings. An
  // empty or invalid value falls through to the next, and with none left the answer is empty.
  std::wstring coordinateSystem() const {
    const QvSpatialReferenceUtils& utils = QvSpatialReferenceUtils::getInstance();
    if (data_->crsFilter && data_->crsFilter->isTransforming()) return data_->crsFilter->getTargetCS();
    for (const std::wstring* cs : std::initializer_list<const std::wstring*>{&data_->coordinateSystem,
                                                                             &entry_.settings.sourceCoordinateSystem}) {
      if (!cs->empty() && utils.isValidCoordinateSystem(*cs) == 100) return *cs;
    }
    return {};
  }

  template <class P>
  QvCode run() {
    const std::wstring& name = data_->getName();
    if (!ImportStatusManager::isAcceptableScanName(name) || data_->getOutputFolder().empty())
      return QV_CONVERSION_FAILED;
    const std::wstring target = QvFileSystem::combine(data_->getOutputFolder(), name + L".qvs");
    if (updater_) updater_->setCurrentStage(ConvertProgressInfo::STAGE_INDEXING);

    QvSExporter<P> writer(target);
    // One bit per attribute: flags of 5, for example, turn on colour and intensity (1 + 4) and
    // leave the other three off.
    const uint8_t flags = data_->attributeFlags;
    writer.setHasRGB((flags & 1) != 0);
    writer.setHasNormals((flags & 2) != 0);
    writer.setHasIntensity((flags & 4) != 0);
    writer.setHasClassification((flags & 8) != 0);
    writer.setHasTimestamps((flags & 16) != 0);
    writer.setIsTerrestrialScan(data_->terrestrial);
    writer.setCoordinateSystem(QvString(coordinateSystem()));
    writer.setCancelFlag(&cancelled_);
    // The writer takes the translation first and the angles second, as the structured branch
    // shows, so elements 6 to 8 of the entry's transform are passed before 3 to 5.
    if (entry_.hasTransform != 0) {
      const auto& t = entry_.transform;
      writer.setTransform({t[6], t[7], t[8]}, {t[3], t[4], t[5]});
    } else if (data_->structured != 0) {
      writer.setTransform({data_->translation[0], data_->translation[1], data_->translation[2]},
                          {data_->eulerAngles[0], data_->eulerAngles[1], data_->eulerAngles[2]});
    }
    if (data_->structured != 0) {
      writer.setStructured(true);
      writer.setRangeImageSize(int32_t(data_->columnCount), int32_t(data_->rowCount));
      writer.setAngularExtent({data_->minAzimuth, data_->maxAzimuth, data_->minElevation, data_->maxElevation});
    }
    const uint64_t total = data_->pointsKept;
    if (updater_) {
      // Taking the points fills 0 to 50 percent and writing the file 50 to 100, so a writer
      // percent of 40 is shown as 70.
      writer.setProgressListener([this](uint8_t percent) { updater_->setProgress(50.0 + percent * 0.5); });
    }

    // Take the points, file by file, block by block.
    std::vector<P> block(kBlockPoints);
    uint64_t taken = 0;
    for (const std::wstring& file : data_->tempFiles) {
      const std::string path = toUtf8(file);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return QV_CONVERSION_FAILED;
      FileCloser closer(fd);
      TempPointKind kind{};
      size_t recordSize = 0;
      uint64_t count = 0;
      // Records are read straight into objects of type P, so both the kind and the record size
      // have to match before any byte is used as a point.
      if (!temp_points::readHeader(fd, kind, recordSize, count) || kind != tempPointKindOf<P>() ||
          recordSize != sizeof(P))
        return QV_CONVERSION_FAILED;
      for (uint64_t done = 0; done < count;) {
        if (cancelled_.load(std::memory_order_relaxed)) return QV_CANCELLED;
        // The last block of a file may be short: 600000 points are read as 262144, 262144 and
        // 75712.
        const size_t n = size_t(std::min<uint64_t>(kBlockPoints, count - done));
        if (!temp_points::readRecords(fd, block.data(), n * sizeof(P))) return QV_CONVERSION_FAILED;
        writer.writePoints(block.data(), n);
        done += n;
        taken += n;
        if (updater_ && total > 0) updater_->setProgress(50.0 * double(taken) / double(total));
      }
      ::unlink(path.c_str());
    }
    // Clearing alone keeps the capacity; shrinking asks for the block's memory back before the
    // writer starts on the output.
    block.clear();
    block.shrink_to_fit();
    // A scan without points counts as failed, so no empty scan file is produced.
    if (writer.getPointCount() == 0) return QV_CONVERSION_FAILED;
    if (cancelled_.load()) return QV_CANCELLED;
    if (!writer.writeOutQVS()) {
      if (writer.ranOutOfMemory()) throw std::bad_alloc();
      // The writer shares the cancel flag, so its failure may really be a cancel; reading the flag
      // again tells the two apart.
      return cancelled_.load() ? QV_CANCELLED : QV_CONVERSION_FAILED;
    }
    // The file is in place: a failure from here on takes it away again, so
    // that a scan is never there and reported failed.
    try {
      data_->setOutputScanPath(target);
      if (updater_) updater_->setCurrentStage(ConvertProgressInfo::STAGE_DONE);
    } catch (...) {
      QvFileSystem::remove(target);
      throw;
    }
    return QV_SUCCESS;
  }

  std::shared_ptr<ImportStatusData> data_;
  ScanImportData entry_;
  std::shared_ptr<ConvertProgressUpdater> updater_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

// The entry is copied into the indexer and need not outlive it, while the import data is shared,
// which is how the caller sees the results.
std::unique_ptr<PointCloudIndexerInterface> createIndexer(std::shared_ptr<ImportStatusData> data,
                                                          const ScanImportData& entry,
                                                          std::shared_ptr<ConvertProgressUpdater> updater) {
  return std::make_unique<Indexer>(std::move(data), entry, std::move(updater));
}

QvCode writeRangeImageCache(ImportStatusData& data, const std::atomic<bool>& cancelled) {
  const std::wstring scan = data.getOutputScanPath();
  // Moving the image out first means the import data gives it up on every path, even when nothing
  // is written.
  std::shared_ptr<Data::StructuredScanRaster> raster = std::move(data.rangeImage);
  if (raster && !scan.empty() && !cancelled.load()) {
    QvCode code = QV_CONVERSION_FAILED;
    try {
      // Running out of memory is treated like any other failed write, so the cleanup below still
      // takes place.
      code = Data::writeStructuredScanCache(*raster, scan);
    } catch (const std::bad_alloc&) {
    }
    // A cancel that arrives after the cache has been written no longer counts: the scan is
    // complete and kept.
    if (code == QV_SUCCESS) return QV_SUCCESS;
  }
  raster.reset();
  if (!scan.empty()) {
    for (const wchar_t* ext : {L".qvs", L".qvc", L".diff", L".llt", L".thumbnail", L".qvc_temp"}) {
      const std::wstring file = QvFileSystem::replaceExtension(scan, ext);
      if (QvFileSystem::isFile(file)) QvFileSystem::remove(file);
    }
  }
  data.setOutputScanPath(std::wstring());
  return cancelled.load() ? QV_CANCELLED : QV_CONVERSION_FAILED;
}

}  // namespace Korveth::Nexmora::ImportExport
