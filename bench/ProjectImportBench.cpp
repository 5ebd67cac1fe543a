// Speed of the project importer end to end: QvProjectImporter's
// importFilesSynchronously (preparation, conversion, previews, save) against
// the import library's converter alone on the same files, in the same run.
//
// Inputs, made in the set-up (N = 5 M points by default):
// - "Site.las": a LAS 1.2 file of point format 3 with N points;
// - "Dense.laz": the test data's bench/dense-f3.laz (4 M points in chunks of
//   50,000) made N points long by repeating its whole chunks (the first ones
//   again after the last), with a chunk table written anew; N is rounded up
//   to whole chunks;
// - "Station.e57": a gridded spherical scan of 2,000 rows and N / 2,000
//   columns (some cells invalid), written by the test writer
//   (tests/support/e57_writer.py);
// - "Quay.pts": a text file of N lines "x y z intensity r g b".
//
// Sections (every one runs by default; --only picks one):
// - four: the four files imported into a new project in one call, against
//   one PointCloudConverter converting the same four files (the anchor: no
//   preparation, previews or save). After one untimed run of each, both run
//   in every round, their order alternating round by round. Goal: the median
//   of the per-round ratios (import / converter) at most 1.15. The phases of
//   each import are printed with their shares of its time (from the
//   importer's phase stamps, import/ImportPhaseClock.h).
// - las: "Site.las" alone imported into a new project, against the converter
//   alone on it, interleaved. Goal (8 or more allowed cores): the import at
//   least 10 M points/s end to end (best round). With fewer cores the figure
//   is printed with the count of allowed cores, and not checked.
// - existing: a project of S scans (100 by default: three in four small LAS
//   files, one in four small gridded E57 files) made in the set-up; a scan of
//   M points (1 M by default) imported into a fresh copy of it, against the
//   same scan imported into a new project, interleaved. Goal: the median of
//   the per-round differences at most 0.5 s (the take-over of an existing
//   project reads headers, not points).
//
// Everything is written under a folder of its own in the system temporary
// folder (the importer's temporary folders too) and removed at the end. The
// load average is printed beside every figure: the machine may be shared.
// Exit 1 when a goal is missed, 2 when the bench cannot run.
//
// Usage: ProjectImportBench [--points N] [--rounds R] [--existing-scans S] [--new-scan-points M]
//                           [--only four|las|existing]
// The environment variable QV_PROJECT_IMPORT_BENCH_POINTS sets N as well
// (the flag wins).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchVerdict.h"
#include "import/ImportPhaseClock.h"
#include "importlibrary/E57PointCloudProcessor.h"
#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/LidarDataSourceProcessor.h"
#include "importlibrary/PointCloudConverter.h"
#include "platform/laszip/LazTestSupport.h"
#include "QvProject.h"
#include "QvProjectImporter.h"
#include "QvScan.h"
#include "support/TestDataDir.h"
#include "tools/SyntheticScanFiles.h"

namespace {

namespace fs = std::filesystem;
namespace ie = Korveth::Nexmora::ImportExport;
using namespace Korveth::Nexmora;
using Data::QvImportFilesSettings;
using Data::QvProjectImporter;
using Data::QvScanImportStatus;
using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvString;
using Clock = std::chrono::steady_clock;

constexpr double M = 1e6;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double loadAverage() {
  double load[1] = {-1.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

bool check(bool ok, const char* what) {
  std::printf("  %-84s %-6s\n", what, ok ? "met" : "MISSED");
  std::printf("    ");
  qvbench::printLoadAverage();
  return ok;
}

using qvbench::median;

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// ---- inputs ---------------------------------------------------------------------

// A LAZ file of the chunks of `sample` repeated (whole chunks, the first
// ones again after the last) until it holds at least `points` points, with
// a chunk table of its own. The point count it holds, 0 on failure.
uint64_t writeRepeatedLaz(const fs::path& sample, const fs::path& out, uint64_t points) {
  using namespace Korveth::Nexmora::Laszip;
  const laztest::Bytes b = qvtest::readFileBytes(sample);
  if (b.size() < 375 || b[24] != 1 || b[25] > 3) return 0;  // a LAS 1.0 to 1.3 header
  const laztest::LazLayout l = laztest::lazLayout(b);
  if (l.laszipVlrData == 0 || l.table <= l.pointData || l.table + 8 > b.size()) return 0;
  const uint32_t chunkSize = laztest::getAt<uint32_t>(b, l.laszipVlrData + 12);
  const uint64_t count = laztest::getAt<uint32_t>(b, 107);
  const uint32_t tableChunks = laztest::getAt<uint32_t>(b, size_t(l.table) + 4);
  if (chunkSize == 0 || chunkSize == UINT32_MAX || count < chunkSize) return 0;

  // The byte counts of the sample's chunks, decoded from its chunk table.
  ByteStream in;
  in.attachMemory(b.data() + l.table + 8, size_t(b.size() - l.table - 8));
  ArithmeticDecoder dec;
  dec.init(&in);
  IntegerDecoder ic(32, 2);
  std::vector<uint64_t> starts{uint64_t(l.pointData) + 8};
  uint32_t last = 0;
  for (uint32_t i = 0; i < tableChunks; ++i) {
    last = uint32_t(ic.decode(dec, int32_t(last), 1));
    starts.push_back(starts.back() + last);
  }
  if (starts.back() != l.table) return 0;
  const uint64_t fullChunks = std::min<uint64_t>(tableChunks, count / chunkSize);
  const uint64_t chunks = (points + chunkSize - 1) / chunkSize;

  laztest::Bytes file(b.begin(), b.begin() + l.pointData + 8);
  std::vector<uint32_t> sizes;
  for (uint64_t k = 0; k < chunks; ++k) {
    const uint64_t c = k % fullChunks;
    file.insert(file.end(), b.begin() + std::ptrdiff_t(starts[c]), b.begin() + std::ptrdiff_t(starts[c + 1]));
    sizes.push_back(uint32_t(starts[c + 1] - starts[c]));
  }
  const uint64_t total = chunks * chunkSize;
  const uint64_t tableAt = file.size();
  const laztest::Bytes table = laztest::encodeChunkTable(sizes, {});
  file.insert(file.end(), table.begin(), table.end());
  laztest::putAt<int64_t>(file, l.pointData, int64_t(tableAt));
  laztest::putAt<uint32_t>(file, 107, uint32_t(total));
  // The counts by return grow with the points; the rounding goes to the first.
  uint64_t byReturn = 0;
  for (int r = 1; r < 5; ++r) {
    const uint64_t v = uint64_t(laztest::getAt<uint32_t>(b, size_t(111 + 4 * r))) * total / count;
    laztest::putAt<uint32_t>(file, size_t(111 + 4 * r), uint32_t(v));
    byReturn += v;
  }
  laztest::putAt<uint32_t>(file, 111, uint32_t(total - std::min(total, byReturn)));
  qvtest::writeFile(out, file);
  return fs::file_size(out) == file.size() ? total : 0;
}

// Runs a few lines of Python with the test E57 writer importable as `w`.
bool runE57Writer(const std::string& lines) {
  const std::string script = "import sys; sys.path.insert(0, '" + std::string(QV_SOURCE_DIR) +
                             "/tests/support'); import e57_writer as w\n" + lines;
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" >/dev/null";
  return std::system(command.c_str()) == 0;
}

bool writeGriddedE57(const fs::path& out, uint32_t rows, uint32_t columns, int seed) {
  return runE57Writer("w.build_fixture('gridded-spherical', '" + out.string() + "', None, " + std::to_string(seed) +
                      ", " + std::to_string(rows) + ", " + std::to_string(columns) + ")");
}

// ---- one import, one conversion -------------------------------------------------

QvBuffer<QvString> pathList(const std::vector<fs::path>& files) {
  QvBuffer<QvString> list;
  for (const fs::path& f : files) list.append(QvString(f.wstring()));
  return list;
}

struct ImportRun {
  double seconds = -1;  // negative: failed
  ie::ImportPhaseTimes phases;
  QvCode code = Foundation::QV_FAILURE;
  size_t scans = 0;  // statuses with 100
};

// importFilesSynchronously of `files` into `project` (".qvp" path).
ImportRun importInto(const fs::path& project, const std::vector<fs::path>& files) {
  ImportRun run;
  QvBuffer<QvScanImportStatus> statuses;
  const QvBuffer<QvString> list = pathList(files);
  const auto start = Clock::now();
  {
    QvProjectImporter importer(QvString(project.wstring()));
    run.code = importer.importFilesSynchronously(list, QvImportFilesSettings(), statuses, nullptr);
  }
  const double seconds = secondsSince(start);
  run.phases = ie::ImportPhaseClock::last();
  for (const QvScanImportStatus& s : statuses)
    if (s.result == Foundation::QV_SUCCESS) ++run.scans;
  if (run.code == Foundation::QV_SUCCESS && run.scans == files.size() && fs::exists(project)) run.seconds = seconds;
  return run;
}

// The points of each scan of a saved project, by scan name; empty when it
// does not open.
std::map<std::wstring, uint64_t> projectScanPoints(const fs::path& project) {
  std::map<std::wstring, uint64_t> points;
  QvCode code = Foundation::QV_FAILURE;
  auto loaded = Data::QvProject::loadFromFile(QvString(project.wstring()), 0, 0, code);
  if (!loaded || code != Foundation::QV_SUCCESS) return points;
  for (int i = 0; i < loaded->getNumberOfScans(); ++i)
    if (auto scan = loaded->getScanAt(i)) points[scan->getName().str()] = scan->getNumberOfPoints();
  return points;
}

ie::ScanImportData entryFor(const fs::path& source) {
  ie::ScanImportData e;
  e.scanName = source.stem().wstring();
  e.sourcePath = source.wstring();
  e.settings.text.headerLines = 1;
  e.settings.text.columnKinds = {ie::TEXT_COLUMN_X, ie::TEXT_COLUMN_Y, ie::TEXT_COLUMN_Z, ie::TEXT_COLUMN_INTENSITY,
                                 ie::TEXT_COLUMN_R, ie::TEXT_COLUMN_G, ie::TEXT_COLUMN_B};
  return e;
}

struct ConversionRun {
  double seconds = -1;                       // negative: a scan failed
  double readSeconds = 0, indexSeconds = 0;  // the converter's own split, summed over the scans
  std::map<std::wstring, uint64_t> points;
};

// The import library's converter alone: `files` as the entries of one
// converter, written into `out` (emptied afterwards).
ConversionRun convertAlone(const std::vector<fs::path>& files, const fs::path& out, const fs::path& tmp) {
  fs::create_directories(out);
  fs::create_directories(tmp);
  ConversionRun run;
  ie::ImportStatusManager statuses;
  bool ok = true;
  const auto start = Clock::now();
  {
    ie::PointCloudConverter converter(statuses);
    converter.setOutputDirectory(out.wstring());
    converter.setTempDirectory(tmp.wstring());
    for (const fs::path& f : files) converter.addUnconvertedScan(entryFor(f));
    converter.start();
  }
  const double seconds = secondsSince(start);
  for (const fs::path& f : files) {
    const std::wstring name = f.stem().wstring();
    ok = ok && statuses.getImportStatus(name) == Foundation::QV_SUCCESS;
    if (auto data = statuses.getImportData(name)) {
      run.points[name] = data->pointsKept;
      run.readSeconds += data->readSeconds;
      run.indexSeconds += data->indexSeconds;
    }
  }
  if (ok) run.seconds = seconds;
  removeQuietly(out);
  removeQuietly(tmp);
  return run;
}

// "preparation 0.12 s (2.1 %), ..." for one import.
void printPhases(const char* indent, const ImportRun& run) {
  const ie::ImportPhaseTimes& p = run.phases;
  const double total = run.seconds > 0 ? run.seconds : p.total;
  const auto pct = [&](double s) { return total > 0 ? 100.0 * s / total : 0.0; };
  const double saveAndRest = std::max(0.0, total - p.preparation - p.conversion - p.afterConversion);
  std::printf("%spreparation %.2f s (%.1f %%; %.2f s on the caller's thread), conversion %.2f s (%.1f %%), after the "
              "converter's end %.2f s (%.1f %%), save %.2f s (%.1f %%), save and completion %.2f s (%.1f %%)\n",
              indent, p.preparation, pct(p.preparation), p.hostPreparation, p.conversion, pct(p.conversion),
              p.afterConversion, pct(p.afterConversion), p.save, pct(p.save), saveAndRest, pct(saveAndRest));
  std::printf("%spreviews %.2f s in all (%.1f %%), %.2f s of them after the converter's end\n", indent, p.previews,
              pct(p.previews), p.previewsAfterConversion);
}

// The median share of each phase over the rounds, in one line.
void printShares(const std::vector<ImportRun>& runs) {
  std::vector<double> preparation, conversion, after, save, previews;
  for (const ImportRun& run : runs) {
    const ie::ImportPhaseTimes& p = run.phases;
    const double total = run.seconds;
    preparation.push_back(100.0 * p.preparation / total);
    conversion.push_back(100.0 * p.conversion / total);
    after.push_back(100.0 * p.afterConversion / total);
    save.push_back(100.0 * std::max(0.0, total - p.preparation - p.conversion - p.afterConversion) / total);
    previews.push_back(100.0 * p.previews / total);
  }
  std::printf("  median shares of the import: preparation %.1f %%, conversion %.1f %% (previews of the earlier scans "
              "run beside it), previews of the last scan and the converter's stop %.1f %%, save and completion "
              "%.1f %%; previews in all %.1f %% (load %.2f)\n",
              median(preparation), median(conversion), median(after), median(save), median(previews), loadAverage());
}

// ---- sections -------------------------------------------------------------------

struct Inputs {
  fs::path las, laz, e57, pts;
  uint64_t lasPoints = 0, lazPoints = 0;
};

bool fourSection(const Inputs& in, const fs::path& work, int rounds) {
  const std::vector<fs::path> files{in.las, in.laz, in.e57, in.pts};
  std::printf("\nfour: LAS, LAZ, E57 and text into a new project, against the converter alone on the same files\n");
  const fs::path out = work / "anchor-out", tmp = work / "anchor-tmp";
  const auto projectOf = [&](int r) { return work / ("four-" + std::to_string(r)) / "Four.qvp"; };
  {
    const ImportRun warm = importInto(projectOf(0), files);
    const ConversionRun anchor = convertAlone(files, out, tmp);
    std::printf("  warm-up (not counted): import %.2f s (code %d), converter alone %.2f s\n", warm.seconds,
                int(warm.code), anchor.seconds);
    if (warm.seconds < 0 || anchor.seconds < 0) {
      removeQuietly(projectOf(0).parent_path());
      return check(false, "four: the warm-up import or conversion failed");
    }
    // The project holds the scans the converter makes, with their points.
    const std::map<std::wstring, uint64_t> imported = projectScanPoints(projectOf(0));
    bool same = imported.size() == files.size();
    for (const auto& [name, points] : anchor.points) {
      const auto it = imported.find(name);
      const uint64_t got = it != imported.end() ? it->second : 0;
      std::printf("  %-8ls import %9llu points, converter alone %9llu points\n", name.c_str(), (unsigned long long)got,
                  (unsigned long long)points);
      same = same && got == points;
    }
    removeQuietly(projectOf(0).parent_path());
    if (!check(same, "four: the project holds every scan with the converter's point count")) return false;
  }
  std::vector<double> importSeconds, anchorSeconds;
  std::vector<ImportRun> runs;
  for (int r = 1; r <= rounds; ++r) {
    ImportRun run;
    ConversionRun anchor;
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == (r % 2 == 1)) run = importInto(projectOf(r), files);
      else anchor = convertAlone(files, out, tmp);
    }
    removeQuietly(projectOf(r).parent_path());
    if (run.seconds < 0 || anchor.seconds < 0) {
      std::printf("  round %d: %s failed (import code %d)\n", r, run.seconds < 0 ? "the import" : "the converter",
                  int(run.code));
      return check(false, "four: every round ran");
    }
    importSeconds.push_back(run.seconds);
    anchorSeconds.push_back(anchor.seconds);
    runs.push_back(run);
    std::printf("  round %d: import %.2f s, converter alone %.2f s (reading %.2f s, indexing %.2f s), ratio %.3f "
                "(load %.2f)\n",
                r, run.seconds, anchor.seconds, anchor.readSeconds, anchor.indexSeconds, run.seconds / anchor.seconds,
                loadAverage());
    printPhases("           ", run);
  }
  printShares(runs);
  const double ratio = qvbench::medianOfRatios(importSeconds, anchorSeconds);
  const double best = *std::min_element(importSeconds.begin(), importSeconds.end()) /
                      *std::min_element(anchorSeconds.begin(), anchorSeconds.end());
  std::printf("  best rounds: import %.2f s, converter alone %.2f s (ratio %.3f)\n",
              *std::min_element(importSeconds.begin(), importSeconds.end()),
              *std::min_element(anchorSeconds.begin(), anchorSeconds.end()), best);
  char what[160];
  std::snprintf(what, sizeof what, "four: whole import <= 1.15 x the converter alone (median of per-round ratios %.3f)",
                ratio);
  return check(ratio > 0 && ratio <= 1.15, what);
}

bool lasSection(const Inputs& in, const fs::path& work, int rounds) {
  std::printf("\nlas: %llu-point LAS alone into a new project, end to end\n", (unsigned long long)in.lasPoints);
  const fs::path out = work / "anchor-out", tmp = work / "anchor-tmp";
  const auto projectOf = [&](int r) { return work / ("las-" + std::to_string(r)) / "Site.qvp"; };
  double bestImport = 1e300, bestAnchor = 1e300;
  std::vector<double> importSeconds, anchorSeconds;
  for (int r = 0; r <= rounds; ++r) {
    ImportRun run;
    ConversionRun anchor;
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == (r % 2 == 0)) run = importInto(projectOf(r), {in.las});
      else anchor = convertAlone({in.las}, out, tmp);
    }
    removeQuietly(projectOf(r).parent_path());
    if (run.seconds < 0 || anchor.seconds < 0) {
      std::printf("  round %d: %s failed (import code %d)\n", r, run.seconds < 0 ? "the import" : "the converter",
                  int(run.code));
      return check(false, "las: every round ran");
    }
    if (r == 0) {
      std::printf("  warm-up (not counted): import %.2f s, converter alone %.2f s\n", run.seconds, anchor.seconds);
      continue;
    }
    bestImport = std::min(bestImport, run.seconds);
    bestAnchor = std::min(bestAnchor, anchor.seconds);
    importSeconds.push_back(run.seconds);
    anchorSeconds.push_back(anchor.seconds);
    std::printf("  round %d: import %.2f s (%.2f M points/s), converter alone %.2f s (%.2f M points/s; reading %.2f s, "
                "indexing %.2f s) (load %.2f)\n",
                r, run.seconds, double(in.lasPoints) / run.seconds / M, anchor.seconds,
                double(in.lasPoints) / anchor.seconds / M, anchor.readSeconds, anchor.indexSeconds, loadAverage());
    printPhases("           ", run);
  }
  const double rate = double(in.lasPoints) / bestImport;
  std::printf("  best rounds: import %.2f M points/s, converter alone %.2f M points/s; median ratio %.3f\n", rate / M,
              double(in.lasPoints) / bestAnchor / M, qvbench::medianOfRatios(importSeconds, anchorSeconds));
  const unsigned cores = qvbench::allowedCores();
  char what[160];
  if (cores < 8) {
    std::printf("  las: LAS end to end %.2f M points/s on %u allowed cores (the goal of 10 M points/s is set for 8 or "
                "more: not checked)\n    ",
                rate / M, cores);
    qvbench::printLoadAverage();
    return true;
  }
  std::snprintf(what, sizeof what, "las: LAS end to end %.2f M points/s >= 10 (best round, %u allowed cores)", rate / M,
                cores);
  return check(rate >= 10 * M, what);
}

bool existingSection(const fs::path& work, int rounds, int scans, uint64_t newPoints) {
  std::printf("\nexisting: one %llu-point LAS into a project of %d scans, against the same into a new project\n",
              (unsigned long long)newPoints, scans);
  const fs::path small = work / "small";
  fs::create_directories(small);
  std::vector<fs::path> files;
  const int structured = scans / 4;
  std::string e57Lines;
  for (int k = 0; k < scans; ++k) {
    char name[32];
    if (k < structured) {
      std::snprintf(name, sizeof name, "Station%03d.e57", k);
      e57Lines += "w.build_fixture('gridded-spherical', '" + (small / name).string() + "', None, " +
                  std::to_string(k + 1) + ", 20, 50)\n";
    } else {
      std::snprintf(name, sizeof name, "Strip%03d.las", k);
      if (!qvtools::writeLas(small / name, 2000)) return check(false, "existing: the small scans were written");
    }
    files.push_back(small / name);
  }
  if (!e57Lines.empty() && !runE57Writer(e57Lines)) return check(false, "existing: the small E57 files were written");
  const fs::path newScan = work / "Pier.las";
  if (!qvtools::writeLas(newScan, newPoints)) return check(false, "existing: the new scan was written");

  const fs::path base = work / "base";
  const auto start = Clock::now();
  const ImportRun made = importInto(base / "Hundred.qvp", files);
  std::printf("  set-up: %d scans (%d structured) imported into a new project in %.2f s (code %d)\n", scans, structured,
              secondsSince(start), int(made.code));
  if (made.seconds < 0) return check(false, "existing: the project of small scans was made");
  removeQuietly(small);

  std::vector<double> into, fresh, differences;
  ImportRun lastInto, lastFresh;
  for (int r = 0; r <= rounds; ++r) {
    const fs::path copy = work / ("existing-" + std::to_string(r));
    const fs::path other = work / ("fresh-" + std::to_string(r));
    fs::copy(base, copy, fs::copy_options::recursive);
    ImportRun a, b;
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == (r % 2 == 0)) a = importInto(copy / "Hundred.qvp", {newScan});
      else b = importInto(other / "Pier.qvp", {newScan});
    }
    std::map<std::wstring, uint64_t> held;
    if (r == 0) held = projectScanPoints(copy / "Hundred.qvp");
    removeQuietly(copy);
    removeQuietly(other);
    if (a.seconds < 0 || b.seconds < 0) {
      std::printf("  round %d: the import into %s failed (code %d)\n", r,
                  a.seconds < 0 ? "the existing project" : "a new project", int(a.seconds < 0 ? a.code : b.code));
      return check(false, "existing: every round ran");
    }
    if (r == 0) {
      std::printf("  warm-up (not counted): into the project %.2f s, into a new project %.2f s; the project then "
                  "holds %zu scans\n",
                  a.seconds, b.seconds, held.size());
      if (!check(held.size() == size_t(scans) + 1 && held[L"Pier"] == newPoints,
                 "existing: the project keeps its scans and gains the new one"))
        return false;
      continue;
    }
    into.push_back(a.seconds);
    fresh.push_back(b.seconds);
    differences.push_back(a.seconds - b.seconds);
    std::printf("  round %d: into the project %.2f s (preparation %.2f s), into a new project %.2f s (preparation "
                "%.2f s), difference %+.3f s (load %.2f)\n",
                r, a.seconds, a.phases.preparation, b.seconds, b.phases.preparation, differences.back(), loadAverage());
    lastInto = a;
    lastFresh = b;
  }
  std::printf("  phases of the last import into the project:\n");
  printPhases("    ", lastInto);
  std::printf("  phases of the last import into a new project:\n");
  printPhases("    ", lastFresh);
  const double difference = median(differences);
  char what[160];
  std::snprintf(what, sizeof what,
                "existing: an import into %d scans adds <= 0.5 s (median of per-round differences %+.3f s)", scans,
                difference);
  return check(difference <= 0.5, what);
}

uint64_t parseCount(const char* text, uint64_t fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || !(v >= 1)) return fallback;
  return uint64_t(v);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t points = parseCount(std::getenv("QV_PROJECT_IMPORT_BENCH_POINTS"), 5'000'000);
  uint64_t newPoints = 1'000'000;
  int rounds = 5, scans = 100;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (std::strcmp(argv[i], "--points") == 0 && value) points = parseCount(argv[++i], points);
    else if (std::strcmp(argv[i], "--rounds") == 0 && value) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--existing-scans") == 0 && value) scans = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--new-scan-points") == 0 && value) newPoints = parseCount(argv[++i], newPoints);
    else if (std::strcmp(argv[i], "--only") == 0 && value) only = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--points N] [--rounds R] [--existing-scans S] [--new-scan-points M] "
                   "[--only four|las|existing]\n",
                   argv[0]);
      return 2;
    }
  }
  points = std::max<uint64_t>(points, 100'000);

  std::string pattern = (fs::temp_directory_path() / "qvbench-project-import-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path work = pattern;
  // The importer's temporary folders go below the bench's folder too.
  fs::create_directories(work / "tmp");
  ::setenv("TMPDIR", (work / "tmp").c_str(), 1);
  ie::registerLasReaders(ie::getFormatFactory());
  ie::registerE57Readers(ie::getFormatFactory());

  const auto setUp = Clock::now();
  Inputs in;
  const fs::path inputs = work / "in";
  fs::create_directories(inputs);
  in.las = inputs / "Site.las";
  in.laz = inputs / "Dense.laz";
  in.e57 = inputs / "Station.e57";
  in.pts = inputs / "Quay.pts";
  in.lasPoints = points;
  const uint32_t rows = 2000, columns = uint32_t(std::max<uint64_t>(1, points / rows));
  std::printf("Making the inputs (%llu points each) in %s ...\n", (unsigned long long)points, work.c_str());
  bool made = true;
  if (only.empty() || only == "four" || only == "las") made = made && qvtools::writeLas(in.las, points);
  if (only.empty() || only == "four") {
    in.lazPoints = writeRepeatedLaz(qvtest::testDataDir() / "bench" / "dense-f3.laz", in.laz, points);
    made = made && in.lazPoints > 0 && qvtools::writePts(in.pts, points) && writeGriddedE57(in.e57, rows, columns, 7);
  }
  if (!made) {
    std::fprintf(stderr, "the inputs could not be made\n");
    removeQuietly(work);
    return 2;
  }
  std::printf("  done in %.1f s: LAZ %llu points (whole chunks of dense-f3.laz), E57 grid %u x %u\n",
              secondsSince(setUp), (unsigned long long)in.lazPoints, rows, columns);
  qvbench::printLoadAverage();

  bool ok = true;
  if (only.empty() || only == "four") ok = fourSection(in, work, rounds) && ok;
  if (only.empty() || only == "las") ok = lasSection(in, work, rounds) && ok;
  if (only.empty() || only == "existing") ok = existingSection(work, rounds, scans, newPoints) && ok;
  std::printf("\nwhole bench %.0f s\n", secondsSince(setUp));
  removeQuietly(work);
  return ok ? 0 : 1;
}
