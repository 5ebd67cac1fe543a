// The measurement road's circle queries: the closest pair of two rims in
// different planes (the generic two-curve search) next to the closed-form
// closest point of a circle to a point.
#include <benchmark/benchmark.h>

#include <cmath>

#include "BenchVerdict.h"
#include "geometry/GeEllipArc3d.h"

namespace {

void BM_NonCoplanarCirclePair(benchmark::State& state) {
  const ZuGeCircArc3d a(ZuGePoint3d(0, 0, 0), ZuGeVector3d(0.2, 0.1, 1.0), 1.5);
  const ZuGeCircArc3d b(ZuGePoint3d(0.7, -0.4, 0.3), ZuGeVector3d(1.0, 0.3, -0.2), 0.8);
  for (auto _ : state) {
    ZuGePoint3d onB;
    const ZuGePoint3d onA = a.closestPointTo(b, onB);
    benchmark::DoNotOptimize(onA);
  }
}
BENCHMARK(BM_NonCoplanarCirclePair);

void BM_CoplanarCirclePair(benchmark::State& state) {
  const ZuGeCircArc3d a(ZuGePoint3d(0, 0, 0), ZuGeVector3d(0, 0, 1), 1.5);
  const ZuGeCircArc3d b(ZuGePoint3d(4, 1, 0), ZuGeVector3d(0, 0, 1), 0.8);
  for (auto _ : state) {
    ZuGePoint3d onB;
    const ZuGePoint3d onA = a.closestPointTo(b, onB);
    benchmark::DoNotOptimize(onA);
  }
}
BENCHMARK(BM_CoplanarCirclePair);

void BM_PointToCircle(benchmark::State& state) {
  const ZuGeCircArc3d a(ZuGePoint3d(0, 0, 0), ZuGeVector3d(0.2, 0.1, 1.0), 1.5);
  double x = 0.0;
  for (auto _ : state) {
    x += 1e-9;
    const ZuGePoint3d p = a.closestPointTo(ZuGePoint3d(2.0 + x, 1.0, 0.5));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PointToCircle);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qvbench::printLoadAverage();
  return 0;
}
