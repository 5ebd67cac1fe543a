// The structured shots of an import and the save of the imported project.
#include "import/ImportServiceImpl.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

// No shot is filed yet: structured scans enter the project as scans only.
void ImportServiceImpl::addStructuredScanShot(const ScanListEntry& /*entry*/, const ScanImportData& /*settings*/) {}

// The save is not built yet: nothing is written.
bool ImportServiceImpl::saveImportedProject(bool /*createOverviewMaps*/) { return false; }

}  // namespace Korveth::Nexmora::ImportExport::ImportService
