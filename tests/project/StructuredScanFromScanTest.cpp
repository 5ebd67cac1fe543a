// The structured-scan handle made from a scan handle: the shot it takes from
// the scan, the access it keeps, and the scan handle's one cached handle.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/common/QvUtf8.h"
#include "project/QvScanImpl.h"
#include "QvScan.h"
#include "QvStructuredScan.h"
#include "ScanHandleTestSupport.h"
#include "structured/QvStructuredScanImpl.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using Data::QvScan;
using Data::QvStructuredScan;
using Foundation::QvCode;
using Foundation::QvSharedPtr;
using Foundation::QvString;
using namespace scanhandletest;

QvSharedPtr<QvScan> open(const fs::path& path, Data::QvFileAccess access) {
  QvCode code = Foundation::QV_FAILURE;
  QvSharedPtr<QvScan> scan = QvScan::loadFile(QvString(Foundation::fromUtf8(path.string())), access, code);
  EXPECT_EQ(code, Foundation::QV_SUCCESS) << path;
  return scan;
}

}  // namespace

TEST(StructuredScanFromScan, TakesTheScansShotAndTheGivenAccess) {
  qvtest::ScratchDir dir;
  writeScan(dir / "station.qvs", {.structured = true, .rangeWidth = 20, .rangeHeight = 10});
  writeScan(dir / "bare.qvs", {.structured = true, .rangeWidth = 20, .rangeHeight = 10});
  writeRasterCache(dir / "station.qvs");

  // Without a scan: no shot, the access kept, nothing to load.
  for (const Data::QvFileAccess access : {Data::QV_FILE_ACCESS_READ_WRITE, Data::QV_FILE_ACCESS_READ_ONLY}) {
    QvStructuredScan none(static_cast<QvScan*>(nullptr), access);
    ASSERT_NE(none.getImpl(), nullptr);
    EXPECT_FALSE(none.getImpl()->laserShot);
    EXPECT_EQ(none.getImpl()->fileAccess, access);
    EXPECT_TRUE(none.getId().isNil());
    EXPECT_FALSE(none.load());
  }

  // A scan without its raster cache has no shot.
  QvSharedPtr<QvScan> bare = open(dir / "bare.qvs", Data::QV_FILE_ACCESS_READ_WRITE);
  ASSERT_TRUE(bare);
  QvStructuredScan noShot(bare.get(), Data::QV_FILE_ACCESS_READ_ONLY);
  EXPECT_FALSE(noShot.getImpl()->laserShot);
  EXPECT_EQ(noShot.getImpl()->fileAccess, Data::QV_FILE_ACCESS_READ_ONLY);

  // A scan with its cache: the very shot the scan keeps, with the access
  // given here rather than the scan's, and the cache loads.
  QvSharedPtr<QvScan> scan = open(dir / "station.qvs", Data::QV_FILE_ACCESS_READ_WRITE);
  ASSERT_TRUE(scan);
  QvStructuredScan handle(scan.get(), Data::QV_FILE_ACCESS_READ_ONLY);
  ASSERT_TRUE(handle.getImpl()->laserShot);
  EXPECT_EQ(handle.getImpl()->laserShot, scan->getImpl()->getLaserShot());
  EXPECT_EQ(handle.getImpl()->laserShot->getFilePath().str(), Foundation::fromUtf8((dir / "station.qvc").string()));
  EXPECT_EQ(handle.getImpl()->fileAccess, Data::QV_FILE_ACCESS_READ_ONLY);
  EXPECT_TRUE(handle.load());
  // A read-only handle refuses to save.
  float range = 0;
  ASSERT_TRUE(handle.getRange(Data::QvPixelIndex{3, 4}, range));
  EXPECT_FLOAT_EQ(range, 6.0f);
  ASSERT_TRUE(handle.setRange(Data::QvPixelIndex{3, 4}, 7.0f));
  EXPECT_EQ(handle.save(), Foundation::QV_READ_ONLY_TARGET);

  // The scan's own handle is made once, from the same shot, with the scan's
  // access; later calls return that object.
  QvSharedPtr<QvStructuredScan> cached = scan->getStructuredScan();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->getImpl()->laserShot, handle.getImpl()->laserShot);
  EXPECT_EQ(cached->getImpl()->fileAccess, Data::QV_FILE_ACCESS_READ_WRITE);
  EXPECT_EQ(scan->getStructuredScan().get(), cached.get());
  EXPECT_NE(cached->getImpl(), handle.getImpl());
}
