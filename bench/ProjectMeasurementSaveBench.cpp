// One save of a project holding 10,000 measurements, through the project
// handle, and the measurement step of that save on its own.
//
// The project: two scans from the export writer and a document with 10,000
// measurements cycling through every kind (notes with descriptions, single
// picks, distances between points and between cylinder end points under a
// snap frame, single points, angles, advanced measurements), each with its
// annotation information, and 100 markups. Best of 5 rounds:
//   S = QvProject::save of the opened project after a change;
//   M = QvProjectData::writeMeasurementElements into a fresh document root;
//   W = the saved document's Measurements children (what the save wrote).
// No figure is set for these; the program prints them and exits 0.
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

#include "BenchVerdict.h"
#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "package/ProjectPackage.h"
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

constexpr int kMeasurements = 10000;
constexpr int kMarkups = 100;
constexpr int kRounds = 5;

using projectbench::fail;
using projectbench::seconds;
using projectbench::w;

std::string xyz(const char* name, double x, double y, double z, const std::string& inner = {}) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "<%s x=\"%.6f\" y=\"%.6f\" z=\"%.6f\"", name, x, y, z);
  return std::string(buffer) + (inner.empty() ? "/>" : ">" + inner + "</" + name + ">");
}

std::string id() { return Foundation::toUtf8(QvUUID().toLegacyString()); }

std::string cylinderPick(const char* name, double x, double mode) {
  char cylinder[320];
  std::snprintf(cylinder, sizeof cylinder,
                "<CylinderEndPoint CylinderSnapMode=\"%s\" QualityPreviewUUID=\"%s\"><Cylinder radius=\"0.2\" "
                "length=\"3\" CenterX=\"%.6f\" CenterY=\"0\" CenterZ=\"1\" AxisX=\"0\" AxisY=\"0\" AxisZ=\"1\"/>"
                "</CylinderEndPoint>",
                mode > 0 ? "CSNAP_MODE_OUTER" : "CSNAP_MODE_CENTER", id().c_str(), x);
  std::string position = xyz("Position", x, 0, 1);
  position.insert(position.size() - 2, " EndPointType=\"ENDPOINT_TYPE_CYLINDER\"");
  position.replace(position.size() - 2, 2, ">" + std::string(cylinder) + "</Position>");
  return xyz(name, x, 0, 1, position);
}

// One measurement element with its common children and annotation
// information; the kind cycles through the six kinds.
std::string measurement(int i) {
  const double x = i * 0.01;
  const std::string info = "<AnnotationInfo ID=\"" + id() + "\" Title=\"m" + std::to_string(i) +
                           "\"><AnnotationAttachments/><AnnnotationTags><GUID Value=\"" + id() +
                           "\"/></AnnnotationTags></AnnotationInfo>";
  const std::string common = "<Visible Value=\"1\"/><NodeName Value=\"m" + std::to_string(i) +
                             "\"/><Precision Value=\"2\"/><TextColor r=\"1\" g=\"1\" b=\"1\"/><GUID Value=\"" + id() +
                             "\"/>" + info;
  switch (i % 6) {
    case 0:
      return "<tyNote>" + xyz("Position", x, 1, 2) + "<Text Value=\"m" + std::to_string(i) +
             "\"/><Description Value=\"d\"/>" + common + "</tyNote>";
    case 1: return "<tyPick>" + xyz("Position", x, 2, 3) + common + "</tyPick>";
    case 2:
      if (i % 12 == 2)
        return "<tyDistance>" + xyz("Pick1", x, 0, 0) + xyz("Pick2", x + 1, 2, 3) + common + "</tyDistance>";
      return "<tyDistance>" + cylinderPick("Pick1", x, 0) + cylinderPick("Pick2", x + 2, 1) +
             "<OrthoSnap Direction=\"Z\" ResolutionMode=\"Plane\"><SnapFrame><SnapFrameGlobal/></SnapFrame>" +
             xyz("SnapCoordinate", x + 2, 0, 0) + "</OrthoSnap>" + common + "</tyDistance>";
    case 3: return "<SinglePointMeasurement>" + xyz("Pick1", x, 4, 5) + common + "</SinglePointMeasurement>";
    case 4:
      return "<Angle>" + xyz("Pick1", x + 1, 0, 0) + xyz("Pick2", x, 0, 0) + xyz("Pick3", x, 1, 0) + common +
             "</Angle>";
    default:
      return "<Advanced>" + xyz("Pick1", x, 0, 0) + xyz("Pick2", x, 0, 2) + xyz("Normal1", 0, 0, 1) +
             xyz("Normal2", 1, 0, 0) + "<ShowStyle Value=\"1\"/>" + common + "</Advanced>";
  }
}

std::string markup(int i) {
  return "<QvMarkup scanID=\"\" visible=\"1\" style=\"1\"><FillColor r=\"1\" g=\"0\" b=\"0\"/><AnnotationInfo ID=\"" +
         id() + "\"/><VertexList>" + xyz("Vertex", i, 0, 0) + xyz("Vertex", i + 1, 0, 0) + xyz("Vertex", i, 1, 0) +
         "</VertexList><NormalList/><TriangleMesh><Triangle V1=\"0\" V2=\"1\" V3=\"2\"/></TriangleMesh></QvMarkup>";
}

// The package: scans saved by the drivers, then the document re-packed with
// the measurements in place of its empty Measurements.
fs::path makeProject(const fs::path& work) {
  using namespace Data;
  QvProjectData state;
  state.setActiveViewport(std::make_unique<Engine::tyViewport>(L"Default", &state, 640, 480, 0));
  QvDataRepository repository;
  for (int i = 0; i < 2; ++i) {
    const fs::path scan = work / ("scan" + std::to_string(i) + ".qvs");
    projectbench::writeScan(scan, i, 500, 25, 0.2);
    QvCode code = Foundation::QV_FAILURE;
    if (state.addScanFile(w(scan), code, true) == nullptr) fail("scan not added");
  }
  return projectbench::saveAndEdit(state, repository, work, "Bench.qvp", [](std::string& text) {
    std::string measurements = "<Measurements>";
    for (int i = 0; i < kMeasurements; ++i) measurements += measurement(i);
    for (int i = 0; i < kMarkups; ++i) measurements += markup(i);
    measurements += "</Measurements>";
    const std::string empty = "<Measurements/>";
    const size_t at = text.find(empty);
    if (at == std::string::npos) fail("document without an empty Measurements");
    text.replace(at, empty.size(), measurements);
  });
}

// The Measurements children of the package's document.
int writtenMeasurements(const fs::path& project) {
  using namespace Data;
  ProjectPackage* package = makeProjectPackage(w(project));
  int count = -1;
  if (openProjectPackageChecked(*package) == Foundation::QV_SUCCESS)
    if (const CqvpKorveth* root = package->document ? package->document->typedRoot : nullptr)
      if (const CqvpMeasurements* m = root->Measurements) count = m->getChildCount();
  closeProjectPackage(*package);
  deleteProjectPackage(package);
  return count;
}

}  // namespace

int main() {
  using namespace Data;
  projectbench::programName = "ProjectMeasurementSaveBench";
  char pattern[] = "/tmp/qvbench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("no work folder");
  const fs::path work = pattern;
  const fs::path project = makeProject(work);
  const fs::path copy = work / "Copy.qvp";

  double best = 1e300, bestStep = 1e300;
  size_t held = 0;
  for (int round = 0; round < kRounds; ++round) {
    fs::copy_file(project, copy, fs::copy_options::overwrite_existing);
    QvCode code = Foundation::QV_FAILURE;
    Foundation::QvSharedPtr<QvProject> loaded = QvProject::loadFromFile(QvString(w(copy)), 1, 1, code);
    if (!loaded) fail("project not loaded");
    QvProjectData* state = loaded->getImpl()->state();
    held = state->getMeasurements().size();
    state->setIsProjectDirty(true);
    best = std::min(best, seconds([&] {
                      if (loaded->save() != Foundation::QV_SUCCESS) fail("project not saved");
                    }));
    CqvpKorveth root;
    bestStep = std::min(bestStep, seconds([&] { state->writeMeasurementElements(&root); }));
  }
  const int written = writtenMeasurements(copy);

  std::printf("project: 2 scans, %d measurements and %d markups in the document, package %.2f MB\n", kMeasurements,
              kMarkups, fs::file_size(project) / 1048576.0);
  std::printf("measurement nodes built at load: %zu; Measurements children written: %d\n", held, written);
  std::printf("best of %d (seconds):\n", kRounds);
  std::printf("  S  QvProject::save                 %8.4f\n", best);
  std::printf("  M  writeMeasurementElements alone  %8.4f\n", bestStep);
  fs::remove_all(work);
  qvbench::printLoadAverage();
  return 0;
}
