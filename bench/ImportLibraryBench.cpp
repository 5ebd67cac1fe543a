// Speed and memory of the import library's converter: one entry converted
// end to end (reader -> temporary point files -> indexer -> .qvs), for
// - a LAS 1.2 file of point format 3 with 20 M points, made here;
// - the dense LAZ file bench/dense-f3.laz of the test data (format 3, 4 M points);
// - a .pts text file of 20 M lines "x y z intensity r g b", made here;
// - E57 files of 20 M points in the two encodings of the bunny sample
//   (double coordinates; 32-bit scaled integers with colour and intensity)
//   and a gridded 40-megapixel spherical scan (4,000 x 10,000), made by our
//   test writer (tests/support/e57_writer.py).
// Anchors in the same run: reading each file alone on one core
// (laszip_read_point; the text reader; the E57 record reader, pages
// checked), the CRC-32C of the E57 file's bytes alone, QvSExporter alone on
// the same points held in memory, and the raster-cache write alone of the
// gridded scan's own range image.
//
// Goals (checked on 8 or more cores; exit 1 when one is missed):
// - LAS -> .qvs at least 10 M points/s;
// - text -> .qvs at least 3 M points/s, and the text reader at least 5 M
//   lines/s on one core;
// - LAZ -> .qvs at least 0.6 x min(cores, 8) x one core's decode rate;
// - E57 read alone at least 20 M points/s on one core for both encodings,
//   the page checksums at most 10 % of that read;
// - E57 -> .qvs at least 8 M points/s; the gridded scan -> .qvs + raster
//   cache within 1.5 x the raster-cache write alone;
// - peak resident memory of the LAS import at most 1.2 GiB, at 20 M points
//   and (with --large) at 60 M points, growing at most 15 % between them;
// - a cancel returns within 1 s, during reading and during indexing, and
//   leaves no scan file and no working folder.
//
// Each figure is the best of the rounds (3 by default). The imports whose
// memory is measured run in a child process of their own, so that its peak
// is theirs alone.
//
// Usage: ImportLibraryBench [--large] [--rounds N] [--no-e57]
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchVerdict.h"
#include "importlibrary/E57PointCloudProcessor.h"
#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/LidarDataSourceProcessor.h"
#include "importlibrary/PointCloudConverter.h"
#include "importlibrary/TextDataSource.h"
#include "platform/e57/E57Reader.h"
#include "platform/export/QvSExporter.h"
#include "platform/laszip/LaszipApi.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"
#include "support/TestDataDir.h"
#include "tools/SyntheticScanFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using qvtools::Synthetic;
using qvtools::writeLas;
using qvtools::writePts;
using namespace Korveth::Nexmora::ImportExport;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- Anchors ----------------------------------------------------------------

// Points per second of laszip_read_point over the whole file, one core.
double laszipReadRate(const fs::path& path, uint64_t& points) {
  laszip_POINTER reader = nullptr;
  if (laszip_create(&reader) != 0) return 0;
  laszip_BOOL compressed = 0;
  if (laszip_open_reader(reader, path.string().c_str(), &compressed) != 0) {
    laszip_destroy(reader);
    return 0;
  }
  laszip_header_struct* header = nullptr;
  laszip_get_header_pointer(reader, &header);
  const auto count = laszip_I64(header->number_of_point_records != 0 ? header->number_of_point_records
                                                                     : header->extended_number_of_point_records);
  laszip_point_struct* point = nullptr;
  laszip_get_point_pointer(reader, &point);
  const auto start = Clock::now();
  int64_t sum = 0;
  for (laszip_I64 i = 0; i < count; ++i) {
    if (laszip_read_point(reader) != 0) break;
    sum += point->X;
  }
  const double seconds = secondsSince(start);
  laszip_close_reader(reader);
  laszip_destroy(reader);
  points = uint64_t(count) + uint64_t(sum & 0);
  return double(count) / seconds;
}

// Lines per second of the text reader alone, one core.
double textReadRate(const fs::path& path, const ScanTextSettings& settings, uint64_t& points) {
  TextDataSource source(path.wstring(), settings);
  if (!source.open()) return 0;
  const auto start = Clock::now();
  uint64_t n = 0;
  double sum = 0, x, y, z;
  while (source.readNextPoint()) {
    source.getPosition(x, y, z);
    sum += x;
    ++n;
  }
  const double seconds = secondsSince(start);
  source.close();
  points = n + uint64_t(sum * 0);
  return double(n) / seconds;
}

// Points per second of QvSExporter alone on `count` generated points in memory.
double exporterRate(const fs::path& folder, uint64_t count) {
  std::vector<ExtendedOctreeImportPoint> points(count);
  for (uint64_t i = 0; i < count; ++i) {
    ExtendedOctreeImportPoint& p = points[i];
    Synthetic::point(i, p.x, p.y, p.z);
    p.intensity = Synthetic::intensity(i);
    for (int c = 0; c < 3; ++c) p.rgba[c] = Synthetic::colour(i, c);
    p.classification = uint8_t(2 + i % 3);
    p.timestamp = double(i) * 1e-5;
  }
  const fs::path target = folder / "exporter-anchor.qvs";
  const auto start = Clock::now();
  {
    QvSExporter<ExtendedOctreeImportPoint> writer(target.wstring());
    writer.setHasRGB(true);
    writer.setHasIntensity(true);
    writer.setHasClassification(true);
    writer.setHasTimestamps(true);
    writer.writePoints(points.data(), points.size());
    if (!writer.writeOutQVS()) return 0;
  }
  const double seconds = secondsSince(start);
  fs::remove(target);
  return double(count) / seconds;
}

// ---- E57 ------------------------------------------------------------------------

// Writes a fixture of our E57 test writer.
bool writeE57(const fs::path& out, const std::string& fixture, const std::string& options) {
  const std::string command = "/usr/bin/python3 '" + std::string(QV_SOURCE_DIR) + "/tests/support/e57_writer.py' " +
                              fixture + " '" + out.string() + "' " + options + " >/dev/null";
  return std::system(command.c_str()) == 0;
}

// Records per second of the E57 record reader over the file's first scan,
// pages checked, one core.
double e57ReadRate(const fs::path& path, uint64_t& records) {
  E57::E57Status status = E57::E57Status::Ok;
  const auto start = Clock::now();
  const auto reader = E57::E57Reader::open(path.wstring(), status);
  if (!reader || reader->getScans().empty()) return 0;
  const uint64_t count = reader->getScans()[0].recordCount;
  auto records0 = reader->openRecords(0, 0, count, status);
  if (!records0) return 0;
  E57::E57PointBatch batch;
  uint64_t n = 0;
  double sum = 0;
  for (size_t k; (k = records0->read(batch, 1 << 16)) != 0;) {
    n += k;
    if (!batch.cartesianX.empty()) sum += batch.cartesianX[0];
  }
  const double seconds = secondsSince(start);
  records = n + uint64_t(sum * 0);
  return records0->status() == E57::E57Status::Ok ? double(n) / seconds : 0;
}

// Seconds of the page checks alone over the whole file, made as the reader
// makes them: each block of 512 KiB checked right after it was read into the
// reader's buffer (the copy into the buffer is not timed).
double crcSeconds(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kBlockPages = 512;
  std::vector<char> block(kBlockPages * 1024);
  std::vector<uint8_t> good(kBlockPages);
  const uint64_t pages = bytes.size() / 1024;
  uint64_t passed = 0;
  double seconds = 0;
  for (uint64_t first = 0; first < pages; first += kBlockPages) {
    const uint64_t n = std::min<uint64_t>(kBlockPages, pages - first);
    std::memcpy(block.data(), bytes.data() + first * 1024, n * 1024);
    const auto start = Clock::now();
    passed += E57::checkPages(block.data(), n, 1024, good.data());
    seconds += secondsSince(start);
  }
  return passed == pages ? seconds : 1e300;
}

// Seconds of writeStructuredScanCache alone for the range image that the
// converter wrote beside `scan` (read back from its cache), written beside a
// copy of the scan.
double cacheWriteSeconds(const fs::path& scan, const fs::path& folder) {
  Data::StructuredScanRaster raster;
  Data::readStructuredScanCache(raster, scan.wstring());
  if (raster.loadCode != Foundation::QV_SUCCESS) return 0;
  const fs::path copy = folder / "cache-anchor.qvs";
  fs::copy_file(scan, copy, fs::copy_options::overwrite_existing);
  const auto start = Clock::now();
  const bool ok = Data::writeStructuredScanCache(raster, copy.wstring()) == Foundation::QV_SUCCESS;
  const double seconds = secondsSince(start);
  for (const char* ext : {".qvs", ".qvc", ".thumbnail", ".llt", ".diff"})
    fs::remove(fs::path(copy).replace_extension(ext));
  return ok ? seconds : 0;
}

// ---- The converter ------------------------------------------------------------

struct Conversion {
  double seconds = 0;
  double readSeconds = 0;
  double indexSeconds = 0;
  uint64_t points = 0;
  Foundation::QvCode status = Foundation::QV_FAILURE;
};

ScanImportData entryFor(const fs::path& source, const std::wstring& name) {
  ScanImportData e;
  e.scanName = name;
  e.sourcePath = source.wstring();
  e.settings.text.headerLines = 1;
  e.settings.text.columnKinds = {TEXT_COLUMN_X, TEXT_COLUMN_Y, TEXT_COLUMN_Z, TEXT_COLUMN_INTENSITY,
                                 TEXT_COLUMN_R, TEXT_COLUMN_G, TEXT_COLUMN_B};
  return e;
}

Conversion convert(const fs::path& source, const fs::path& out, const fs::path& tmp, const std::wstring& name,
                   bool keep = false) {
  ImportStatusManager statuses;
  PointCloudConverter converter(statuses);
  converter.setOutputDirectory(out.wstring());
  converter.setTempDirectory(tmp.wstring());
  converter.addUnconvertedScan(entryFor(source, name));
  const auto start = Clock::now();
  converter.start();
  Conversion c;
  c.seconds = secondsSince(start);
  c.status = statuses.getImportStatus(name);
  if (auto data = statuses.getImportData(name)) {
    c.points = data->pointsKept;
    c.readSeconds = data->readSeconds;
    c.indexSeconds = data->indexSeconds;
  }
  if (!keep) fs::remove(out / (name + L".qvs"));
  return c;
}

// Peak resident memory (bytes) of a child process that converts `source`.
long childPeakRss(const fs::path& source, const fs::path& out, const fs::path& tmp, Conversion& result) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    const Conversion c = convert(source, out, tmp, L"rss");
    (void)!write(pipeFds[1], &c, sizeof c);
    _exit(0);
  }
  close(pipeFds[1]);
  (void)!read(pipeFds[0], &result, sizeof result);
  close(pipeFds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss * 1024L;
}

struct CancelFigure {
  double latency = -1;
  bool clean = false;
  bool hit = false;  // the cancel came while the stage it aimed at ran
};

// Cancels a conversion of `source` once it has reached `stage` (1 reading,
// 2 indexing): the time from cancel to the converter's return, and whether
// it left neither a scan file nor a working folder.
CancelFigure cancelLatency(const fs::path& source, const fs::path& out, const fs::path& tmp, int stage) {
  ImportStatusManager statuses;
  PointCloudConverter converter(statuses);
  converter.setOutputDirectory(out.wstring());
  converter.setTempDirectory(tmp.wstring());
  converter.addUnconvertedScan(entryFor(source, L"cancelled"));
  std::atomic<bool> done{false};
  Clock::time_point finished;
  std::thread worker([&] {
    converter.start();
    finished = Clock::now();
    done = true;
  });
  const double threshold = stage == 1 ? 10.0 : 55.0;
  while (!done && converter.getProgress() < threshold) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  CancelFigure f;
  f.hit = !done;
  const auto cancelled = Clock::now();
  converter.cancel();
  worker.join();
  f.latency = std::chrono::duration<double>(finished - cancelled).count();
  f.clean = (!f.hit || !fs::exists(out / "cancelled.qvs")) && fs::is_empty(tmp);
  fs::remove(out / "cancelled.qvs");
  return f;
}

bool check(bool ok, const char* what) {
  std::printf("  %-64s %s\n", what, ok ? "met" : "MISSED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool large = false;
  bool withE57 = true;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) large = true;
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--no-e57") == 0) withE57 = false;
  }
  registerLasReaders(getFormatFactory());
  const unsigned cores = qvbench::allowedCores();
  std::string pattern = (fs::temp_directory_path() / "qvimportbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path work = pattern, out = work / "out", tmp = work / "tmp";
  fs::create_directories(out);
  fs::create_directories(tmp);
  const uint64_t kPoints = 20'000'000;
  const fs::path las = work / "bench-f3.las", pts = work / "bench.pts";
  const fs::path laz = qvtest::testDataDir() / "bench" / "dense-f3.laz";
  std::printf("Making %llu-point LAS and text files in %s ...\n", (unsigned long long)kPoints, work.c_str());
  if (!writeLas(las, kPoints) || !writePts(pts, kPoints)) return 2;
  if (!fs::exists(laz)) {
    std::fprintf(stderr, "missing %s\n", laz.c_str());
    return 2;
  }

  double lasRead = 0, lazDecode = 0, textRead = 0, exporter = 0;
  double lasRate = 0, lazRate = 0, textRate = 0;
  uint64_t lasPoints = 0, lazPoints = 0, textPoints = 0;
  bool allSucceeded = true;
  for (int r = 0; r < rounds; ++r) {
    lasRead = std::max(lasRead, laszipReadRate(las, lasPoints));
    lazDecode = std::max(lazDecode, laszipReadRate(laz, lazPoints));
    textRead = std::max(textRead, textReadRate(pts, entryFor(pts, L"t").settings.text, textPoints));
    exporter = std::max(exporter, exporterRate(out, kPoints));
    const Conversion a = convert(las, out, tmp, L"las");
    const Conversion b = convert(laz, out, tmp, L"laz");
    const Conversion c = convert(pts, out, tmp, L"pts");
    allSucceeded = allSucceeded && a.status == 100 && b.status == 100 && c.status == 100 && a.points == kPoints &&
                   b.points == lazPoints && c.points == kPoints;
    lasRate = std::max(lasRate, double(a.points) / a.seconds);
    lazRate = std::max(lazRate, double(b.points) / b.seconds);
    textRate = std::max(textRate, double(c.points) / c.seconds);
    std::printf(
        "round %d (reading + indexing): LAS %.2f s (%.2f + %.2f), LAZ %.2f s (%.2f + %.2f), text %.2f s (%.2f + %.2f)\n",
        r + 1, a.seconds, a.readSeconds, a.indexSeconds, b.seconds, b.readSeconds, b.indexSeconds, c.seconds,
        c.readSeconds, c.indexSeconds);
  }

  Conversion rss20{};
  const long peak20 = childPeakRss(las, out, tmp, rss20);
  long peak60 = -1;
  if (large) {
    const fs::path las60 = work / "bench-60m.las";
    if (!writeLas(las60, 3 * kPoints)) return 2;
    Conversion rss60{};
    peak60 = childPeakRss(las60, out, tmp, rss60);
    fs::remove(las60);
    allSucceeded = allSucceeded && rss60.status == 100 && rss60.points == 3 * kPoints;
  }
  const CancelFigure cancelReading = cancelLatency(las, out, tmp, 1);
  const CancelFigure cancelIndexing = cancelLatency(las, out, tmp, 2);

  // E57: reading alone, the checksums alone, and the converter.
  struct E57Figures {
    double readDouble = 0, readScaled = 0, crcDouble = 1e300, crcScaled = 1e300;
    double rate = 0, gridSeconds = 1e300, cacheSeconds = 1e300;
    uint64_t gridPoints = 0;
    bool ok = true;
  } e57;
  if (withE57) {
    registerE57Readers(getFormatFactory());
    const fs::path e57d = work / "bench-double.e57", e57i = work / "bench-int32.e57", grid = work / "bench-grid.e57";
    std::printf("Making E57 files (20 M points twice, a 40-megapixel grid) ...\n");
    const std::string n = "--points " + std::to_string(kPoints);
    if (!writeE57(e57d, "cartesian-double", n) || !writeE57(e57i, "cartesian-int32-color-intensity", n) ||
        !writeE57(grid, "gridded-spherical", "--rows 4000 --columns 10000"))
      return 2;
    for (int r = 0; r < rounds; ++r) {
      uint64_t records = 0;
      e57.readDouble = std::max(e57.readDouble, e57ReadRate(e57d, records));
      e57.ok = e57.ok && records == kPoints;
      e57.readScaled = std::max(e57.readScaled, e57ReadRate(e57i, records));
      e57.ok = e57.ok && records == kPoints;
      e57.crcDouble = std::min(e57.crcDouble, crcSeconds(e57d));
      e57.crcScaled = std::min(e57.crcScaled, crcSeconds(e57i));
      const Conversion d = convert(e57d, out, tmp, L"e57");
      e57.ok = e57.ok && d.status == 100 && d.points == kPoints;
      e57.rate = std::max(e57.rate, double(d.points) / d.seconds);
      const Conversion g = convert(grid, out, tmp, L"grid", true);
      e57.ok = e57.ok && g.status == 100;
      e57.gridPoints = g.points;
      e57.gridSeconds = std::min(e57.gridSeconds, g.seconds);
      const double cache = cacheWriteSeconds(out / "grid.qvs", work);
      e57.ok = e57.ok && cache > 0;
      e57.cacheSeconds = std::min(e57.cacheSeconds, cache > 0 ? cache : 1e300);
      for (const char* ext : {".qvs", ".qvc", ".thumbnail", ".llt", ".diff"})
        fs::remove(fs::path(out / "grid.qvs").replace_extension(ext));
      std::printf(
          "round %d: E57 double read %.2f s, -> .qvs %.2f s (%.2f + %.2f); grid -> .qvs + cache %.2f s (%.2f + %.2f), "
          "cache alone %.2f s\n",
          r + 1, double(kPoints) / std::max(1.0, e57.readDouble), d.seconds, d.readSeconds, d.indexSeconds, g.seconds,
          g.readSeconds, g.indexSeconds, cache);
    }
    fs::remove(e57d);
    fs::remove(e57i);
    fs::remove(grid);
  }

  const double M = 1e6;
  std::printf("\nCores usable: %u\n", cores);
  std::printf("Anchors (one core unless said):\n");
  std::printf("  laszip_read_point, LAS format 3      %8.2f M points/s\n", lasRead / M);
  std::printf("  laszip_read_point, dense LAZ        %8.2f M points/s (%llu points)\n", lazDecode / M,
              (unsigned long long)lazPoints);
  std::printf("  text reader alone                   %8.2f M lines/s\n", textRead / M);
  std::printf("  QvSExporter alone, points in memory %8.2f M points/s (all cores)\n", exporter / M);
  std::printf("Converter, one entry end to end (all cores):\n");
  std::printf("  LAS  -> .qvs                        %8.2f M points/s\n", lasRate / M);
  std::printf("  LAZ  -> .qvs                        %8.2f M points/s\n", lazRate / M);
  std::printf("  text -> .qvs                        %8.2f M points/s\n", textRate / M);
  if (withE57) {
    const double readD = double(kPoints) / e57.readDouble, readS = double(kPoints) / e57.readScaled;
    std::printf("E57 (20 M points; the grid %llu points):\n", (unsigned long long)e57.gridPoints);
    std::printf("  record reader, double xyz (one core)  %8.2f M points/s, checksums %.1f %% of it\n",
                e57.readDouble / M, 100.0 * e57.crcDouble / readD);
    std::printf("  record reader, int32 + colour + int.  %8.2f M points/s, checksums %.1f %% of it\n",
                e57.readScaled / M, 100.0 * e57.crcScaled / readS);
    std::printf("  E57 -> .qvs (all cores)               %8.2f M points/s\n", e57.rate / M);
    std::printf("  grid -> .qvs + cache                  %8.2f s, cache write alone %.2f s (%.2f x)\n", e57.gridSeconds,
                e57.cacheSeconds, e57.gridSeconds / e57.cacheSeconds);
  }
  std::printf("Peak resident memory of the LAS import: 20 M points %.0f MiB", double(peak20) / (1 << 20));
  if (peak60 >= 0) std::printf(", 60 M points %.0f MiB", double(peak60) / (1 << 20));
  std::printf("\nCancel latency: while reading %.3f s%s, while indexing %.3f s%s\n", cancelReading.latency,
              cancelReading.hit ? "" : " (finished first)", cancelIndexing.latency,
              cancelIndexing.hit ? "" : " (finished first)");

  std::printf("\nGoals:\n");
  bool ok = check(allSucceeded, "every conversion succeeded with every point");
  ok &= check(cancelReading.clean && cancelIndexing.clean, "a cancel leaves no scan file and no working folder");
  ok &= check(cancelReading.latency <= 1.0 && cancelIndexing.latency <= 1.0, "a cancel returns within 1 s");
  ok &= check(peak20 > 0 && peak20 <= (1200L << 20), "peak memory of the 20 M-point LAS import <= 1.2 GiB");
  if (large) {
    ok &= check(peak60 > 0 && peak60 <= (1200L << 20), "peak memory of the 60 M-point LAS import <= 1.2 GiB");
    ok &= check(double(peak60) <= 1.15 * double(peak20), "peak memory grows <= 15 % from 20 M to 60 M points");
  }
  ok &= check(textRead >= 5 * M, "text reader >= 5 M lines/s on one core");
  if (withE57) {
    ok &= check(e57.ok, "every E57 read and conversion succeeded with every point");
    ok &= check(e57.readDouble >= 20 * M && e57.readScaled >= 20 * M,
                "E57 read >= 20 M points/s on one core, both encodings");
    ok &= check(e57.crcDouble * e57.readDouble <= 0.1 * double(kPoints) &&
                    e57.crcScaled * e57.readScaled <= 0.1 * double(kPoints),
                "E57 checksums <= 10 % of the read");
    ok &= check(e57.gridSeconds <= 1.5 * e57.cacheSeconds, "grid -> .qvs + cache <= 1.5 x the cache write alone");
  }
  if (cores >= 8) {
    ok &= check(lasRate >= 10 * M, "LAS -> .qvs >= 10 M points/s");
    ok &= check(textRate >= 3 * M, "text -> .qvs >= 3 M points/s");
    const double lazGoal = 0.6 * std::min(cores, 8u) * lazDecode;
    char what[96];
    std::snprintf(what, sizeof what, "LAZ -> .qvs >= 0.6 x min(cores, 8) x decode = %.2f M points/s", lazGoal / M);
    ok &= check(lazRate >= lazGoal, what);
    if (withE57) ok &= check(e57.rate >= 8 * M, "E57 -> .qvs >= 8 M points/s");
  } else {
    std::printf("  (fewer than 8 cores: the rate goals are not checked)\n");
  }
  qvbench::printLoadAverage();
  fs::remove_all(work);
  return ok ? 0 : 1;
}
