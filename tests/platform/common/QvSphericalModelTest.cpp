/*
 * Checks the mapping between pixels of a spherical image and directions in space, where each axis
 * has a start angle, an end angle and a resolution. One table of ranges, rising and falling,
 * partial and full turn, feeds the tests of counts and steps, of the way from pixel to 3-D point
 * and back, and of rebuilding a model from the parameters it reports. The two axes are judged
 * separately: a direction outside one of them gets an index equal to that axis's count, and an
 * axis with unusable input has a count of zero. The last test covers the angle type that carries
 * the inputs.
 */
#include "platform/common/QvSphericalModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using namespace Korveth::Nexmora::Foundation;
using std::numbers::pi;

namespace {

// The value must not be wrapped on the way in, since some ranges below run past pi, such as 2.5 to
// 4.0.
QvAngle rad(double value) { return QvAngle::createFromRadians(value); }

struct ModelCase {
  std::string name;
  // Start may be larger than end; the axis then runs downwards and its step is negative.
  double azimuthStart, azimuthEnd, elevationStart, elevationEnd;
  uint64_t columns, rows;
};

// Exact counts come from resolution = span / count.
QvSphericalModel makeModel(const ModelCase& c) {
  // The resolution carries the sign of the range here, so it is negative for a falling one: (-pi -
  // pi) / 360 is about -0.01745.
  return QvSphericalModel(rad((c.azimuthEnd - c.azimuthStart) / double(c.columns)),
                          rad((c.elevationEnd - c.elevationStart) / double(c.rows)), rad(c.azimuthStart),
                          rad(c.azimuthEnd), rad(c.elevationStart), rad(c.elevationEnd));
}

QvSphericalModel rebuilt(const QvSphericalModel& model) {
  const auto az = model.getAzimuthParameters();
  const auto el = model.getElevationParameters();
  // The third parameter is the signed step, and it is passed back negated on purpose of the check:
  // a model equal to the first one can only result if the direction comes from start and end and
  // not from the sign of the resolution.
  return QvSphericalModel(rad(-az.third), rad(-el.third), rad(az.first), rad(az.second), rad(el.first), rad(el.second));
}

// Angle tables as a raster builds them from getAngleInformation: the first
// angle is the start, or start + step when the step is 0 or negative, and the
// angle grows by one step per entry.
std::vector<double> angleTable(double start, double step, uint64_t count) {
  std::vector<double> table(count);
  // Either way an entry is the lower edge of its pixel, so offsets are always added upwards. For
  // 2.0 down to -1.0 in 300 columns the step is -0.01, pixel 0 spans 1.99 to 2.0, and its entry is
  // 1.99.
  double angle = step <= 0.0 ? start + step : start;
  for (uint64_t i = 0; i < count; ++i, angle += step) table[i] = angle;
  return table;
}

// Column and row angle tables of a model.
std::pair<std::vector<double>, std::vector<double>> angleTables(const QvSphericalModel& model) {
  double azStart, azStep, elStart, elStep;
  model.getAngleInformation(azStart, azStep, elStart, elStep);
  return {angleTable(azStart, azStep, model.getColumnCount()), angleTable(elStart, elStep, model.getRowCount())};
}

// The ranges that cross pi or lie beyond it matter because atan2 only returns values from -pi to
// pi: a point at azimuth 3.5 comes back as about -2.78 and has to be moved by a full turn to fall
// into 2.5 to 4.0. The table is a local static, so the returned reference stays valid.
const std::vector<ModelCase>& modelCases() {
  static const std::vector<ModelCase> cases = {
      {"panorama", pi, -pi, pi / 2, -pi / 2, 360, 180},
      {"panoramaFine", pi, -pi, pi / 2, -pi / 2, 4000, 2000},
      {"increasing", -pi, pi, -pi / 2, pi / 2, 120, 100},
      {"partialDecreasing", 2.0, -1.0, 0.5, -0.5, 300, 100},
      {"partialIncreasing", 0.3, 1.1, -1.2, 0.2, 70, 55},
      {"acrossPiIncreasing", 2.5, 4.0, -0.9, 1.0, 150, 190},
      {"acrossMinusPiDecreasing", -2.5, -4.0, 1.2, -1.2, 90, 60},
      {"mixedSigns", -1.0, 2.0, 1.5, -1.5, 64, 33},
      {"outsidePlusMinusPi", 5.0, 3.0, 0.1, -0.1, 40, 10},
      {"onePixel", 0.2, 0.1, 0.3, 0.4, 1, 1},
      {"fullTurnFromZero", 0.0, 2 * pi, -1.0, 1.0, 720, 10},
  };
  return cases;
}

}  // namespace

TEST(QvSphericalModel, CountsStepsAndParameters) {
  for (const ModelCase& c : modelCases()) {
    SCOPED_TRACE(c.name);
    QvSphericalModel model = makeModel(c);
    // Dividing the span by span / count can miss the whole number by a rounding error, so a count
    // that was cut off instead of rounded could come out one too small.
    EXPECT_EQ(model.getColumnCount(), c.columns);
    EXPECT_EQ(model.getRowCount(), c.rows);
    const auto az = model.getAzimuthParameters();
    const auto el = model.getElevationParameters();
    EXPECT_EQ(az.first, c.azimuthStart);
    EXPECT_EQ(az.second, c.azimuthEnd);
    EXPECT_EQ(el.first, c.elevationStart);
    EXPECT_EQ(el.second, c.elevationEnd);
    double azStart, azStep, elStart, elStep;
    model.getAngleInformation(azStart, azStep, elStart, elStep);
    EXPECT_EQ(azStart, c.azimuthStart);
    EXPECT_EQ(elStart, c.elevationStart);
    EXPECT_EQ(az.third, azStep);
    EXPECT_EQ(el.third, elStep);
    // The pixels tile the range exactly.
    EXPECT_NEAR(azStart + double(c.columns) * azStep, c.azimuthEnd, 1e-12);
    EXPECT_NEAR(elStart + double(c.rows) * elStep, c.elevationEnd, 1e-12);
    // Offsets of up to 255 units stay inside one pixel on both axes.
    const double precision = model.computeTargetPrecision(8);
    EXPECT_EQ(precision, QvSphericalModel::computeTargetPrecision(model, 8));
    EXPECT_GT(precision, 0.0);
    // The largest 8-bit offset is 255, so with 256 units fitting into a step it stays below the
    // next pixel's edge. One precision serves both axes, so the smaller step sets the limit. The
    // factor only allows for rounding.
    EXPECT_LE(precision * 256, std::fabs(azStep) * (1 + 1e-15));
    EXPECT_LE(precision * 256, std::fabs(elStep) * (1 + 1e-15));
  }
}

TEST(QvSphericalModel, StoredParametersRebuildAnEqualModel) {
  std::vector<QvSphericalModel> models;
  for (const ModelCase& c : modelCases()) models.push_back(makeModel(c));
  // Resolutions that do not divide the range, and the placeholder.
  models.push_back(QvSphericalModel(rad(0.0123), rad(0.0071), rad(1.0), rad(-2.3), rad(0.7), rad(-1.1)));
  // The azimuth resolution has the opposite sign to its rising range, which still has to give a
  // usable axis.
  models.push_back(QvSphericalModel(rad(-0.05), rad(0.05), rad(-1.0), rad(1.0), rad(-0.2), rad(0.9)));
  models.push_back(QvSphericalModel::standardPanorama(rad(0.000123)));
  models.push_back(QvSphericalModel());
  // Empty axes (zero step): a zero resolution, an empty range.
  models.push_back(QvSphericalModel(rad(0.0), rad(0.01), rad(1.0), rad(-1.0), rad(0.5), rad(-0.5)));
  models.push_back(QvSphericalModel(rad(0.01), rad(0.01), rad(1.0), rad(1.0), rad(0.5), rad(-0.5)));
  for (const QvSphericalModel& model : models) {
    const QvSphericalModel copy = rebuilt(model);
    // Equality is exact here, without a tolerance, so a model written out as its parameters and
    // read back compares equal to the one in memory.
    EXPECT_EQ(copy, model);
    EXPECT_EQ(copy.getColumnCount(), model.getColumnCount());
    EXPECT_EQ(copy.getRowCount(), model.getRowCount());
    EXPECT_EQ(copy.getAzimuthParameters(), model.getAzimuthParameters());
    EXPECT_EQ(copy.getElevationParameters(), model.getElevationParameters());
    EXPECT_EQ(copy.computeTargetPrecision(8), model.computeTargetPrecision(8));
    // And again: rebuilding is stable.
    EXPECT_EQ(rebuilt(copy), model);
  }
  // Different models differ.
  EXPECT_NE(models[0], models[1]);
  EXPECT_NE(QvSphericalModel::standardPanorama(rad(0.01)), QvSphericalModel::standardPanorama(rad(0.02)));
}

TEST(QvSphericalModel, PlaceholderModels) {
  // The raster's default: 1, 1, pi, -pi, pi/2, -pi/2.
  QvSphericalModel placeholder(rad(1), rad(1), rad(pi), rad(-pi), rad(pi / 2), rad(-pi / 2));
  EXPECT_EQ(placeholder, QvSphericalModel::standardPanorama(rad(1.0)));
  EXPECT_EQ(placeholder, QvSphericalModel());
  EXPECT_EQ(placeholder.getColumnCount(), 6u);  // round(2 pi / 1)
  EXPECT_EQ(placeholder.getRowCount(), 3u);     // round(pi / 1)
  QvSphericalModel copy;
  copy = QvSphericalModel::standardPanorama(rad(0.001));
  // The count is the nearest whole number: 2 pi / 0.001 = 6283.19 goes down to 6283, while pi /
  // 0.001 = 3141.59 goes up to 3142.
  EXPECT_EQ(copy.getColumnCount(), 6283u);
  EXPECT_EQ(copy.getRowCount(), 3142u);
}

TEST(QvSphericalModel, PolarFromImageAgreesWithAngleTables) {
  for (const ModelCase& c : modelCases()) {
    SCOPED_TRACE(c.name);
    const QvSphericalModel model = makeModel(c);
    const auto [columns, rows] = angleTables(model);
    for (uint64_t col = 0; col < c.columns; ++col) {
      // The table adds the step once per entry, so rounding errors build up over as many as 4000
      // columns; hence a tolerance and not equality.
      EXPECT_NEAR(model.polarFromImage({col, 0}).azimuth, columns[col], 1e-11) << col;
    }
    for (uint64_t row = 0; row < c.rows; ++row) {
      EXPECT_NEAR(model.polarFromImage({0, row}).elevation, rows[row], 1e-11) << row;
    }
  }
}

// A pixel's 3-D point, made from the angle tables and its 8-bit offsets as the
// raster does, maps back to the same pixel.
TEST(QvSphericalModel, PixelToPointToPixel) {
  for (const ModelCase& c : modelCases()) {
    SCOPED_TRACE(c.name);
    const QvSphericalModel model = makeModel(c);
    // Named references, not a structured binding: the lambda below captures them.
    const auto tables = angleTables(model);
    const std::vector<double>& columns = tables.first;
    const std::vector<double>& rows = tables.second;
    const double precision = model.computeTargetPrecision(8);
    // Large images: every pixel of the edges, a sample of the inside.
    const uint64_t strideC = c.columns > 400 ? 37 : 1;
    const uint64_t strideR = c.rows > 400 ? 41 : 1;
    int failures = 0;
    auto check = [&](uint64_t col, uint64_t row) {
      // The offsets run against each other: with 0 the azimuth is on the lower edge of its pixel
      // while the elevation is 255 units up, and with 255 it is the other way round.
      for (int offset : {0, 1, 255}) {
        // Distance must not influence the pixel, so a very near and a far point are tried.
        for (double range : {0.001, 5000.0}) {
          const double a = columns[col] + offset * precision;
          const double e = rows[row] + (255 - offset) * precision;
          const double x = range * std::cos(e) * std::cos(a);
          const double y = range * std::cos(e) * std::sin(a);
          const double z = range * std::sin(e);
          const auto pixel = model.imageFromCartesian(x, y, z);
          // At a pole every azimuth is the same direction: only the row counts.
          const bool pole = std::fabs(std::fabs(e) - pi / 2) < 1e-12;
          if ((pixel.column != col && !pole) || pixel.row != row) {
            // Every failure is counted but only the first four are printed, so a broken mapping
            // does not flood the log.
            if (++failures < 5) {
              ADD_FAILURE() << "pixel (" << col << ", " << row << ") offset " << offset << " range " << range
                            << " came back as (" << pixel.column << ", " << pixel.row << ")";
            }
          }
        }
      }
    };
    for (uint64_t row = 0; row < c.rows; ++row) {
      const bool edgeRow = row == 0 || row + 1 == c.rows;
      for (uint64_t col = 0; col < c.columns; ++col) {
        const bool edge = edgeRow || col == 0 || col + 1 == c.columns;
        // The border is checked in full, because wrapping and the range ends show up there;
        // inside, both indexes must hit their stride.
        if (edge || (row % strideR == 0 && col % strideC == 0)) check(col, row);
      }
    }
    EXPECT_EQ(failures, 0);
    // The nominal direction of polarFromImage maps back too.
    for (uint64_t col = 0; col < c.columns; col += strideC) {
      // This direction lies on the lower edge of its pixel, not in the middle, so the mapping has
      // to absorb the rounding of sine and cosine or the neighbour would come back. The middle row
      // keeps clear of the poles, where columns cannot be told apart.
      const auto polar = model.polarFromImage({col, c.rows / 2});
      const auto pixel =
          model.imageFromCartesian(std::cos(polar.elevation) * std::cos(polar.azimuth),
                                   std::cos(polar.elevation) * std::sin(polar.azimuth), std::sin(polar.elevation));
      EXPECT_EQ(pixel, (QvSphericalModel::PixelIndex{col, c.rows / 2}));
    }
  }
}

TEST(QvSphericalModel, PointsOutsideTheImage) {
  // Azimuth 2 down to -1, elevation 0.5 down to -0.5.
  QvSphericalModel model = makeModel({"partial", 2.0, -1.0, 0.5, -0.5, 300, 100});
  // Builds a unit vector from azimuth and elevation, so the expectations below can be written as
  // angles.
  auto at = [&](double a, double e) {
    return model.imageFromCartesian(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
  };
  // Only the column reports the miss; the row is still valid, as the next check shows. A caller
  // has to test both indexes.
  EXPECT_EQ(at(-2.0, 0.0).column, 300u);  // beyond the azimuth range
  EXPECT_LT(at(-2.0, 0.0).row, 100u);
  EXPECT_EQ(at(2.5, 0.0).column, 300u);
  EXPECT_EQ(at(0.0, 0.8).row, 100u);  // above the top
  EXPECT_EQ(at(0.0, -0.8).row, 100u);
  EXPECT_LT(at(0.0, -0.8).column, 300u);
  // The ends of each range.
  EXPECT_EQ(at(1.999999, 0.0).column, 0u);
  EXPECT_EQ(at(2.0, 0.0).column, 0u);  // the upper end closes pixel 0
  // The tolerance at the range ends must stay below 1e-7, which is 1e-5 of a pixel here: 2.0 is
  // still inside and this is not.
  EXPECT_EQ(at(2.0000001, 0.0).column, 300u);
  EXPECT_EQ(at(-0.999999, 0.0).column, 299u);
  EXPECT_EQ(at(-1.0000001, 0.0).column, 300u);
  // The vector form is the same mapping.
  const QvVector3T<double> point(std::cos(0.3) * std::cos(1.2), std::cos(0.3) * std::sin(1.2), std::sin(0.3));
  EXPECT_EQ(model.imageFromCartesian(point), model.imageFromCartesian(point.x, point.y, point.z));
  EXPECT_EQ(model.imageFromCartesian(point), at(1.2, 0.3));
  // Non-finite points.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(model.imageFromCartesian(nan, 0, 0), (QvSphericalModel::PixelIndex{300, 100}));
  // One infinite coordinate puts both axes outside. Without that rule atan2(inf, 1) would give pi
  // / 2, which lies inside this range and would look like a real hit.
  EXPECT_EQ(model.imageFromCartesian(1, inf, 0), (QvSphericalModel::PixelIndex{300, 100}));
  // The whole panorama has no outside in azimuth.
  QvSphericalModel panorama = QvSphericalModel::standardPanorama(rad(0.01));
  // The sweep includes both sides of the jump at pi, where rounding could otherwise yield a column
  // equal to the count.
  for (double a = -pi; a <= pi; a += 0.001) {
    ASSERT_LT(panorama.imageFromCartesian(std::cos(a), std::sin(a), 0.1).column, panorama.getColumnCount()) << a;
  }
  // Straight up and down are the exact ends of the elevation range and have to belong to the
  // image.
  EXPECT_LT(panorama.imageFromCartesian(0, 0, 1).row, panorama.getRowCount());
  EXPECT_LT(panorama.imageFromCartesian(0, 0, -1).row, panorama.getRowCount());
}

TEST(QvSphericalModel, UnusableAxesAreEmpty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double resolution, start, end;
  };
  // Each case spoils the azimuth alone. A span of 0.4 at resolution 1.0 rounds to 0 pixels, and 2
  // / 1e-300 = 2e300 is far beyond what a 64-bit count can hold.
  const Case cases[] = {
      {"zeroResolution", 0.0, 1.0, -1.0},    {"emptyRange", 0.01, 1.0, 1.0},       {"lessThanHalfAStep", 1.0, 0.0, 0.4},
      {"nanStart", 0.01, nan, 1.0},          {"infiniteEnd", 0.01, 0.0, inf},      {"nanResolution", nan, 0.0, 1.0},
      {"infiniteResolution", inf, 0.0, 1.0}, {"tooManyPixels", 1e-300, -1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QvSphericalModel model(rad(c.resolution), rad(0.01), rad(c.start), rad(c.end), rad(0.5), rad(-0.5));
    EXPECT_EQ(model.getColumnCount(), 0u);
    EXPECT_EQ(model.getRowCount(), 100u);
    // Start and end are cleared as well as the step. A kept nan would make the comparison after
    // this one fail, since nan is not equal to itself.
    EXPECT_EQ(model.getAzimuthParameters(), (QvSphericalModel::AngularParameters{0, 0, 0}));
    EXPECT_EQ(rebuilt(model), model);
    EXPECT_EQ(model.imageFromCartesian(1, 0, 0).column, 0u);  // outside: column == count
    // The empty axis must be left out of the choice of the smaller step, or its zero would win.
    EXPECT_GT(model.computeTargetPrecision(8), 0.0);          // from the elevation step
  }
  QvSphericalModel none(rad(0), rad(0), rad(1), rad(-1), rad(1), rad(-1));
  EXPECT_EQ(none.computeTargetPrecision(8), 0.0);
  // With both counts at zero, index 0 means outside, so an index says nothing until it is compared
  // with its count.
  EXPECT_EQ(none.imageFromCartesian(1, 0, 0), (QvSphericalModel::PixelIndex{0, 0}));
}

TEST(QvAngle, KeepsValueAndNormalises) {
  EXPECT_EQ(QvAngle::createFromRadians(pi).getRadians(), pi);
  EXPECT_EQ(QvAngle::createFromRadians(-pi).getRadians(), -pi);
  // The two ends of a full turn must stay distinct, or a panorama from pi to -pi would turn into
  // an empty range.
  EXPECT_NE(QvAngle::createFromRadians(pi), QvAngle::createFromRadians(-pi));
  // The normalised range includes pi but not -pi, and whole turns are removed: 3 pi / 2 becomes
  // -pi / 2.
  EXPECT_DOUBLE_EQ(QvAngle::createFromRadians(-pi).getNormalizedRadians(), pi);
  EXPECT_DOUBLE_EQ(QvAngle::createFromRadians(3 * pi / 2).getNormalizedRadians(), -pi / 2);
  EXPECT_DOUBLE_EQ(QvAngle::createFromRadians(2.0 + 4 * pi).getNormalizedRadians(), 2.0);
  EXPECT_DOUBLE_EQ(QvAngle::createFromDegrees(90).getRadians(), pi / 2);
  EXPECT_TRUE(std::isnan(QvAngle::createFromRadians(INFINITY).getNormalizedRadians()));
}
