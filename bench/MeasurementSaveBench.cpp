// Time of writing 10,000 measurement nodes (all six writing kinds in turn,
// distances on desktop cylinder endpoints under a fixed snap frame) into a
// "Measurements" element and formatting the document as the save does.
// Prints the best of five runs for each step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "annotations/AnnotationObjects.h"
#include "annotations/Measurements.h"
#include "annotations/QvProjectStateBase.h"
#include "BenchVerdict.h"
#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CxmlFormatter.h"

namespace {

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvCylinder;
using Korveth::Nexmora::Foundation::QvRotationMatrix;
using V3 = Korveth::Nexmora::Foundation::QvVector3T<double>;

// A project state that loads nothing: the override ignores its arguments and reports success,
// which is enough for the nodes to be built on.
class BenchState : public QvProjectStateBase {
 public:
  Korveth::Nexmora::Foundation::QvCode loadProjectFile(QvProjectInfoMgr&, bool) override {
    return Korveth::Nexmora::Foundation::QV_SUCCESS;
  }
};

// The index picks the kind by its remainder modulo 6 and also serves as the x coordinate, so nodes
// of one kind differ. With 10,000 nodes, kinds 0 to 3 occur 1,667 times and the last two 1,666
// times.
std::vector<std::unique_ptr<tyMeasurement>> makeNodes(BenchState& state, size_t count) {
  std::vector<std::unique_ptr<tyMeasurement>> nodes;
  nodes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const double f = static_cast<double>(i);
    switch (i % 6) {
      case 0: {
        auto n = std::make_unique<QvNote>(&state);
        n->setPosition({f, 1, 2});
        n->getInfo().title = L"note";
        nodes.push_back(std::move(n));
        break;
      }
      case 1: {
        auto d = std::make_unique<tyDistanceMeasurement>(&state);
        d->setPick1(std::make_shared<DesktopCylinderEndpoint>(QvCylinder({f, 0, 0}, {0, 0, 1}, 0.1), 1, V3{f, 0, 0}));
        d->setPick2(std::make_shared<QvCoordinateEndpoint>(V3{f, 3, 4}));
        d->setSnapFrame(std::make_unique<SnapFrameFixed>(QvRotationMatrix::identity()));
        d->setSnapMode(static_cast<uint32_t>(i % 3));
        // The picks, the snap frame and the mode are all set before these two calls, so both work
        // on the complete input.
        d->updateEndpointResolver();
        d->update();
        nodes.push_back(std::move(d));
        break;
      }
      case 2: {
        auto s = std::make_unique<SinglePointMeasurement>(&state);
        s->setPick(std::make_shared<QvCoordinateEndpoint>(V3{f, 5, 5}));
        nodes.push_back(std::move(s));
        break;
      }
      case 3: {
        auto a = std::make_unique<AdvancedMeasurement>(&state);
        a->setPoints({f, 0, 0}, {f + 1, 0, 1});
        a->setNormals({0, 0, 1}, {1, 0, 0});
        a->update();
        nodes.push_back(std::move(a));
        break;
      }
      case 4: {
        auto a = std::make_unique<AngleMeasurement>(&state);
        // Seen from the middle pick, the others lie at (0, 1, 0) and (1, 0, 0), a right angle
        // whatever the index.
        a->setPicks({f, 1, 0}, {f, 0, 0}, {f + 1, 0, 0});
        a->update();
        nodes.push_back(std::move(a));
        break;
      }
      default: {
        auto p = std::make_unique<tySinglePick>(&state);
        p->setPosition({f, 7, 7});
        nodes.push_back(std::move(p));
        break;
      }
    }
  }
  return nodes;
}

}  // namespace

int main() {
  constexpr size_t kCount = 10000;
  BenchState state;
  // Built once, outside the timed part; each run writes the same nodes. The state is declared
  // first and so outlives them.
  const auto nodes = makeNodes(state, kCount);
  double bestWrite = 1e30, bestFormat = 1e30;
  size_t bytes = 0;
  for (int run = 0; run < 5; ++run) {
    // A fresh document per run keeps elements from piling up. It is destroyed at the end of the
    // loop body, after the last clock reading, so its teardown is not timed.
    CqvpDocument document;
    auto* root = new CqvpKorveth();
    document.setRoot(root);
    document.typedRoot = root;
    auto* measurements = new CqvpMeasurements();
    root->addChild(measurements);
    root->Measurements = measurements;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& node : nodes)
      if (node->getInfo().saveFlag) node->writeToElement(measurements);
    const auto t1 = std::chrono::steady_clock::now();
    // Creating the stream and growing its buffer fall between t1 and t2, so they count as
    // formatting time.
    std::ostringstream out;
    out.precision(15);
    CxmlFormatter formatter(out);
    formatter.formatDocument(document);
    const auto t2 = std::chrono::steady_clock::now();
    // Copying the text out to measure it comes after t2 and stays out of the figures.
    bytes = out.str().size();
    bestWrite = std::min(bestWrite, std::chrono::duration<double, std::milli>(t1 - t0).count());
    bestFormat = std::min(bestFormat, std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::printf("measurements: %zu\n", kCount);
  std::printf("element writers: %.2f ms\n", bestWrite);
  std::printf("document formatting: %.2f ms (%zu bytes)\n", bestFormat, bytes);
  // The two minima may come from different runs: 10 + 30 ms and 12 + 25 ms would print 35 ms, less
  // than either run took.
  std::printf("total: %.2f ms\n", bestWrite + bestFormat);
  qvbench::printLoadAverage();
  return 0;
}
