/*
 * Makes small selections around the origin, gives them as JSON and has an external script test
 * them point by point. A builder returns a Built; the test sets modifiers on its node, and
 * selectionJson then joins them to the shape text, so it has to run after the last change and
 * before the node is given away. numpyInside writes the case and the points to a scratch
 * directory, runs the script and returns its answers. The random points fill the cube from -3 to
 * 3, which the shapes cover in part.
 */
#pragma once
// Selection fixtures for the containment and writer tests: each builder makes
// a record and the same selection as the JSON that the numpy checker
// (data/selection_containment.py) reads.
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/SelectionRecords.h"
#include "platform/filter/PlaneEquation.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace seltest {

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Data::PlaneEquation;
using Korveth::Nexmora::Foundation::QvMortonCodeHelper;
using V3 = QvVector3T<double>;

// Seventeen digits bring a double back unchanged. NaN and the infinities are spelled as Python's
// json module reads them, although standard JSON has no such numbers. The longest result has 24
// characters, so the buffer is ample.
inline std::string num(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

inline std::string planeJson(const ZuGePlane& p) {
  double a, b, c, d;
  p.getCoefficients(a, b, c, d);
  return "[" + num(a) + "," + num(b) + "," + num(c) + "," + num(d) + "]";
}

template <class Planes>
std::string planesJson(const Planes& planes) {
  std::string s = "[";
  for (const auto& p : planes) s += (s.size() > 1 ? "," : "") + planeJson(p);
  return s + "]";
}

inline std::string prismJson(const tyTriangleSelectionVolume& v) {
  std::string s = "{\"planes\":" + planesJson(v.planes) + ",\"corners\":[";
  for (int i = 0; i < 6; ++i)
    s += std::string(i ? "," : "") + "[" + num(v.corners[i].x) + "," + num(v.corners[i].y) + "," + num(v.corners[i].z) +
         "]";
  return s + "]}";
}

inline tyTriangleSelectionVolume prism(V3 a, V3 b, V3 c, V3 up) {
  return tyTriangleSelectionVolume::fromTriangle(a, b, c, up);
}

// A record with its JSON (shape only; modifiers are added by `modifiersJson`).
struct Built {
  // A caller may move this away; the shape text stays valid but does not follow later changes to
  // the node.
  std::unique_ptr<SelectionNode> node;
  std::string shape;  // JSON members of the shape, without braces
};

inline Built rectangle() {
  auto n = std::make_unique<RectangleSelectionNode>();
  // The two prisms share the diagonal from (-2, -1) to (1, 2), so their bases form the rectangle x
  // -2 to 1, y -1 to 2 at z = -1.5.
  n->volumes[0] = prism({-2, -1, -1.5}, {1, -1, -1.5}, {1, 2, -1.5}, {0.3, 0.2, 2.5});
  n->volumes[1] = prism({-2, -1, -1.5}, {1, 2, -1.5}, {-2, 2, -1.5}, {0.3, 0.2, 2.5});
  std::string s = "\"kind\":\"prisms\",\"prisms\":[" + prismJson(n->volumes[0]) + "," + prismJson(n->volumes[1]) + "]";
  return {std::move(n), s};
}

inline Built lasso() {
  auto n = std::make_unique<LassoSelectionNode>();
  // Neighbouring prisms share a base edge: the first two the one from (0.5, -2.2) to (0, 1), the
  // last two the one from (2.5, 0.3) to (0, 1).
  n->volumes = {prism({-2.5, -2, -2}, {0.5, -2.2, -2}, {0, 1, -1.8}, {0, 0, 3.2}),
                prism({0.5, -2.2, -2}, {2.5, 0.3, -2}, {0, 1, -1.8}, {0, 0, 3.2}),
                prism({0, 1, -1.8}, {2.5, 0.3, -2}, {1.2, 2.6, -1.5}, {-0.4, 0.1, 2.9})};
  n->volumeCount = 3;
  std::string s = "\"kind\":\"prisms\",\"prisms\":[";
  for (size_t i = 0; i < n->volumes.size(); ++i) s += (i ? "," : "") + prismJson(n->volumes[i]);
  return {std::move(n), s + "]"};
}

inline Built plane() {
  auto n = std::make_unique<PlaneSelectionNode>();
  n->plane = ZuGePlane(1.0, 2.0, -0.5, 0.3);
  n->distance = 0.7;
  // The distance is written out by hand and has to be changed together with the one above.
  std::string json = "\"kind\":\"plane\",\"plane\":" + planeJson(n->plane) + ",\"distance\":0.7";
  return {std::move(n), json};
}

inline Built multiPlane() {
  auto n = std::make_unique<MultiPlaneSelectionNode>();
  n->planes = {ZuGePlane(1, 0.2, 0, -1.5), ZuGePlane(-1, 0.1, 0.3, -1.2), ZuGePlane(0.1, 1, 0, -2),
               ZuGePlane(0, -1, 0.2, -1.1), ZuGePlane(0.3, 0.3, 1, -1.7)};
  std::string json = "\"kind\":\"multiplane\",\"planes\":" + planesJson(n->planes);
  return {std::move(n), json};
}

inline Built spheres() {
  auto n = std::make_unique<SphereSelectionNode>();
  n->spheres = {{{-1, 0.5, 0.2}, 1.3}, {{1.5, -1, 1}, 0.9}};
  // Typed by hand, so it must follow any change to the spheres. Their centres are about 3.02
  // apart, more than the radii's sum of 2.2, so they do not touch.
  std::string s = "\"kind\":\"spheres\",\"spheres\":[[-1,0.5,0.2,1.3],[1.5,-1,1,0.9]]";
  return {std::move(n), s};
}

inline Built octree(uint32_t depth = 4, double size = 6.0, size_t count = 1500, uint32_t seed = 7) {
  auto n = std::make_unique<OctreeSelectionNode>();
  // Each level takes three bits: depth 4 gives 4,096 cells and depth 10 gives 2^30, the deepest
  // that fits in 32 bits. Deeper trees draw from 4,096 codes.
  const uint32_t cells = depth <= 10 ? (1u << (3 * std::min(depth, 10u))) : 4096u;
  std::mt19937 random(seed);
  std::vector<uint32_t> codes;
  // The modulo works on the generator's own output, whose sequence the C++ standard fixes, so a
  // seed gives the same codes everywhere. Codes can repeat.
  for (size_t i = 0; i < count; ++i) codes.push_back(static_cast<uint32_t>(random() % cells));
  n->octree = std::make_unique<QvOctreeStructureVec>(QvMortonCodeHelper({-3, -3, -3}, size, depth), depth, codes);
  std::string s = "\"kind\":\"octree\",\"min\":[-3,-3,-3],\"size\":" + num(size) +
                  ",\"depth\":" + std::to_string(depth) + ",\"codes\":[";
  for (size_t i = 0; i < codes.size(); ++i) s += (i ? "," : "") + std::to_string(codes[i]);
  return {std::move(n), s + "]"};
}

inline Built multi() {
  auto n = std::make_unique<MultiSelectionNode>();
  Built r = rectangle(), s = spheres(), p = plane();
  n->rectangles.push_back(static_cast<RectangleSelectionNode&>(*r.node));
  n->spheres.push_back(static_cast<SphereSelectionNode&>(*s.node));
  MultiSelectionNode inner;
  inner.planes.push_back(static_cast<PlaneSelectionNode&>(*p.node));
  // Set on the copy inside inner, so the JSON below adds the flag to p.shape by hand.
  inner.planes.back().inverted = true;
  inner.memberCount = 1;
  n->multis.push_back(std::move(inner));
  n->memberCount = 3;
  std::string json = "\"kind\":\"multi\",\"members\":[{" + r.shape + "},{" + s.shape +
                     "},{\"kind\":\"multi\",\"members\":[{" + p.shape + ",\"inverted\":true}]}]";
  return {std::move(n), json};
}

// The limit box: outward planes of a rotated box.
inline std::array<ZuGePlane, 6> limitPlanes() {
  // Three pairs of opposite planes: entries 0 and 1 keep 0.2 x + z between -1.6 and 1.4, entries 2
  // and 4 bound y + 0.1 z, and entries 3 and 5 bound x - 0.2 z.
  return {ZuGePlane(0.2, 0, 1, -1.4),  ZuGePlane(-0.2, 0, -1, -1.6), ZuGePlane(0, 1, 0.1, -2),
          ZuGePlane(1, 0, -0.2, -2.2), ZuGePlane(0, -1, -0.1, -1.8), ZuGePlane(-1, 0, 0.2, -2.1)};
}

// A clip list over scan "A": its node clips what lies in x + 0.3 y < 0.2 and
// inside a slab |z| <= 1.2 (or, with `outside`, the rest of scan A).
inline ClipManagerNode clipList(bool outside) {
  ClipNode node;
  node.id = L"6f1c1e2a-3b4c-4d5e-8f90-112233445566";
  node.outside = outside;
  node.fileIds = {L"A"};
  MultiPlaneFilterNode f;
  // The side where the plane's value is negative is the inside: the origin gives -0.2 and is in,
  // (1, 0, 0) gives 0.8 and is out.
  f.planes = {ZuGePlane(1, 0.3, 0, -0.2)};
  f.id = node.id;
  node.multiPlanes.push_back(f);
  MultiPlaneFilterNode box;
  box.planes = {ZuGePlane(0, 0, 1, -1.2), ZuGePlane(0, 0, -1, -1.2)};
  node.multiPlaneLimitBoxes.push_back(box);
  node.filterCount = 1;
  ClipManagerNode list;
  list.clipNodes.push_back(node);
  return list;
}

// Covers multi-plane filters, the kind that clipList makes. Filter k needs a limit box at index k.
inline std::string clipListJson(const ClipManagerNode& list) {
  std::string s = "{\"op\":" + std::to_string(list.operationFlag) + ",\"nodes\":[";
  for (size_t i = 0; i < list.clipNodes.size(); ++i) {
    const ClipNode& n = list.clipNodes[i];
    s += std::string(i ? "," : "") + "{\"outside\":" + (n.outside ? "true" : "false") + ",\"scans\":[";
    for (size_t k = 0; k < n.fileIds.size(); ++k)
      s += std::string(k ? "," : "") + "\"" + std::string(n.fileIds[k].begin(), n.fileIds[k].end()) + "\"";
    s += "],\"filters\":[";
    for (size_t k = 0; k < n.multiPlanes.size(); ++k)
      s += std::string(k ? "," : "") + "{\"planes\":" + planesJson(n.multiPlanes[k].planes) +
           ",\"box\":" + planesJson(n.multiPlaneLimitBoxes[k].planes) + "}";
    s += "]}";
  }
  return s + "]}";
}

// The selection JSON with the record's modifiers.
inline std::string selectionJson(const SelectionNode& n, const std::string& shape) {
  std::string s = "{" + shape + ",\"inverted\":" + (n.inverted ? "true" : "false");
  // The planes count only while the box is enabled; otherwise this is null even if some are
  // stored.
  s += ",\"limitbox\":" + (n.limitBoxEnabled ? planesJson(n.limitBoxPlanes) : std::string("null"));
  s += ",\"clips\":" + (n.clipFilters.empty() ? std::string("null") : clipListJson(n.clipFilters));
  s += ",\"trees\":[";
  for (size_t i = 0; i < n.trees.size(); ++i)
    s += std::string(i ? "," : "") + "\"" + std::string(n.trees[i].fileId.begin(), n.trees[i].fileId.end()) + "\"";
  return s + "]}";
}

inline std::vector<V3> randomPoints(size_t count, uint32_t seed = 11) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::vector<V3> points(count);
  // The braces fix the order of the three draws as x, y, z; as arguments of a function call it
  // would be open.
  for (V3& p : points) p = {u(random), u(random), u(random)};
  return points;
}

// Runs the numpy checker on a case; one 0/1 byte per point.
inline std::vector<uint8_t> numpyInside(const std::string& caseJson, const std::vector<V3>& points) {
  qvtest::ScratchDir dir;
  qvtest::writeFile(dir / "case.json", caseJson);
  // 24 bytes are three doubles. Copying the whole vector at once relies on V3 holding just these,
  // without padding.
  std::vector<uint8_t> raw(points.size() * 24);
  std::memcpy(raw.data(), points.data(), raw.size());
  qvtest::writeFile(dir / "points.f64", raw);
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/platform/engine/data/selection_containment.py";
  const auto run = qvtest::runCommand(qvtest::python() + " " + script + " " + (dir / "case.json").string() + " " +
                                      (dir / "points.f64").string() + " " + (dir / "out.u8").string());
  // A failure here does not stop the function: the result file is still read, and
  // expectSameAsNumpy checks its length.
  EXPECT_EQ(run.status, 0) << run.output;
  return qvtest::readFileBytes(dir / "out.u8");
}

inline const std::wstring kScanA = L"A";
inline const std::wstring kScanB = L"B";
// Returns a reference to one of the two constants, so its address can be handed to contains. With
// an odd count the middle point goes to B: of 5 points, two are A's and three B's.
inline const std::wstring& scanOf(size_t i, size_t count) { return i < count / 2 ? kScanA : kScanB; }

}  // namespace seltest
