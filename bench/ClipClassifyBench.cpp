// The classifier the selection manager installs, over points in memory:
// four clip nodes (rectangle, lasso of 12 prisms, plane slab, multi-plane),
// each under a limit box, and a delete tree of a sphere and an octree. Prints
// the single-core rate, the rate of a hand-written loop over the same planes
// in the same run, and the TBB scaling for 1, 2, 4 and all threads.
//
// usage: ClipClassifyBench [points]   (default 20,000,000)
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "BenchVerdict.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/filter/GeometryVolumeFilterFactory.h"
#include "QvBoxFilter.h"
#include "QvConvexFilter.h"
#include "QvPlaneSlabFilter.h"
#include "QvPolygonPrismFilter.h"

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Data;
using V3 = QvVector3T<double>;

namespace {

// The std::function is called once per measurement, not once per point, so its indirect call does
// not weigh on the rates. A steady clock keeps adjustments of the system time out of the result.
double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes over `host`, so callers must pass a freshly allocated filter that nothing else owns. The
// box spans the same -10 to 10 range as the points. Callers use the result without a null test, so
// each host passed in has to be convertible.
QvSharedPtr<GeometryVolumeFilter> engineFilter(QvSpatialFilter* host) {
  QvSharedPtr<GeometryVolumeFilter> out;
  GeometryVolumeFilterFactory::generateGeoVolFilter(
      QvSharedPtr<QvSpatialFilter>(host), QvBox({-10, -10, -10}, {10, 10, 10}), GeometryVolumeFilter::Extruded, out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The default needs at least 480 MB for the coordinates alone (20,000,000 points of three
  // doubles), plus one byte per point for each of the three flag arrays.
  const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000000u;
  std::vector<V3> points(count);
  {
    // The fixed seed gives the same points on each run of the same build, so the printed counts
    // can be compared between runs. Braced initialisers are evaluated left to right, which fixes
    // the order of x, y and z.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> u(-10, 10);
    for (V3& p : points) p = {u(random), u(random), u(random)};
  }
  const std::wstring scanId = L"scan";

  // Clip volumes.
  std::vector<V3> polygon;
  // The radius alternates between 5 and 3, giving a seven-pointed star. It is concave, so one set
  // of planes cannot describe it and it has to be cut up: 14 corners make 14 - 2 = 12 triangles,
  // the number of prisms to expect in the line printed below.
  for (int k = 0; k < 14; ++k) {
    const double r = k % 2 ? 3.0 : 5.0, a = 2 * M_PI * k / 14;
    polygon.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  // The order is fixed: the hand-written loop later picks rectangle, lasso, slab and multi-plane
  // by the indices 0 to 3.
  const QvSharedPtr<GeometryVolumeFilter> volumes[] = {
      engineFilter(new QvBoxFilter(V3(-9, -9, -9), V3(-4, -3, 2))),
      engineFilter(new QvPolygonPrismFilter({2, 2, -3}, {0, 0, 1}, polygon, 0, 4)),
      engineFilter(new QvPlaneSlabFilter({0, 0, 7}, {0.1, 0.2, 1}, 0.75)),
      engineFilter(
          new QvConvexFilter({{{1, 0, 0}, -9}, {{-1, 0, 0}, 6}, {{0, 1, 0}, -9}, {{0, -1, 0}, 5}, {{0, 0, -1}, -9}})),
  };
  MultiPlaneFilter limit;
  // Read as n·p + d <= 0, the six planes keep each coordinate within -9.5 to 9.5. The points reach
  // 10, so about 14% of them (1 - 0.95 cubed) fall outside, and the limit test has something to
  // reject.
  for (const auto& [n, d] : std::initializer_list<std::pair<V3, double>>{{{0, 0, -1}, -9.5},
                                                                         {{0, 0, 1}, -9.5},
                                                                         {{0, -1, 0}, -9.5},
                                                                         {{1, 0, 0}, -9.5},
                                                                         {{0, 1, 0}, -9.5},
                                                                         {{-1, 0, 0}, -9.5}})
    limit.AddPlane(ZuGePlane(n.x, n.y, n.z, d));
  std::printf("lasso prisms: %zu\n", volumes[1]->getVolumes().size());

  tyPointSelectionManager manager;
  // The clip list as the document gives it, over the one scan.
  ClipManagerNode record;
  {
    // Each volume is turned back into a record node, so the classifier under test is set up
    // through onLoad, as for a document. A node fills the list of its own kind and the matching
    // limit-box list with one entry each. Its fileIds must hold the scan identifier that the
    // queries below pass.
    for (const auto& v : volumes) {
      ClipNode n;
      n.fileIds = {scanId};
      MultiPlaneFilterNode box;
      box.planes = limit.getPlanes();
      switch (v->getKind()) {
        case GeometryVolumeFilter::Kind::Rectangle: {
          RectangleGeometryVolumeFilterNode r;
          // Reads two volumes without checking the count, so the rectangle filter must supply at
          // least two.
          r.volumes = {v->getVolumes()[0], v->getVolumes()[1]};
          n.rectangles = {r};
          n.rectangleLimitBoxes = {box};
          break;
        }
        case GeometryVolumeFilter::Kind::Lasso: {
          LassoGeometryVolumeFilterNode l;
          l.volumes = v->getVolumes();
          n.lassos = {l};
          n.lassoLimitBoxes = {box};
          break;
        }
        case GeometryVolumeFilter::Kind::Plane: {
          PlaneGeometryVolumeFilterNode p;
          p.plane = v->getPlane();
          p.distance = v->getDistance();
          n.planes = {p};
          n.planeLimitBoxes = {box};
          break;
        }
        case GeometryVolumeFilter::Kind::MultiPlane: {
          MultiPlaneFilterNode m;
          m.planes = v->getPlanes();
          n.multiPlanes = {m};
          n.multiPlaneLimitBoxes = {box};
          break;
        }
      }
      record.clipNodes.push_back(n);
    }
  }
  PointCloudSegmentsNode segments;
  segments.clipManager = std::make_unique<ClipManagerNode>(record);
  auto sphere = std::make_unique<SphereSelectionNode>();
  sphere->spheres = {{{3, -4, 1}, 2.5}};
  std::vector<uint32_t> codes;
  // Gives 586 codes, 0, 7, 14 up to 4095, or about one cell in seven. 4096 is 8 to the power 4,
  // matching the depth of 4 passed to the octree.
  for (uint32_t c = 0; c < 4096; c += 7) codes.push_back(c);
  auto octree = std::make_unique<OctreeSelectionNode>();
  octree->octree = std::make_unique<QvOctreeStructureVec>(
      Korveth::Nexmora::Foundation::QvMortonCodeHelper({-10, -10, -10}, 20, 4), 4, codes);
  OperationTreeIntermNode tree;
  // The hand-written loop joins sphere and octree with ||, so agreement depends on operation 0
  // being the union of the two branches.
  tree.operation = 0;
  tree.left = std::make_unique<OperationTreeIntermNode>();
  tree.left->selection = std::move(sphere);
  tree.right = std::make_unique<OperationTreeIntermNode>();
  tree.right->selection = std::move(octree);
  segments.deleteTree = std::make_unique<OperationTreeIntermNode>(std::move(tree));
  manager.onLoad(segments);

  // The installed classifier, one core.
  std::vector<uint8_t> flags(count);
  // The flag vector is zero-filled before the clock starts, so first-touch page faults are not
  // charged to the classifier. The stored flags are compared later, which also keeps the loop from
  // being optimised away.
  const double engineTime = seconds([&] {
    for (size_t i = 0; i < count; ++i) flags[i] = manager.flagsOf(points[i], scanId);
  });

  // The same classifier over containers of 4096 points, the scan resolved once
  // per container (as the engine flags a loading container).
  std::vector<uint8_t> rangeFlags(count);
  const double rangeTime = seconds([&] {
    // The last container may be short: 10,000 points go as 4096, 4096 and 1808.
    for (size_t i = 0; i < count; i += 4096)
      manager.flagsOfRange(points.data() + i, std::min<size_t>(4096, count - i), scanId, rangeFlags.data() + i);
  });

  // The same tests written out by hand over flat plane arrays.
  std::vector<InwardPrism> prisms[4];
  // Only the rectangle and the lasso are made of prisms. The inward form is prepared here, outside
  // the timing, as are the plane equations below.
  for (int k = 0; k < 2; ++k)
    for (const auto& v : volumes[k]->getVolumes()) prisms[k].push_back(v.inward());
  const PlaneEquation slab = PlaneEquation::fromZuGePlane(volumes[2]->getPlane());
  const double slabDistance = volumes[2]->getDistance();
  std::vector<PlaneEquation> convex, box;
  for (const auto& p : volumes[3]->getPlanes()) convex.push_back(PlaneEquation::fromZuGePlane(p));
  for (const auto& p : limit.getPlanes()) box.push_back(PlaneEquation::fromZuGePlane(p));
  // binary_search needs ascending order, which the loop that built the codes already provides.
  std::vector<uint32_t> sorted = codes;
  const Korveth::Nexmora::Foundation::QvMortonCodeHelper cells({-10, -10, -10}, 20, 4);
  // Stops at the first plane that has the point on its positive side. A point exactly on a plane
  // counts as inside, and an empty list accepts everything.
  auto allBelow = [](const std::vector<PlaneEquation>& planes, const V3& p) {
    for (const auto& e : planes)
      if (e.signedDistance(p) > 0) return false;
    return true;
  };
  auto anyPrism = [](const std::vector<InwardPrism>& list, const V3& p) {
    for (const auto& prism : list)
      if (prism.contains(p)) return true;
    return false;
  };
  std::vector<uint8_t> handFlags(count);
  const double handTime = seconds([&] {
    for (size_t i = 0; i < count; ++i) {
      const V3& p = points[i];
      uint8_t f = 0;
      uint32_t code;
      // 6.25 is the sphere's radius of 2.5 squared, which saves a square root. `code` has no value
      // until cellCode succeeds, so the && must stay in this order.
      if ((p - V3(3, -4, 1)).lengthSquared() <= 6.25 ||
          (cells.cellCode(p, code) && std::binary_search(sorted.begin(), sorted.end(), code)))
        f |= kPointDeleted;
      // All four clip nodes share the same limit box, so one test serves them all: (box and A) or
      // (box and B) equals box and (A or B).
      const bool inBox = allBelow(box, p);
      if (inBox && (anyPrism(prisms[0], p) || anyPrism(prisms[1], p) ||
                    std::fabs(slab.signedDistance(p)) <= slabDistance || allBelow(convex, p)))
        f |= kPointClipped;
      handFlags[i] = f;
    }
  });
  size_t differ = 0, deleted = 0, clipped = 0;
  // Has to run before the TBB section, which writes its results into the same `flags` array.
  for (size_t i = 0; i < count; ++i) {
    differ += flags[i] != handFlags[i];
    deleted += (flags[i] & kPointDeleted) != 0;
    clipped += (flags[i] & kPointClipped) != 0;
  }
  std::printf("points %zu: deleted %zu, clipped %zu, disagreeing with the hand loop %zu\n", count, deleted, clipped,
              differ);
  std::printf("classifier, one core: %.1f M points/s\n", count / engineTime / 1e6);
  std::printf("classifier per container, one core: %.1f M points/s (%s the per-point flags)\n", count / rangeTime / 1e6,
              rangeFlags == flags ? "same as" : "DIFFERENT from");
  // A ratio of rates is the inverse ratio of times: 1 s by hand against 2 s for the classifier
  // prints 0.50.
  std::printf("hand-written loop:    %.1f M points/s (classifier at %.2f of it)\n", count / handTime / 1e6,
              handTime / engineTime);
  std::printf("per-container classifier at %.2f of the hand-written loop\n", handTime / rangeTime);

  const int all = static_cast<int>(qvbench::allowedCores());
  double base = 0;
  // The single-thread run must come first, since it sets the base for each speedup. The last entry
  // can repeat an earlier one on a machine with few cores.
  for (int threads : {1, 2, 4, all}) {
    tbb::task_arena arena(threads);
    const double t = seconds([&] {
      arena.execute([&] {
        // The ranges do not overlap, so tasks write to separate bytes of `flags` without a lock
        // while sharing one manager. The arena is built before the clock starts.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 65536), [&](const tbb::blocked_range<size_t>& r) {
          manager.flagsOfRange(points.data() + r.begin(), r.size(), scanId, flags.data() + r.begin());
        });
      });
    });
    const double rate = count / t / 1e6;
    if (threads == 1) base = rate;
    // The ideal is capped at 8 threads: a speedup of 6 on 16 threads shows 6 / 8 = 0.75, not 6 /
    // 16.
    std::printf("TBB %2d threads: %.1f M points/s, speedup %.2f (%.2f of ideal up to 8)\n", threads, rate, rate / base,
                rate / base / std::min(threads, 8));
  }
  qvbench::printLoadAverage();
  // Only a disagreement between the per-point classifier and the hand-written loop fails the run;
  // a per-container mismatch is printed but does not change the exit code.
  return differ == 0 ? 0 : 1;
}
