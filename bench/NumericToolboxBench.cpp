// The numeric toolbox's dense solvers against Eigen in the same run.
//
// For n = 2, 3, 4 and 6: the symmetric eigen-solver (`solveSymmetricEigen`
// against `SelfAdjointEigenSolver::compute`) and LU factorisation with one
// solve (`luDecompose` + `luSolve` against `PartialPivLU` and `solve`). Both
// sides read the same 64 seeded random matrices in turn and build their own
// matrix from them on every iteration; each keeps its storage between
// iterations (Eigen uses fixed-size matrices up to 4 and `MatrixXd` for 6).
// Compare the Nm and Eigen lines of one size for the ratio.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <random>
#include <vector>

#include "BenchVerdict.h"
#include "geometry/NmMatrix.h"

namespace {

constexpr int kInputs = 64;

// kInputs symmetric n x n matrices, row-major, and right-hand sides.
struct Inputs {
  std::vector<double> matrices, rhs;
  explicit Inputs(int n) : matrices(kInputs * n * n), rhs(kInputs * n) {
    std::mt19937_64 rng(1234 + n);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < kInputs; ++k) {
      double* m = &matrices[k * n * n];
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) m[i * n + j] = m[j * n + i] = u(rng) + (i == j ? 2.0 : 0.0);
      for (int i = 0; i < n; ++i) rhs[k * n + i] = u(rng);
    }
  }
};

template <int N>
using EigenMatrix = std::conditional_t<(N <= 4), Eigen::Matrix<double, N, N, Eigen::RowMajor>, Eigen::MatrixXd>;
template <int N>
using EigenVector = std::conditional_t<(N <= 4), Eigen::Matrix<double, N, 1>, Eigen::VectorXd>;

template <int N>
void NmSymmetricEigen(benchmark::State& state) {
  const Inputs in(N);
  NmMatrix a(N);
  NmVector lambda(N);
  int k = 0;
  for (auto _ : state) {
    const double* m = &in.matrices[k * N * N];
    for (int i = 0; i < N * N; ++i) a.data()[i] = m[i];
    benchmark::DoNotOptimize(solveSymmetricEigen(a, lambda));
    benchmark::DoNotOptimize(lambda.data());
    k = (k + 1) % kInputs;
  }
}

template <int N>
void EigenSymmetricEigen(benchmark::State& state) {
  const Inputs in(N);
  EigenMatrix<N> a(N, N);
  Eigen::SelfAdjointEigenSolver<EigenMatrix<N>> solver(N);
  int k = 0;
  for (auto _ : state) {
    a = Eigen::Map<const EigenMatrix<N>>(&in.matrices[k * N * N], N, N);
    solver.compute(a);
    benchmark::DoNotOptimize(solver.eigenvalues().data());
    benchmark::DoNotOptimize(solver.eigenvectors().data());
    k = (k + 1) % kInputs;
  }
}

template <int N>
void NmLuSolve(benchmark::State& state) {
  const Inputs in(N);
  NmMatrix a(N);
  NmIntVector pivots(N);
  NmVector b(N);
  int k = 0;
  for (auto _ : state) {
    const double* m = &in.matrices[k * N * N];
    for (int i = 0; i < N * N; ++i) a.data()[i] = m[i];
    for (int i = 0; i < N; ++i) b[i] = in.rhs[k * N + i];
    benchmark::DoNotOptimize(luDecompose(a, pivots, 1e-12));
    luSolve(a, pivots, b);
    benchmark::DoNotOptimize(b.data());
    k = (k + 1) % kInputs;
  }
}

template <int N>
void EigenLuSolve(benchmark::State& state) {
  const Inputs in(N);
  EigenMatrix<N> a(N, N);
  EigenVector<N> b(N), x(N);
  Eigen::PartialPivLU<EigenMatrix<N>> lu(N);
  int k = 0;
  for (auto _ : state) {
    a = Eigen::Map<const EigenMatrix<N>>(&in.matrices[k * N * N], N, N);
    b = Eigen::Map<const EigenVector<N>>(&in.rhs[k * N], N);
    lu.compute(a);
    x = lu.solve(b);
    benchmark::DoNotOptimize(x.data());
    k = (k + 1) % kInputs;
  }
}

}  // namespace

BENCHMARK(NmSymmetricEigen<2>);
BENCHMARK(EigenSymmetricEigen<2>);
BENCHMARK(NmSymmetricEigen<3>);
BENCHMARK(EigenSymmetricEigen<3>);
BENCHMARK(NmSymmetricEigen<4>);
BENCHMARK(EigenSymmetricEigen<4>);
BENCHMARK(NmSymmetricEigen<6>);
BENCHMARK(EigenSymmetricEigen<6>);
BENCHMARK(NmLuSolve<2>);
BENCHMARK(EigenLuSolve<2>);
BENCHMARK(NmLuSolve<3>);
BENCHMARK(EigenLuSolve<3>);
BENCHMARK(NmLuSolve<4>);
BENCHMARK(EigenLuSolve<4>);
BENCHMARK(NmLuSolve<6>);
BENCHMARK(EigenLuSolve<6>);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qvbench::printLoadAverage();
  return 0;
}
