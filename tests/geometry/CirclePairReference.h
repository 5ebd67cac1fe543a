#pragma once
// Circles given by centre, normal and radius, and the closest distance of
// circle pairs by dense sampling in the numpy reference script, against which
// the kernel's circle-pair search is checked.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "geometry/GeEllipArc3d.h"
#include "geometry/GeTestSupport.h"
#include "support/TestData.h"

namespace getest {

struct CircleSpec {
  Eigen::Vector3d c, n;  // the normal may have any length
  double r;
};

// The dense-sampling minimum of each pair, in order. The script samples each
// circle from the kernel circle's own start point, so both sides walk the
// rims alike. Empty, with a failure recorded, when the script fails.
inline std::vector<double> denseCirclePairMinima(const std::vector<std::pair<CircleSpec, CircleSpec>>& pairs) {
  qvtest::ScratchDir dir;
  const std::string in = (dir / "pairs.txt").string(), out = (dir / "minima.txt").string();
  {
    std::ofstream f(in);
    f.precision(17);
    for (const auto& p : pairs)
      for (const CircleSpec* k : {&p.first, &p.second}) {
        ZuGeCircArc3d arc(point(k->c), vector(k->n), k->r);
        const Eigen::Vector3d u = (eig(arc.evalPoint(0.0)) - k->c).normalized();
        const Eigen::Vector3d n = k->n.normalized();
        f << k->c.x() << ' ' << k->c.y() << ' ' << k->c.z() << ' ' << n.x() << ' ' << n.y() << ' ' << n.z() << ' '
          << k->r << ' ' << u.x() << ' ' << u.y() << ' ' << u.z() << '\n';
      }
  }
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/geometry/scripts/curve_pair_reference.py";
  const qvtest::CommandResult run = qvtest::runCommand(qvtest::python() + " " + script + " pairs " + in + " " + out);
  if (run.status != 0) {
    ADD_FAILURE() << run.output;
    return {};
  }
  std::vector<double> minima;
  std::ifstream f(out);
  double reference = 0.0;
  while (minima.size() < pairs.size() && f >> reference) minima.push_back(reference);
  if (minima.size() != pairs.size()) {
    ADD_FAILURE() << "the script answered " << minima.size() << " of " << pairs.size() << " pairs";
    return {};
  }
  return minima;
}

}  // namespace getest
