/*
 * Runs the reading steps of a scan in a fixed order, ending with a non-zero answer once one fails,
 * and passes clamped progress to the updater if there is one.
 */
#include "importlibrary/PointCloudProcessor.h"

#include <algorithm>
#include <new>

namespace Korveth::Nexmora::ImportExport {

using namespace Foundation;

void PointCloudProcessor::setProgress(double percent) {
  percent = std::clamp(percent, 0.0, 100.0);
  progress_.store(percent, std::memory_order_relaxed);
  if (updater_) updater_->setProgress(percent);
}

int PointCloudProcessor::processScan() {
  if (!importData_) return 1;
  // A cancel outranks the step's failure in the recorded result code.
  auto fail = [&](int answer) {
    importData_->setResultCode(isCancelled() ? QV_CANCELLED : QV_CONVERSION_FAILED);
    return answer == 0 ? 1 : answer;
  };
  if (isCancelled()) return fail(1);
  if (updater_) updater_->setCurrentStage(ConvertProgressInfo::STAGE_READING);
  if (const int r = preParse(input_.sourcePath); r != 0) return fail(r);
  if (const int r = parsePoints(); r != 0) {
    // Post-parsing runs even after a failed parse; its answer is dropped so that the parse's own
    // is returned.
    postParse();
    return fail(r);
  }
  if (const int r = postParse(); r != 0) return fail(r);
  if (isCancelled()) return fail(1);
  if (isScanStructured()) {
    if (const int r = processRangeImage(); r != 0) return fail(r);
    if (const int r = generateRangeImage(); r != 0) return fail(r);
  }
  return 0;
}

}  // namespace Korveth::Nexmora::ImportExport
