#pragma once
// The take-over of an existing target project by an import: the project is
// loaded into the importer's shared state and its structured shots are
// brought into the conversion pipeline, so that the project saved at the end
// holds the old shots and the new ones.
//
// Nothing of the target is lost by the take-over:
//   - the document is opened with its version check first: a document older
//     than this reader understands, one that needs a newer reader, or one
//     that does not open is refused before anything is read into the state;
//   - a scan record the reader refuses (a scan file of another version, a
//     file that is no scan) refuses the whole target, since the records it
//     would leave out would be missing from the saved project;
//   - a structured shot whose scan file and raw file are both missing (an
//     unplugged drive, an offline share) stays as the load made it;
//   - the unpacked copy of the package is removed on every path.
#include <string>
#include <vector>

#include "document/schema/TextImportSettings.h"
#include "import/ConversionContainer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvTransform.h"

namespace Korveth::Nexmora::Data {
class QvShot;
}

namespace Korveth::Nexmora::ImportExport {

class ImporterProjectState;

// The name of the top-level group that gathers the groups of a target with
// two or more of them.
inline constexpr wchar_t kCombinedGroupName[] = L"Combined by PmPointCloudConverter";

// Loads `projectFile` (an existing ".qvp") into `state` and takes over its
// shots. 100 when the project can be imported into, also when there is no
// file at that path (nothing is loaded then). Any other code means it cannot
// be loaded, and neither the state nor the file has been changed: the load's
// own 101 or 103, the version check's 100101, 100102 or 100103, or the scan
// reader's code for a scan record it refused (100005, 101, ...). The importer
// turns such a code into its "Could Not Load Project" failure.
//
// Needs the state's service set up for the project (setProjectPaths), so
// that its cloud project takes the records.
Foundation::QvCode takeOverExistingProject(ImporterProjectState& state, const std::wstring& projectFile);

// What the take-over did with one structured shot.
enum class ExistingShotOutcome {
  // Its engine scan is loaded and its file exists: nothing to do.
  STAYS,
  // Its raster file exists: a record that needs no conversion joins the
  // cloud project, and the side files are written beside the raster.
  TAKEN_OVER,
  // Only its raw file exists: a record for the re-conversion list.
  RECONVERT,
  // No file of it is reachable: it stays as the load made it, without record.
  OFFLINE,
};

// The take-over of one structured shot `shot` of the loaded target, whose
// engine scan is `engineScanId` (may be empty) and whose transform is
// `transform`. Relative raw paths are taken against `projectFolder`. A record
// to convert again is appended to `reconvert`; the folder of a raster file
// that the engine project lacks is appended to `outputFolders`.
ExistingShotOutcome takeOverExistingShot(ImporterProjectState& state, const Data::QvShot& shot,
                                         const std::wstring& engineScanId, const Foundation::QvTransform& transform,
                                         const std::wstring& projectFolder, std::vector<ConversionJobHandle>& reconvert,
                                         std::vector<std::wstring>& outputFolders);

// The import settings of a shot as a conversion entry's settings.
ScanImportData importDataFromShotSettings(const ScanImportSettings& settings);

}  // namespace Korveth::Nexmora::ImportExport
