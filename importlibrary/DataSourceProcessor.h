#pragma once
// DataSourceProcessor<P>: the processor that reads an IQvUserDataSource.
//
// preParse opens the source; parsePoints reads every point into temporary
// files, on several threads when the source can be split into ranges (each
// range read by a source of its own, its points kept in files of their own,
// the files of the ranges taken in order: the points keep the source's
// order whatever the number of threads); postParse records the attributes
// the source found and closes it.
//
// Points whose position is not finite (also after the coordinate transform)
// are dropped and counted. A source whose read fails (error code 2) fails
// the parse. Unstructured data are never range-clipped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "importlibrary/ImportThreads.h"
#include "importlibrary/PointCloudProcessor.h"
#include "platform/common/IQvUserDataSource.h"
#include "platform/common/NormalUtils.h"

namespace Korveth::Nexmora::ImportExport {

template <class P>
class DataSourceProcessor : public PointCloudProcessorImplBase<P> {
  using Base = PointCloudProcessorImplBase<P>;

 public:
  // The processor reads `source` (not owned: the factory's caller keeps it
  // alive for as long as the processor lives); `path` is the source's path.
  DataSourceProcessor(Foundation::IQvUserDataSource* source, std::wstring path, int flags)
      : source_(source), path_(std::move(path)), flags_(flags) {}

  Foundation::IQvUserDataSource* getDataSource() const noexcept { return source_; }
  const std::wstring& getPath() const noexcept { return path_; }
  // Threads parsePoints may use (0: as many as the process may use).
  void setThreadCount(unsigned threads) noexcept { threads_ = threads; }

  int preParse(const std::wstring& /*path*/) override {
    if (source_ == nullptr || !this->importData_) return 1;
    if (!source_->open()) return 1;
    this->pointCount_ = source_->getNumPoints();
    return 0;
  }

  int parsePoints() override {
    ImportStatusData& data = *this->importData_;
    const unsigned threads = threads_ != 0 ? threads_ : importThreadCount();
    std::vector<Foundation::IQvUserDataSource::ReadRange> ranges;
    if (threads > 1) ranges = source_->getReadRanges(threads * 4);
    const bool ok = ranges.size() > 1 ? parseInRanges(ranges, threads) : parseSerially();
    data.pointsRead = read_.load();
    data.droppedNonFinite += dropped_.load();
    data.skippedRecords = skipped_.load();
    if (!ok) return 1;
    this->setProgress(100.0);
    return 0;
  }

  int postParse() override {
    ImportStatusData& data = *this->importData_;
    if (const Foundation::QvScanMetaData* meta = source_->getScanMetaData()) capabilities_ |= meta->capabilities;
    data.attributeFlags |= capabilities_;
    source_->close();
    return 0;
  }

 protected:
  // Reads one point of `src` into `p`; false for a position that is not finite.
  static bool readPoint(const Foundation::IQvUserDataSource& src, P& p) {
    src.getPosition(p.x, p.y, p.z);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    uint8_t rgb[3] = {0, 0, 0};
    src.getColor(rgb[0], rgb[1], rgb[2]);
    p.rgba[0] = rgb[0];
    p.rgba[1] = rgb[1];
    p.rgba[2] = rgb[2];
    p.rgba[3] = 255;
    src.getIntensity(p.intensity);
    src.getClassification(p.classification);
    float nx = 0, ny = 0, nz = 1;
    p.normal = src.getNormal(nx, ny, nz) ? Foundation::NormalUtils::indexForNormal({nx, ny, nz}) : uint16_t(0x8080);
    src.getSegmentId(p.segment);
    if constexpr (std::is_base_of_v<ExtendedOctreeImportPoint, P>) src.getTimestamp(p.timestamp);
    return true;
  }

  // Applies the coordinate filter to a chunk and drops the points it
  // could not transform; answers the points kept.
  size_t transformChunk(P* points, size_t count) {
    auto filter = std::dynamic_pointer_cast<CoordinateReferenceSystemFilter>(this->filter_);
    if (!filter || !filter->isTransforming() || count == 0) return count;
    std::vector<Foundation::QvVector3T<double>> xyz(count);
    for (size_t i = 0; i < count; ++i) xyz[i] = {points[i].x, points[i].y, points[i].z};
    filter->transform(xyz.data(), count);
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      const auto& v = xyz[i];
      if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      points[kept] = points[i];
      points[kept].x = v.x;
      points[kept].y = v.y;
      points[kept].z = v.z;
      ++kept;
    }
    return kept;
  }

  // Reads every point of `src` into `writer`; false on a write failure or a
  // cancel. Processors of richer sources read their own way.
  virtual bool readAll(Foundation::IQvUserDataSource& src, TempPointWriter<P>& writer, bool reportProgress) {
    writer.setBeforeWrite([this](P* pts, size_t n) { return transformChunk(pts, n); });
    P p;
    uint64_t n = 0;
    uint64_t dropped = 0;
    constexpr uint64_t kStep = 1 << 16;
    while (src.readNextPoint()) {
      ++n;
      if (!readPoint(src, p)) {
        ++dropped;
      } else if (writer.add(p) != 0) {
        read_.fetch_add(n % kStep, std::memory_order_relaxed);
        return false;
      }
      if (n % kStep == 0) {
        read_.fetch_add(kStep, std::memory_order_relaxed);
        if (this->isCancelled()) return false;
        if (reportProgress) this->setProgress(src.getProgress() * 100.0);
      }
    }
    read_.fetch_add(n % kStep, std::memory_order_relaxed);
    dropped_.fetch_add(dropped, std::memory_order_relaxed);
    skipped_.fetch_add(src.getSkippedRecordCount(), std::memory_order_relaxed);
    // A source whose read failed did not give all its points.
    if (src.getErrorCode() == 2) return false;
    if (const Foundation::QvScanMetaData* meta = src.getScanMetaData()) {
      std::lock_guard<std::mutex> lock(capabilitiesMutex_);
      capabilities_ |= meta->capabilities;
    }
    return !this->isCancelled() && writer.flush();
  }

  bool parseSerially() {
    if (!this->ensureWriter()) return false;
    if (!readAll(*source_, *this->writer_, true)) return false;
    if (!this->writeNewTempFile()) return false;
    this->releasePoints();
    return true;
  }

  bool parseInRanges(const std::vector<Foundation::IQvUserDataSource::ReadRange>& ranges, unsigned threads) {
    ImportStatusData& data = *this->importData_;
    const size_t count = ranges.size();
    std::vector<std::unique_ptr<TempPointWriter<P>>> writers(count);
    for (size_t k = 0; k < count; ++k) {
      writers[k] = std::make_unique<TempPointWriter<P>>(data.getTempFolder(), L"points-r" + std::to_wstring(k),
                                                        temp_points::kChunkPoints / 2);
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<unsigned> running{0};
    const unsigned workers = unsigned(std::min<size_t>(threads, count));
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) {
      running.fetch_add(1);
      pool.emplace_back([&] {
        for (size_t k; !failed.load() && (k = next.fetch_add(1)) < count;) {
          std::unique_ptr<Foundation::IQvUserDataSource> src = source_->openRange(ranges[k]);
          if (!src || !readAll(*src, *writers[k], false)) failed.store(true);
          writers[k]->release();
          if (src) src->close();
        }
        running.fetch_sub(1);
      });
    }
    // This thread reports progress and notices a cancel while the workers read.
    while (running.load() != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (this->pointCount_ != 0) this->setProgress(100.0 * double(read_.load()) / double(this->pointCount_));
    }
    for (auto& t : pool) t.join();
    if (failed.load() || this->isCancelled()) return false;
    data.tempFiles.clear();
    uint64_t kept = 0;
    for (const auto& w : writers) {
      data.tempFiles.insert(data.tempFiles.end(), w->files().begin(), w->files().end());
      kept += w->written();
    }
    data.tempKind = tempPointKindOf<P>();
    data.pointsKept = kept;
    return true;
  }

  Foundation::IQvUserDataSource* source_;
  std::wstring path_;
  int flags_;
  unsigned threads_ = 0;
  std::atomic<uint64_t> read_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> skipped_{0};
  std::mutex capabilitiesMutex_;
  uint8_t capabilities_ = 0;
};

}  // namespace Korveth::Nexmora::ImportExport
