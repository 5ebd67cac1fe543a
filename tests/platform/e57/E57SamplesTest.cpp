// The two bunny samples: one scan of 30,571 points stored as doubles and as
// 32-bit scaled integers.
#include <gtest/gtest.h>

#include "platform/e57/E57Reader.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::E57;

TEST(E57Samples, Smoke) {
  QV_REQUIRE_TESTDATA();
  E57Status status;
  auto reader = E57Reader::open((qvtest::testDataDir() / "bunnyDouble.e57").wstring(), status);
  ASSERT_EQ(status, E57Status::Ok) << describe(status);
  ASSERT_EQ(reader->getScans().size(), 1u);
  auto records = reader->openRecords(0, 0, reader->getScans()[0].recordCount, status);
  ASSERT_EQ(status, E57Status::Ok) << describe(status);
  E57PointBatch batch;
  size_t total = 0;
  while (size_t n = records->read(batch, 1000)) total += n;
  EXPECT_EQ(records->status(), E57Status::Ok) << describe(records->status());
  EXPECT_EQ(total, 30571u);
}
