// Opening and saving a whole project through the project handle, against
// the package open and save beneath it.
//
// The project: 100 scans of 2,000 points from the export writer, 100 laser
// shots in the repository and a document with 10,000 measurements of mixed
// kinds. Best of 5 rounds:
//   P  = openProjectPackageChecked of the package (unpack, parse, check);
//   L  = QvProject::loadFromFile (opens the package twice: the state's load
//        and the repository's), so L - 2P is what building the state costs;
//   Sp = saveProjectPackage of the opened document;
//   S  = QvProject::save after a change of the user frame.
// Exits with 1 when L - 2P exceeds 0.30 P.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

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
constexpr int kRounds = 5;

using projectbench::fail;
using projectbench::seconds;
using projectbench::w;

double bestOf(const std::function<double()>& round) {
  double best = 1e300;
  for (int i = 0; i < kRounds; ++i) best = std::min(best, round());
  return best;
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

int main() {
  using namespace Data;
  projectbench::programName = "ProjectOpenSaveBench";
  char pattern[] = "/tmp/qvbench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("no work folder");
  const fs::path work = pattern;
  const fs::path project = makeProject(work);

  const double p = bestOf([&] {
    ProjectPackage* package = makeProjectPackage(w(project));
    const double t = seconds([&] {
      if (openProjectPackageChecked(*package) != Foundation::QV_SUCCESS) fail("package not opened");
    });
    closeProjectPackage(*package);
    deleteProjectPackage(package);
    return t;
  });

  const double l = bestOf([&] {
    QvCode code = Foundation::QV_FAILURE;
    Foundation::QvSharedPtr<QvProject> loaded;
    const double t = seconds([&] { loaded = QvProject::loadFromFile(QvString(w(project)), 1, 1, code); });
    if (!loaded || loaded->getImpl()->scans.size() != size_t(kScans)) fail("project not loaded");
    return t;
  });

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

  std::printf("project: %d scans of %d points, %d shots, %d measurements, package %.2f MB\n", kScans, kPointsPerScan,
              kScans, kMeasurements, fs::file_size(project) / 1048576.0);
  std::printf("best of %d (seconds):\n", kRounds);
  std::printf("  P  open package (checked)        %8.4f\n", p);
  std::printf("  L  QvProject::loadFromFile       %8.4f\n", l);
  std::printf("  L - 2P state building            %8.4f  (%.1f%% of P, goal <= 30%%)\n", l - 2 * p,
              100.0 * (l - 2 * p) / p);
  std::printf("  Sp save package (opened doc)     %8.4f\n", sp);
  std::printf("  S  QvProject::save after an edit %8.4f  ((S - Sp) / Sp = %.2f)\n", s, (s - sp) / sp);
  fs::remove_all(work);
  return l - 2 * p <= 0.30 * p ? 0 : 1;
}
