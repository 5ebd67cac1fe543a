// Opening and saving a whole project through the project handle, against
// the package open and save beneath it.
//
// The project: 100 scans of 2,000 points from the export writer, 100 laser
// shots in the repository and a document with 10,000 measurements of mixed
// kinds. Nine rounds, P, Pr and L one after the other in each round:
//   P  = openProjectPackageChecked of the package (unpack, parse, check);
//   Pr = the same open as the repository's load makes it: its parse leaves
//        out the annotation elements, which that read never looks at;
//   L  = QvProject::loadFromFile (opens the package twice: the state's load,
//        a P, and the repository's, a Pr), so L - P - Pr is what building
//        the state costs;
// then best of 5:
//   Sp = saveProjectPackage of the opened document;
//   S  = QvProject::save after a change of the user frame.
// The verdict is on the best round of each, (L - P - Pr) / P <= 0.30, with the
// median of the per-round ratios beside it; exits with 1 when it fails. L - 2P
// is printed too: it also counts what the repository's lighter parse saves.
// Also prints the peak memory of one open (VmHWM, reset before it).
//
//   ProjectOpenSaveBench [--rounds N] [--open-only]
// --open-only skips the saves (for instruction counts under callgrind, with
// --toggle-collect on the functions behind P and L).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "annotations/QvProjectInfoMgr.h"
#include "BenchVerdict.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/tyViewport.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"
#include "project/QvProjectImpl.h"
#include "ProjectBenchSupport.h"
#include "QvProject.h"

namespace {

using namespace Korveth::Nexmora;
using Foundation::QvCode;
using Foundation::QvString;
using Foundation::QvUUID;
namespace fs = std::filesystem;

constexpr int kScans = 100;
constexpr int kPointsPerScan = 2000;
constexpr int kMeasurements = 10000;
constexpr int kSaveRounds = 5;

using projectbench::fail;
using projectbench::seconds;
using projectbench::w;

double bestOf(const std::function<double()>& round) {
  double best = 1e300;
  for (int i = 0; i < kSaveRounds; ++i) best = std::min(best, round());
  return best;
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 when missing.
long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

// Resets the peak resident size to the current one (VmHWM); false when the
// kernel does not allow it.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

double openPackage(const fs::path& project, bool asTheRepository = false) {
  using namespace Data;
  ProjectPackage* package = makeProjectPackage(w(project));
  if (asTheRepository) package->leftOutTopChildren = QvProjectInfoMgr::annotationRecordElements();
  const double t = seconds([&] {
    if (openProjectPackageChecked(*package) != Foundation::QV_SUCCESS) fail("package not opened");
  });
  closeProjectPackage(*package);
  deleteProjectPackage(package);
  return t;
}

double loadProject(const fs::path& project) {
  using namespace Data;
  QvCode code = Foundation::QV_FAILURE;
  Foundation::QvSharedPtr<QvProject> loaded;
  const double t = seconds([&] { loaded = QvProject::loadFromFile(QvString(w(project)), 1, 1, code); });
  if (!loaded || loaded->getImpl()->scans.size() != size_t(kScans)) fail("project not loaded");
  return t;
}

std::string point(const char* name, double x) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "<%s x=\"%.3f\" y=\"%.3f\" z=\"1.5\"/>", name, x, x * 0.5);
  return buffer;
}

// One measurement element; the kind cycles through notes, picks, distances
// and angles.
std::string measurement(int i) {
  const std::string common = "<Visible Value=\"1\"/><NodeName Value=\"m" + std::to_string(i) + "\"/><GUID Value=\"" +
                             Foundation::toUtf8(QvUUID().toLegacyString()) + "\"/>";
  switch (i % 4) {
    case 0:
      return "<tyNote>" + point("Position", i) + "<Text Value=\"note " + std::to_string(i) + "\"/>" + common +
             "</tyNote>";
    case 1: return "<tyPick>" + point("Position", i) + common + "</tyPick>";
    case 2: return "<tyDistance>" + point("Pick1", i) + point("Pick2", i + 1) + common + "</tyDistance>";
    default: return "<Angle>" + point("Pick1", i) + point("Pick2", i + 1) + point("Pick3", i + 2) + common + "</Angle>";
  }
}

// The project package: scans and shots saved by the drivers, then the
// document re-packed with the measurements in place of its empty Measurements.
fs::path makeProject(const fs::path& work) {
  using namespace Data;
  QvProjectData state;
  state.setActiveViewport(std::make_unique<Engine::tyViewport>(L"Default", &state, 640, 480, 0));
  QvDataRepository repository;
  for (int i = 0; i < kScans; ++i) {
    const fs::path scan = work / ("scan" + std::to_string(i) + ".qvs");
    projectbench::writeScan(scan, i, kPointsPerScan, 50, 0.1);
    QvCode code = Foundation::QV_FAILURE;
    const auto* node = state.addScanFile(w(scan), code, true);
    if (node == nullptr) fail("scan not added");
    repository.impl().addShot(
        new QvLaserShot(QvUUID(), QvString(node->getId()), QvString(w(scan)), QvString(scan.stem().wstring())), 0);
  }
  return projectbench::saveAndEdit(state, repository, work, "Bench.qvp", [](std::string& text) {
    std::string measurements = "<Measurements>";
    for (int i = 0; i < kMeasurements; ++i) measurements += measurement(i);
    measurements += "</Measurements>";
    // In place of the saved empty element: a reader takes the first one.
    const std::string empty = "<Measurements/>";
    const size_t at = text.find(empty);
    if (at == std::string::npos) fail("document without an empty Measurements");
    text.replace(at, empty.size(), measurements);
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Data;
  projectbench::programName = "ProjectOpenSaveBench";
  int rounds = 9;
  bool openOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--open-only") == 0) openOnly = true;
    else fail(std::string("unknown argument ") + argv[i]);
  }
  char pattern[] = "/tmp/qvbench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("no work folder");
  const fs::path work = pattern;
  const fs::path project = makeProject(work);

  // Peak memory of one open, from the resident size just before it.
  long rssBefore = -1, peak = -1;
  if (resetPeak()) {
    rssBefore = statusKb("VmRSS");
    QvCode code = Foundation::QV_FAILURE;
    Foundation::QvSharedPtr<QvProject> loaded = QvProject::loadFromFile(QvString(w(project)), 1, 1, code);
    if (!loaded) fail("project not loaded");
    peak = statusKb("VmHWM");
  }

  // P, Pr and L interleaved, round by round, the order alternating.
  std::vector<double> ps, prs, ls;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      ps.push_back(openPackage(project));
      prs.push_back(openPackage(project, true));
      ls.push_back(loadProject(project));
    } else {
      ls.push_back(loadProject(project));
      prs.push_back(openPackage(project, true));
      ps.push_back(openPackage(project));
    }
  }
  const double p = *std::min_element(ps.begin(), ps.end());
  const double pr = *std::min_element(prs.begin(), prs.end());
  const double l = *std::min_element(ls.begin(), ls.end());
  std::vector<double> state(ls.size());
  for (size_t i = 0; i < ls.size(); ++i) state[i] = ls[i] - ps[i] - prs[i];
  const double medianRatio = qvbench::medianOfRatios(state, ps);

  std::printf("project: %d scans of %d points, %d shots, %d measurements, package %.2f MB\n", kScans, kPointsPerScan,
              kScans, kMeasurements, fs::file_size(project) / 1048576.0);
  std::printf("best of %d interleaved rounds (seconds):\n", rounds);
  std::printf("  P  open package (checked)        %8.4f\n", p);
  std::printf("  Pr open package, repository read %8.4f  (%.2f P)\n", pr, pr / p);
  std::printf("  L  QvProject::loadFromFile       %8.4f\n", l);
  std::printf("  L - P - Pr state building        %8.4f  (%.1f%% of P, goal <= 30%%; median of rounds %.1f%%)\n",
              l - p - pr, 100.0 * (l - p - pr) / p, 100.0 * medianRatio);
  std::printf("  L - 2P                           %8.4f  (%.1f%% of P)\n", l - 2 * p, 100.0 * (l - 2 * p) / p);
  if (peak >= 0)
    std::printf("  peak memory of one open          %8.1f MB  (VmHWM; %.1f MB above the resident size before it)\n",
                peak / 1024.0, (peak - rssBefore) / 1024.0);
  else std::printf("  peak memory of one open          unavailable (VmHWM cannot be reset here)\n");

  if (!openOnly) {
    const fs::path copy = work / "Copy.qvp";
    const double sp = bestOf([&] {
      fs::copy_file(project, copy, fs::copy_options::overwrite_existing);
      ProjectPackage* package = makeProjectPackage(w(copy));
      if (openProjectPackageChecked(*package) != Foundation::QV_SUCCESS) fail("copy not opened");
      const double t = seconds([&] {
        if (saveProjectPackage(*package) != Foundation::QV_SUCCESS) fail("package not saved");
      });
      closeProjectPackage(*package);
      deleteProjectPackage(package);
      return t;
    });

    const double s = bestOf([&] {
      fs::copy_file(project, copy, fs::copy_options::overwrite_existing);
      QvCode code = Foundation::QV_FAILURE;
      Foundation::QvSharedPtr<QvProject> loaded = QvProject::loadFromFile(QvString(w(copy)), 1, 1, code);
      if (!loaded) fail("copy not loaded");
      QvProjectData* state = loaded->getImpl()->state();
      // The user frame changes (as setUCSTransform changes it), so the save writes.
      state->setToGlobalFromWorld(Foundation::QvTransform(Foundation::QvRotationMatrix(), {100.0, 2.0, 3.0}));
      state->setIsProjectDirty(true);
      return seconds([&] {
        if (loaded->save() != Foundation::QV_SUCCESS) fail("project not saved");
      });
    });
    std::printf("best of %d (seconds):\n", kSaveRounds);
    std::printf("  Sp save package (opened doc)     %8.4f\n", sp);
    std::printf("  S  QvProject::save after an edit %8.4f  ((S - Sp) / Sp = %.2f)\n", s, (s - sp) / sp);
  }
  const bool pass = l - p - pr <= 0.30 * p;
  std::printf("verdict: %s ((L - P - Pr) / P = %.2f on the best rounds, goal <= 0.30)\n", pass ? "PASS" : "FAIL",
              (l - p - pr) / p);
  qvbench::printLoadAverage();
  fs::remove_all(work);
  return pass ? 0 : 1;
}
