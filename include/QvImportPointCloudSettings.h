#pragma once
// QvImportPointCloudSettings: how QvProjectImporter makes a scan from a
// host's point buffer (QvProjectImporter::createScanFromPoints and
// createProjectFromPoints).
#include <cstdint>

#include "platform/common/QvString.h"
#include "QvTypes.h"

namespace Korveth::Nexmora::Data {

struct QvImportPointCloudSettings {
  // QV_SCAN_TYPE_LIDAR (1) or QV_SCAN_TYPE_TERRESTRIAL (0).
  QvScanType scanType = QV_SCAN_TYPE_TERRESTRIAL;
  // The scan's name: its file is the name followed by ".qvs". It must be a
  // plain file name: not empty, not "." or "..", no '/', '\\', NUL or
  // control character, and at most 251 bytes in UTF-8.
  Foundation::QvString scanName;
};

}  // namespace Korveth::Nexmora::Data
