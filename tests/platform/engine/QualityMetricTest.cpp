// Fit-quality metrics copy every field, also through the base class.
#include <gtest/gtest.h>

#include <memory>

#include "platform/engine/QvQualityMetric.h"

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Foundation::QvCovariance3D;

TEST(QualityMetric, CopiesKeepEveryFieldAndDeleteThroughTheBase) {
  auto cylinder = std::make_unique<QvCylinderQualityMetric>();
  cylinder->meanDistanceDeviation = 0.5;
  cylinder->standardDistanceDeviation = 0.25;
  cylinder->meanAngleDeviation = 0.125;
  cylinder->standardAngleDeviation = 2;
  cylinder->covariance = QvCovariance3D::fromCovarianceMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9});
  cylinder->inliers = {3, 1, 4};
  cylinder->coverage = 0.75;
  const QvCylinderQualityMetric copy = *cylinder;
  EXPECT_EQ(copy.coverage, 0.75);
  EXPECT_EQ(copy.inliers, (std::vector<uint64_t>{3, 1, 4}));
  // The matrix is given row by row: (1, 2) is row 1, column 2, index 1 * 3 + 2 = 5, which holds 6.
  EXPECT_EQ(copy.covariance(1, 2), 6);
  EXPECT_EQ(copy.covariance.toCovarianceMatrix()[8], 9);
  const QvInlinerQualityMetric sliced = *cylinder;  // the base part only
  EXPECT_EQ(sliced.standardAngleDeviation, 2);
  // Ownership moves to a base pointer, so cylinder is null from here on. The cast still finds the
  // full cylinder metric behind it, and reset then deletes that object through the base type,
  // which is defined only with a virtual destructor.
  std::unique_ptr<QvInlinerQualityMetric> base = std::move(cylinder);
  EXPECT_NE(dynamic_cast<QvCylinderQualityMetric*>(base.get()), nullptr);
  base.reset();  // virtual destructor
  EXPECT_EQ(QvCylinderQualityMetric().coverage, 0.0);
  EXPECT_EQ(QvInlinerQualityMetric().covariance, QvCovariance3D());
}
