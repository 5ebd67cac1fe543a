// The structured-scan handle made from a scan handle. It lives beside the scan
// handle because it reads the scan's record, which the structured layer below
// does not see.
#include <memory>

#include "platform/common/QvBoundary.h"
#include "platform/data/QvShot.h"
#include "project/QvScanImpl.h"
#include "QvScan.h"
#include "QvStructuredScan.h"

namespace Korveth::Nexmora::Data {

namespace {

// The scan's shot; none without a scan and when memory runs out.
std::shared_ptr<QvLaserShot> laserShotOf(QvScan* scan) noexcept {
  if (scan == nullptr || scan->getImpl() == nullptr) return nullptr;
  return Foundation::qvBoundary([&] { return scan->getImpl()->getLaserShot(); },
                                Foundation::qvAnswer(std::shared_ptr<QvLaserShot>()));
}

}  // namespace

QvStructuredScan::QvStructuredScan(QvScan* scan, const QvFileAccess& access)
    : QvStructuredScan(laserShotOf(scan), access) {}

}  // namespace Korveth::Nexmora::Data
