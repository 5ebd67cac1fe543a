#pragma once
// Shared helpers of the kernel tests: seeded random values, relative
// comparisons, conversions to Eigen, and hook tables swapped under a guard.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <Eigen/Dense>
#include <random>

#include "geometry/GeCurve3d.h"
#include "geometry/GeometryTypes.h"

namespace getest {

inline Eigen::Vector3d eig(const ZuGeVector3d& v) { return {v.x, v.y, v.z}; }
inline Eigen::Vector3d eig(const ZuGePoint3d& p) { return {p.x, p.y, p.z}; }
inline ZuGePoint3d point(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }
inline ZuGeVector3d vector(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

// |a - b| within 1e-9 relative to the larger magnitude (absolute below 1).
inline ::testing::AssertionResult nearRel(double a, double b, double rel = 1e-9) {
  const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  if (std::fabs(a - b) <= rel * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " vs " << b << " (diff " << std::fabs(a - b) << ")";
}
inline ::testing::AssertionResult nearRel(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double rel = 1e-9) {
  const double scale = std::max({1.0, a.norm(), b.norm()});
  if ((a - b).norm() <= rel * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.transpose() << ") vs (" << b.transpose() << ")";
}
inline ::testing::AssertionResult nearRel(const ZuGePoint3d& a, const Eigen::Vector3d& b, double rel = 1e-9) {
  return nearRel(eig(a), b, rel);
}
inline ::testing::AssertionResult nearRel(const ZuGeVector3d& a, const Eigen::Vector3d& b, double rel = 1e-9) {
  return nearRel(eig(a), b, rel);
}

class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
  Eigen::Vector3d vec(double range = 10.0) {
    return {uniform(-range, range), uniform(-range, range), uniform(-range, range)};
  }
  Eigen::Vector3d unit() {
    for (;;) {
      const Eigen::Vector3d v = vec(1.0);
      if (v.norm() > 0.1) return v.normalized();
    }
  }

 private:
  std::mt19937_64 engine_;
};

// Counts live kernel allocations (objects and arrays) through the hook table.
struct CountingHooks {
  static inline std::atomic<long> live{0};
  static inline std::atomic<long> total{0};
  static void* allocate(size_t bytes) {
    ++live;
    ++total;
    return std::malloc(bytes);
  }
  static void releaseSized(void* p, size_t) {
    if (p != nullptr) --live;
    std::free(p);
  }
  static void release(void* p) {
    if (p != nullptr) --live;
    std::free(p);
  }
};

inline void* failingAllocate(size_t) { return nullptr; }

// Counts like CountingHooks and fails every allocation after the first `budget`.
struct BudgetHooks {
  static inline std::atomic<long> budget{0};
  static void* allocate(size_t bytes) {
    if (budget-- <= 0) return nullptr;
    return CountingHooks::allocate(bytes);
  }
};

// Puts the hook table back even when an expectation fails.
struct HookGuard {
  GeometryHooksTable saved = GeometryHooks;
  ~HookGuard() { GeometryHooks = saved; }
  void counting() {
    CountingHooks::live = 0;
    CountingHooks::total = 0;
    GeometryHooks.allocate = &CountingHooks::allocate;
    GeometryHooks.allocateArray = &CountingHooks::allocate;
    GeometryHooks.releaseSized = &CountingHooks::releaseSized;
    GeometryHooks.release = &CountingHooks::release;
  }
  // Counting, with the k-th and every later allocation failing.
  void failingAfter(long k) {
    counting();
    BudgetHooks::budget = k;
    GeometryHooks.allocate = &BudgetHooks::allocate;
    GeometryHooks.allocateArray = &BudgetHooks::allocate;
    GeometryHooks.allocateObject = [](size_t bytes, uint32_t, const void*) { return BudgetHooks::allocate(bytes); };
    GeometryHooks.allocateObjectArray = [](size_t bytes, uint32_t, uint32_t, const void*) {
      return BudgetHooks::allocate(bytes);
    };
  }
  void failing() {
    GeometryHooks.allocate = &failingAllocate;
    GeometryHooks.allocateArray = &failingAllocate;
  }
};

// A test curve over the period [0, 2 pi] whose class states only its
// evaluator: the other slots every curve class must give answer as for a
// fixed curve that cannot be moved, trimmed, reversed or split.
template <class Derived>
class PeriodicTestCurve : public ZuGeImpCurve3d {
 public:
  static constexpr double kPeriod = 2 * 3.141592653589793;
  void getInterval(ZuGeInterval& interval, bool, bool) const override { interval.set(0.0, kPeriod); }
  using ZuGeImpCurve3d::getInterval;
  bool isPeriodic(double& period, bool) const override {
    period = kPeriod;
    return true;
  }
  int kind(bool) const override { return geKindCurve; }
  ZuGeImpObject* copy(const void* owner) const override {
    return newGeometryObject<Derived>(owner, static_cast<const Derived&>(*this));
  }
  ZuGeImpObject* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol&) const override { return &other == this; }
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d&) override { return *this; }
  ZuGeImpCurve3d& resetInterval() override { return *this; }
  ZuGeImpCurve3d& setInterval(const ZuGeInterval&, bool) override { return *this; }
  ZuGeImpCurve3d& reverseParam() override { return *this; }
  bool isDegenerate(ZuGeImpEntity3d*& entity, const ZuGeTol&) const override {
    entity = nullptr;
    return false;
  }
  bool isDegenerate(int&, const ZuGeTol&) const override { return false; }
  void split(double, ZuGeImpCurve3d*& a, ZuGeImpCurve3d*& b) const override { a = b = nullptr; }
};

// A figure-eight: (sin 2t, sin t, 0) over [0, 2 pi], crossing itself at the
// origin (t = 0 and pi); its seam at t = 0 / 2 pi is no crossing.
class FigureEight : public PeriodicTestCurve<FigureEight> {
 public:
  void evaluate(int, ZuGeCurveEvalRecord& record, const void*) const override {
    const double t = record.param;
    record.setPoint(ZuGePoint3d(std::sin(2 * t), std::sin(t), 0));
    record.setDerivative(1, ZuGeVector3d(2 * std::cos(2 * t), std::cos(t), 0));
    record.setDerivative(2, ZuGeVector3d(-4 * std::sin(2 * t), -std::sin(t), 0));
    record.setDerivative(3, ZuGeVector3d(-8 * std::cos(2 * t), -std::cos(t), 0));
  }
};

}  // namespace getest
