#pragma once
// QvScanImportStatus: the outcome of one scan's import, as the importers
// report it to the host.
#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::Data {

struct QvScanImportStatus {
  Foundation::QvString name;
  Foundation::QvCode result = Foundation::QV_FAILURE;
};

}  // namespace Korveth::Nexmora::Data
