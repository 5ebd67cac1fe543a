#include "QvPointBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Korveth::Nexmora::Data::QV_COORDINATE_CARTESIAN;
using Korveth::Nexmora::Data::QV_COORDINATE_SPHERICAL;
using Korveth::Nexmora::Data::QvPointBuffer;

namespace {

std::vector<double> triples(uint32_t points) {
  std::vector<double> values;
  for (uint32_t i = 0; i < points; ++i) {
    values.push_back(i + 0.25);
    values.push_back(i + 0.5);
    values.push_back(i + 0.75);
  }
  return values;
}

}  // namespace

// Every array may be shorter or longer than the declared count: the counts
// tell, and a getter never reads past an array or beyond the count.
TEST(QvPointBufferTest, ArraysOfAnyLengthAreCountedAndNeverReadPastTheirEnd) {
  QvPointBuffer buffer(10);
  buffer.setPositions(triples(5));
  buffer.setNormals(std::vector<double>(3 * 12 + 2, 0.5));  // 12 whole normals and a stray pair
  buffer.setColors(std::vector<uint32_t>(9, QvPointBuffer::packColor(1, 2, 3, 4)));
  buffer.setIntensities(std::vector<uint8_t>(10, 200));
  buffer.setSegmentIds(std::vector<uint16_t>(10, 7), 70000);
  buffer.setClassifications({});
  buffer.setTimestamps(std::vector<double>(11, 2.5));
  buffer.setRowColumn(std::vector<uint32_t>(10, 3), std::vector<uint32_t>(4, 8));

  const struct {
    const char* name;
    uint32_t count;
    uint32_t expected;
  } counts[] = {
      {"positions", buffer.getPositionCount(), 5},    {"normals", buffer.getNormalCount(), 12},
      {"colours", buffer.getColorCount(), 9},         {"intensities", buffer.getIntensityCount(), 10},
      {"segments", buffer.getSegmentIdCount(), 10},   {"classifications", buffer.getClassificationCount(), 0},
      {"timestamps", buffer.getTimestampCount(), 11}, {"rows and columns", buffer.getRowColumnCount(), 4},
  };
  for (const auto& c : counts) EXPECT_EQ(c.count, c.expected) << c.name;
  EXPECT_EQ(buffer.getSize(), 10u);
  EXPECT_EQ(buffer.getSegmentCount(), 70000u);

  // Every getter, at each index from 0 to past the count: true exactly
  // inside both the array and the count, outputs untouched otherwise.
  for (uint32_t i = 0; i < 13; ++i) {
    SCOPED_TRACE(i);
    double a = -1, b = -1, c = -1;
    EXPECT_EQ(buffer.getPosition(i, a, b, c), i < 5);
    if (i < 5) {
      EXPECT_EQ(a, i + 0.25);
      EXPECT_EQ(c, i + 0.75);
    } else {
      EXPECT_EQ(a, -1);
    }
    EXPECT_EQ(buffer.getNormal(i, a, b, c), i < 10);  // 12 normals, but only 10 points
    uint8_t rgba[4] = {9, 9, 9, 9};
    EXPECT_EQ(buffer.getColor(i, rgba), i < 9);
    if (i < 9) {
      EXPECT_EQ(rgba[0], 1);
      EXPECT_EQ(rgba[3], 4);
    } else {
      EXPECT_EQ(rgba[0], 9);
    }
    uint8_t byte = 0;
    EXPECT_EQ(buffer.getIntensity(i, byte), i < 10);
    EXPECT_FALSE(buffer.getClassification(i, byte));
    uint16_t segment = 0;
    EXPECT_EQ(buffer.getSegmentId(i, segment), i < 10);
    double t = 0;
    EXPECT_EQ(buffer.getTimestamp(i, t), i < 10);
    uint32_t row = 0, column = 0;
    EXPECT_EQ(buffer.getRowColumn(i, row, column), i < 4);
  }
}

TEST(QvPointBufferTest, FlagsFollowTheArraysSetAndCanBeChangedAlone) {
  QvPointBuffer buffer(2);
  EXPECT_FALSE(buffer.hasColor() || buffer.hasNormals() || buffer.hasIntensity() || buffer.hasSegments() ||
               buffer.hasClassification() || buffer.hasTimestamps() || buffer.hasRowColumn());
  EXPECT_EQ(buffer.getCoordinateType(), QV_COORDINATE_CARTESIAN);
  EXPECT_TRUE(buffer.getCoordinateSystem().isEmpty());

  buffer.setColors({QvPointBuffer::packColor(10, 20, 30, 40)});  // a short array still sets the flag
  EXPECT_TRUE(buffer.hasColor());
  EXPECT_EQ(buffer.getColorCount(), 1u);
  buffer.setHasColor(false);
  EXPECT_FALSE(buffer.hasColor());
  EXPECT_EQ(buffer.getColorCount(), 1u);  // the array stays
  buffer.setHasTimestamps(true);          // a flag without an array
  EXPECT_TRUE(buffer.hasTimestamps());
  EXPECT_EQ(buffer.getTimestampCount(), 0u);

  // The colour element holds the bytes R, G, B, A in memory order.
  const auto& stored = buffer.getColorArray();
  const auto* bytes = reinterpret_cast<const uint8_t*>(stored.data());
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[1], 20);
  EXPECT_EQ(bytes[2], 30);
  EXPECT_EQ(bytes[3], 40);

  buffer.setCoordinateType(QV_COORDINATE_SPHERICAL);
  buffer.setCoordinateSystem(L"EPSG:25832");
  QvPointBuffer copy = buffer;
  EXPECT_EQ(copy.getCoordinateType(), QV_COORDINATE_SPHERICAL);
  EXPECT_EQ(copy.getCoordinateSystem(), L"EPSG:25832");
  buffer.clear();
  EXPECT_EQ(buffer.getSize(), 0u);
  EXPECT_FALSE(buffer.hasColor() || buffer.hasTimestamps());
  EXPECT_EQ(buffer.getColorCount(), 0u);
  EXPECT_TRUE(copy.hasTimestamps());
}
