// Filling the project information manager from an open package against the
// typed parse of the same document, in one run.
//
// The document: 10,000 measurements of all six kinds (cylinder endpoints and
// snap frames among them, each with "AnnotationInfo"), 1,000 selections of
// every readable kind (octree ones with 1,000 cells) in layer operation trees,
// the delete region and clip nodes, and 100 scans whose files exist.
//   (a) the typed parse of the unpacked document (CqvpParser);
//   (b) readScanNodes and readProjectViewState on the open package into a
//       fresh manager over a state that has loaded that path already, so the
//       closing load answers at once.
// (a) and (b) run one after the other in each round. Goal: the median of the
// per-round ratios (b) / (a) <= 0.25. Prints the document size, both medians,
// the ratio, the shares of scans, measurements and segments in (b) and the
// load average; exits with 1 when the goal is missed.
//
// Usage: InfoManagerReadBench [rounds (default 5)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "annotations/MeasurementRecords.h"
#include "annotations/ProjectRecords.h"
#include "annotations/QvProjectInfoMgr.h"
#include "annotations/QvProjectStateBase.h"
#include "annotations/ScanRecords.h"
#include "BenchVerdict.h"
#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvMortonCodeHelper.h"
#include "platform/common/QvUtf8.h"
#include "platform/common/QvUUID.h"
#include "platform/engine/SelectionWriters.h"
#include "platform/export/QvSExporter.h"
#include "support/Files.h"

namespace {

using namespace Korveth::Nexmora;
using Data::QvProjectInfoMgr;
using Foundation::fromUtf8;
using Foundation::QvCode;
using Foundation::QvUUID;
using Foundation::QvVector3T;
namespace fs = std::filesystem;

constexpr int kMeasurements = 10000;
// Used in the report line only. The actual number comes from the loops in addSegments, 40 * 20 in
// layers + 100 in the delete region + 25 * 4 in clip nodes = 1000, so a change here needs a
// matching change there.
constexpr int kSelections = 1000;
constexpr int kScans = 100;
constexpr int kOctreeCells = 1000;

// A state that has loaded the benchmark's project: its load answers at once.
class LoadedState : public Data::QvProjectStateBase {
 public:
  QvCode loadProjectFile(QvProjectInfoMgr&, bool) override { return Foundation::QV_SUCCESS; }
};

// Six significant digits are enough for the coordinates built here: the largest index passed to
// pick is 10001, giving 5000.5 and 2500.25, both printed without rounding.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string annotationInfo(int i) {
  return "<AnnotationInfo ID=\"" + Foundation::toUtf8(QvUUID().getWString()) + "\" Title=\"Item " + std::to_string(i) +
         "\" Description=\"generated\" SourceX=\"" + num(i) + "\" SourceY=\"1\" SourceZ=\"2\"/>";
}

// Children shared by the six kinds, appended after the kind's own elements. AnnotationInfo is part
// of it, so no measurement goes without one.
std::string common(int i) {
  return "<Visible Value=\"1\"/><NodeName Value=\"m" + std::to_string(i) +
         "\"/><TextColor r=\"0.1\" g=\"0.2\" b=\"0.3\"/><LineColor r=\"1\" g=\"0\" b=\"0\"/>"
         "<FillColor r=\"0\" g=\"0.5\" b=\"1\"/><Precision Value=\"3\"/><Units Value=\"0\"/>"
         "<GUID Value=\"" +
         Foundation::toUtf8(QvUUID().toLegacyString()) + "\"/>" + annotationInfo(i);
}

// The name serves as both opening and closing tag. A plain pick closes itself, while a cylinder
// pick stays open to nest the endpoint description. For example, i = 6 gives x="3" y="1.5".
std::string pick(const char* name, int i, bool cylinder) {
  std::string p = std::string("<") + name + " x=\"" + num(i * 0.5) + "\" y=\"" + num(i * 0.25) + "\" z=\"1\"";
  if (!cylinder) return p + "/>";
  return p +
         "><Position x=\"0\" y=\"0\" z=\"0\" EndPointType=\"ENDPOINT_TYPE_CYLINDER\"><CylinderEndPoint "
         "CylinderSnapMode=\"CSNAP_MODE_OUTER\"><Cylinder radius=\"0.5\" length=\"4\" CenterX=\"1\" CenterY=\"2\" "
         "CenterZ=\"3\" AxisX=\"0\" AxisY=\"0\" AxisZ=\"1\"><FEQualityMetric coverage=\"0.8\"><R xx=\"2\" yy=\"3\" "
         "zz=\"4\"/></FEQualityMetric></Cylinder></CylinderEndPoint></Position></" +
         name + ">";
}

// The remainder of i by 6 picks the kind. As 10000 = 6 * 1666 + 4, the first four kinds occur 1667
// times and the last two 1666 times.
std::string measurement(int i) {
  switch (i % 6) {
    case 0:
      return "<tyNote><Position x=\"1\" y=\"2\" z=\"3\"/><Text Value=\"note " + std::to_string(i) +
             "\"/><Description Value=\"d\"/>" + common(i) + "</tyNote>";
    case 1: {
      // i / 6 numbers the distances among themselves. Testing i directly would not vary the
      // parity, because i % 6 == 1 makes i odd. So i = 1 gets a fixed frame and a cylinder, i = 7
      // a global frame and a plain pick, i = 13 a fixed frame and a plain pick, i = 19 a global
      // frame and a cylinder.
      const bool fixed = (i / 6) % 2 == 0;
      return "<tyDistance>" + pick("Pick1", i, (i / 6) % 3 == 0) + pick("Pick2", i + 1, false) +
             "<OrthoSnap Direction=\"Z\" ResolutionMode=\"Axis\"><SnapFrame>" +
             (fixed ? "<SnapFrameFixed><R xx=\"0\" xy=\"-1\" yx=\"1\" yy=\"0\"/></SnapFrameFixed>"
                    : "<SnapFrameGlobal/>") +
             "</SnapFrame><SnapCoordinate x=\"1\" y=\"2\" z=\"3\"/></OrthoSnap>" + common(i) + "</tyDistance>";
    }
    case 2:
      // Every second one of this kind has a cylinder endpoint: i = 2 does, i = 8 does not, i = 14
      // does again.
      return "<SinglePointMeasurement>" + pick("Pick1", i, (i / 6) % 2 == 0) + common(i) + "</SinglePointMeasurement>";
    case 3:
      return "<Angle>" + pick("Pick1", i, false) + pick("Pick2", i + 1, false) + pick("Pick3", i + 2, false) +
             common(i) + "</Angle>";
    case 4: return "<tyPick><Position x=\"1\" y=\"2\" z=\"3\"/>" + common(i) + "</tyPick>";
    default:
      return "<Advanced>" + pick("Pick1", i, false) + pick("Pick2", i + 1, false) +
             "<Normal1 x=\"0\" y=\"0\" z=\"1\"/><Normal2 x=\"1\" y=\"0\" z=\"0\"/><ShowStyle Value=\"2\"/>" +
             common(i) + "</Advanced>";
  }
}

Data::tyTriangleSelectionVolume prism(double x) {
  return Data::tyTriangleSelectionVolume::fromTriangle({x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {0, 0, 2});
}

// One selection of kind k (cycling through the readable kinds).
std::unique_ptr<Engine::SelectionNode> makeSelection(int k) {
  // Shifts the geometry a little per selection, so that two selections of the same kind do not
  // carry identical numbers.
  const double x = k * 0.1;
  std::unique_ptr<Engine::SelectionNode> s;
  switch (k % 7) {
    case 0: {
      auto r = std::make_unique<Engine::RectangleSelectionNode>();
      r->volumes = {prism(x), prism(x + 1)};
      s = std::move(r);
      break;
    }
    case 1: {
      auto l = std::make_unique<Engine::LassoSelectionNode>();
      for (int v = 0; v < 4; ++v) l->volumes.push_back(prism(x + v));
      // The count is a separate field and does not follow the vector, so it has to be kept equal
      // to the four volumes pushed above.
      l->volumeCount = 4;
      s = std::move(l);
      break;
    }
    case 2: {
      auto p = std::make_unique<Engine::PlaneSelectionNode>();
      p->plane = ZuGePlane(0, 0, 1, -x);
      p->distance = 0.5;
      s = std::move(p);
      break;
    }
    case 3: {
      auto m = std::make_unique<Engine::MultiPlaneSelectionNode>();
      // v % 3 selects the axis of the normal, so x, y and z come up twice each: v = 0 and v = 3
      // both give (1, 0, 0).
      for (int v = 0; v < 6; ++v)
        m->planes.emplace_back(v % 3 == 0 ? 1 : 0, v % 3 == 1 ? 1 : 0, v % 3 == 2 ? 1 : 0, -x);
      s = std::move(m);
      break;
    }
    case 4: {
      auto sp = std::make_unique<Engine::SphereSelectionNode>();
      for (int v = 0; v < 3; ++v) {
        Data::tySphereSelectionVolume ball;
        ball.radius = 1.0 + v;
        sp->spheres.push_back(ball);
      }
      s = std::move(sp);
      break;
    }
    case 5: {
      auto m = std::make_unique<Engine::MultiSelectionNode>();
      Engine::PlaneSelectionNode member;
      member.plane = ZuGePlane(1, 0, 0, -x);
      m->planes.push_back(member);
      Engine::RectangleSelectionNode rect;
      rect.volumes = {prism(x), prism(x + 2)};
      m->rectangles.push_back(rect);
      // One plane plus one rectangle selection. The two prisms inside the rectangle do not count
      // as members.
      m->memberCount = 2;
      s = std::move(m);
      break;
    }
    default: {
      auto o = std::make_unique<Engine::OctreeSelectionNode>();
      std::vector<uint32_t> codes(kOctreeCells);
      // A step of 37 keeps the codes ascending and free of duplicates, and k shifts the whole row.
      // For k = 6 they run 6, 43, 80 up to 36969. The trees ask for k = 0 to 899, which makes 128
      // octree selections and 128,000 cells in all.
      for (int c = 0; c < kOctreeCells; ++c) codes[static_cast<size_t>(c)] = static_cast<uint32_t>(c * 37 + k);
      o->octree = std::make_unique<Foundation::QvOctreeStructureVec>(
          Foundation::QvMortonCodeHelper({0, 0, 0}, 100.0, 10), 10, std::move(codes));
      s = std::move(o);
      break;
    }
  }
  // The default case also assigns s, so it is set here whatever k is, and the fields common to the
  // kinds can be filled in one place.
  s->bounds = Foundation::QvBox({x, 0, 0}, {x + 1, 1, 1});
  s->selectionOrder = k;
  return s;
}

// A union tree over `count` selections starting at kind `first`.
Engine::OperationTreeIntermNode makeTree(int first, int count) {
  // Grows to the left: the tree so far becomes the left child of a new node and the next selection
  // its right leaf. A count of 3 gives ((first, first+1), first+2). In general there are count
  // leaves and count - 1 inner nodes, so the depth grows with count.
  Engine::OperationTreeIntermNode tree;
  tree.selection = makeSelection(first);
  for (int i = 1; i < count; ++i) {
    Engine::OperationTreeIntermNode inner;
    // Takes the values 1, 2, 0, 1 and so on from the innermost node outwards, so the document
    // holds all three operation values.
    inner.operation = i % 3;
    // The old tree has to move to the heap before the assignment at the end of the loop body
    // replaces it. Only inner nodes get children and only leaves hold a selection, which
    // countSelections relies on to find each one once.
    inner.left = std::make_unique<Engine::OperationTreeIntermNode>(std::move(tree));
    inner.right = std::make_unique<Engine::OperationTreeIntermNode>();
    inner.right->selection = makeSelection(first + i);
    tree = std::move(inner);
  }
  return tree;
}

void addSegments(CqvpKorveth& root) {
  CqvpPointCloudSegmentList* list = root.addPointCloudSegmentList();
  CqvpRegionArray* regions = list->addRegionManager()->addRegionArray();
  // 800 selections in 40 layers, 100 in the delete region, 100 in clip nodes.
  int next = 0;
  // next runs on through layers, delete region and clip nodes. Since 20 is not a multiple of 7,
  // neighbouring layers begin with different kinds: layer 0 with kind 0, layer 1 with 20 % 7 = 6,
  // layer 2 with 5.
  for (int layer = 0; layer < 40; ++layer, next += 20) {
    CqvpLayer* l = regions->addLayer();
    l->Name = L"Layer " + std::to_wstring(layer);
    l->Index = layer + 1;
    l->Visible = 1;
    l->Id = QvUUID().getWString();
    writeOperationTree(makeTree(next, 20), *l->addOperationTree()->addRootNode());
  }
  // Selections 800 to 899 in one tree, which makes it five times as deep as a layer's tree.
  writeOperationTree(makeTree(next, 100), *list->addDeleteRegionManager()->addDeleteRegion()->addRootNode());
  next += 100;
  Engine::ClipManagerNode clips;
  for (int c = 0; c < 25; ++c) {
    Engine::ClipNode node;
    node.id = QvUUID().getWString();
    // Each pass adds one plane and one six-plane box, so a clip node ends with four of both, and
    // filterCount below is set to the number of passes. next goes from 900 to 1000 over the 25
    // nodes.
    for (int f = 0; f < 4; ++f, ++next) {
      Data::PlaneGeometryVolumeFilterNode plane;
      plane.plane = ZuGePlane(0, 1, 0, -next * 0.01);
      plane.distance = 1.0;
      plane.order = f;
      node.planes.push_back(plane);
      Data::MultiPlaneFilterNode box;
      for (int v = 0; v < 6; ++v)
        box.planes.emplace_back(v % 3 == 0 ? 1 : 0, v % 3 == 1 ? 1 : 0, v % 3 == 2 ? 1 : 0, -v);
      node.planeLimitBoxes.push_back(box);
    }
    node.filterCount = 4;
    clips.clipNodes.push_back(std::move(node));
  }
  writeClipManagerRecord(clips, *list->addClipManager()->addMultiSpatialFilter());
}

// Writes the scan files and collects the matching XML in nodes. On the first file that fails it
// returns false and leaves nodes without its closing tag, so the text may be used only after true.
bool writeScans(const fs::path& folder, std::string& nodes) {
  nodes = "<Nodes>";
  for (int i = 0; i < kScans; ++i) {
    const fs::path file = folder / ("scan" + std::to_string(i) + ".qvs");
    ImportExport::QvSExporter<ImportExport::BasicOctreeImportPoint> exporter(fromUtf8(file.string()));
    const QvUUID id;
    // The same id goes into the file and into the Id attribute below, tying the node to its scan.
    exporter.setScanId(id);
    for (int p = 0; p < 16; ++p) {
      ImportExport::BasicOctreeImportPoint point;
      point.x = p;
      point.y = i;
      point.z = 1;
      exporter.writePoint(point);
    }
    if (!exporter.writeOutQVS()) return false;
    // The path is inserted without XML escaping. That works because the folder comes from the
    // fixed mkdtemp template and the file names are "scanN.qvs", with no markup characters.
    // NumPoints repeats the 16 points written above.
    nodes += "<VoxelTreeRunTime Id=\"" + Foundation::toUtf8(id.toLegacyString()) + "\"><Path Value=\"" + file.string() +
             "\"/><NodeName Value=\"Scan " + std::to_string(i) +
             "\"/><Translation x=\"1\" y=\"2\" z=\"3\"/><Color R=\"1\" G=\"0.5\" B=\"0\"/>"
             "<NumPoints Value=\"16\"/></VoxelTreeRunTime>";
  }
  nodes += "</Nodes>";
  return true;
}

// Selections held by the layer trees, the delete region and the clip nodes.
size_t countSelections(const Engine::PointCloudSegmentsNode& segments) {
  // An explicit stack instead of recursion, so the depth of the left-leaning trees costs no call
  // stack. It holds borrowed pointers into segments, which is not changed meanwhile.
  std::vector<const Engine::OperationTreeIntermNode*> work;
  for (const Engine::LayerNode& layer : segments.layers) work.push_back(&layer.tree);
  if (segments.deleteTree) work.push_back(segments.deleteTree.get());
  size_t count = 0;
  while (!work.empty()) {
    const Engine::OperationTreeIntermNode* node = work.back();
    work.pop_back();
    if (node->selection) ++count;
    if (node->left) work.push_back(node->left.get());
    if (node->right) work.push_back(node->right.get());
  }
  // Counts planes and not the boxes beside them, so a clip pass counts once: 25 * 4 = 100. With
  // 800 from layers and 100 from the delete tree, a complete read reports 1000.
  if (segments.clipManager)
    for (const Engine::ClipNode& clip : segments.clipManager->clipNodes) count += clip.planes.size();
  return count;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

using qvbench::median;

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which max raises to one round, so the medians have at
  // least one value.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/qv-infomgr-bench-XXXXXX";
  // mkdtemp writes the final name into tmpl, which is why that is a writable array. Setup and read
  // failures exit with 2, to stay apart from 1 for a missed goal.
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path dir = tmpl;
  const fs::path projectPath = dir / "bench.qvp";

  std::string nodes;
  if (!writeScans(dir, nodes)) {
    std::fprintf(stderr, "the scans could not be written\n");
    return 2;
  }
  std::string measurements = "<Measurements>";
  for (int i = 0; i < kMeasurements; ++i) measurements += measurement(i);
  measurements += "</Measurements>";

  // The document: scans and measurements as text, segments from the engine's
  // own writers, saved by the package writer.
  {
    Data::ProjectPackage* package = Data::makeProjectPackage(fromUtf8(projectPath.string()));
    if (package == nullptr || Data::createProjectDocument(*package) != Foundation::QV_SUCCESS) return 2;
    auto document = std::make_unique<CqvpDocument>();
    CqvpParser parser;
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Korveth Version=\"1.0\"><ProjectId UUID=\"" +
                            Foundation::toUtf8(QvUUID().toLegacyString()) + "\"/>" + nodes + measurements +
                            "</Korveth>";
    // addSegments dereferences the typed root, so a parse that leaves it null must stop here.
    if (!parser.parseMemory(xml, document.get()) || document->typedRoot == nullptr) return 2;
    addSegments(*document->typedRoot);
    package->document.reset(document.release());
    // The package has taken ownership of the document by now, with the segments already added, so
    // the save covers text-built and engine-written parts together.
    if (Data::saveProjectPackage(*package) != Foundation::QV_SUCCESS) return 2;
    Data::closeProjectPackage(*package);
    Data::deleteProjectPackage(package);
  }

  Data::ProjectPackage* package = Data::makeProjectPackage(fromUtf8(projectPath.string()));
  if (package == nullptr || Data::openProjectPackage(*package) != Foundation::QV_SUCCESS) {
    std::fprintf(stderr, "the package does not open\n");
    return 2;
  }
  const std::string unpacked = qvtest::readFile(Foundation::toUtf8(package->documentPath));
  // Borrowed from the package's document. It stays usable until the package is closed and deleted
  // after the rounds, whereas unpacked is a copy of its own and is still read for the report.
  const CqvpKorveth* root = package->document->typedRoot;

  LoadedState state;
  std::vector<double> parse, fill, scans, measured, segments;
  size_t records[4] = {0, 0, 0, 0};
  for (int r = 0; r < rounds; ++r) {
    {
      // Document and parser are created before the first clock reading and destroyed after the
      // second, so the figure covers parsing alone.
      auto document = std::make_unique<CqvpDocument>();
      CqvpParser parser;
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = parser.parseMemory(unpacked, document.get());
      const auto t1 = std::chrono::steady_clock::now();
      if (!ok) return 2;
      parse.push_back(seconds(t0, t1));
    }
    {
      // A new manager per round starts empty, so records do not pile up and later rounds do the
      // same work as the first. Its construction and destruction lie outside the timed span.
      QvProjectInfoMgr mgr(&state, fromUtf8(projectPath.string()));
      const auto t0 = std::chrono::steady_clock::now();
      mgr.readScanNodes(package);
      mgr.readProjectViewState(package, false, true);
      const auto t1 = std::chrono::steady_clock::now();
      fill.push_back(seconds(t0, t1));
      // Overwritten each round, so the report shows the last round's counts.
      records[0] = mgr.scans.size();
      records[1] = mgr.measurements.notes.size() + mgr.measurements.distances.size() +
                   mgr.measurements.singlePoints.size() + mgr.measurements.angles.size() +
                   mgr.measurements.picks.size() + mgr.measurements.advanced.size();
      records[2] = mgr.segments.layers.size();
      records[3] = countSelections(mgr.segments);
    }
    // The three large readers alone, for their shares of (b).
    {
      // Runs the reader again on a record of its own, prepared before the clock starts. These
      // spans are not cut out of the (b) measurement.
      Data::ProjectVoxelTreeNodes list;
      list.engineState = &state;
      list.projectFolder = fromUtf8(dir.string());
      const auto t0 = std::chrono::steady_clock::now();
      Data::readScanElements(list, root->Nodes);
      const auto t1 = std::chrono::steady_clock::now();
      scans.push_back(seconds(t0, t1));
    }
    {
      Data::ProjectMeasurements record(&state);
      const auto t0 = std::chrono::steady_clock::now();
      Data::readMeasurementsElement(record, root->Measurements);
      const auto t1 = std::chrono::steady_clock::now();
      measured.push_back(seconds(t0, t1));
    }
    {
      Data::ProjectSegments record(&state, "PointCloudSegmentList");
      const auto t0 = std::chrono::steady_clock::now();
      Data::readPointCloudSegmentsElement(record, root->PointCloudSegmentList);
      const auto t1 = std::chrono::steady_clock::now();
      segments.push_back(seconds(t0, t1));
    }
  }
  Data::closeProjectPackage(*package);
  Data::deleteProjectPackage(package);
  // With an error code remove_all does not throw, so a failed cleanup leaves the verdict
  // unchanged.
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double a = median(parse), b = median(fill);
  // Pairs the times by round, so this can differ from b / a. With parses of 100, 200, 300 ms and
  // fills of 20, 80, 30 ms the medians give 30 / 200 = 0.15, but the ratios 0.2, 0.4, 0.1 have the
  // median 0.2.
  const double ratio = qvbench::medianOfRatios(fill, parse);
  std::printf("document: %.1f MB, %d measurements, %d selections, %d scans (read: %zu scans, %zu measurements, "
              "%zu layers, %zu selections)\n",
              unpacked.size() / 1e6, kMeasurements, kSelections, kScans, records[0], records[1], records[2],
              records[3]);
  std::printf("(a) typed parse:               median %8.1f ms over %d rounds\n", a * 1e3, rounds);
  std::printf("(b) scan nodes + view state:   median %8.1f ms\n", b * 1e3);
  // The shares come from separate runs set against the median of (b), so they need not add up to
  // 100 %.
  std::printf("    scans %.1f ms (%.0f%%), measurements %.1f ms (%.0f%%), segments %.1f ms (%.0f%%)\n",
              median(scans) * 1e3, 100 * median(scans) / b, median(measured) * 1e3, 100 * median(measured) / b,
              median(segments) * 1e3, 100 * median(segments) / b);
  const bool met = ratio <= 0.25;
  std::printf("ratio (b)/(a) = %.3f, median of the per-round ratios (goal <= 0.25): %s\n", ratio,
              met ? "met" : "MISSED");
  qvbench::printLoadAverage();
  return met ? 0 : 1;
}
