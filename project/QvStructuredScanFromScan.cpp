// The structured-scan handle made from a scan handle. It lives beside the scan
// handle because it reads the scan's record, which the structured layer below
// does not see.
#include <memory>

#include "platform/data/QvShot.h"
#include "project/QvScanImpl.h"
#include "QvScan.h"
#include "QvStructuredScan.h"

namespace Korveth::Nexmora::Data {

namespace {

std::shared_ptr<QvLaserShot> laserShotOf(QvScan* scan) {
  if (scan == nullptr || scan->getImpl() == nullptr) return nullptr;
  return scan->getImpl()->getLaserShot();
}

}  // namespace

QvStructuredScan::QvStructuredScan(QvScan* scan, const QvFileAccess& access)
    : QvStructuredScan(laserShotOf(scan), access) {}

}  // namespace Korveth::Nexmora::Data
