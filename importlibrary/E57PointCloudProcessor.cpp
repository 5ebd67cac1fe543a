#include "importlibrary/E57PointCloudProcessor.h"

namespace Korveth::Nexmora::ImportExport {

double E57PointCloudProcessor::getMaxRange(const std::wstring& /*path*/) { return 0.0; }

}  // namespace Korveth::Nexmora::ImportExport
