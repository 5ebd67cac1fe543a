#include "import/ExistingTargetProject.h"

namespace Korveth::Nexmora::ImportExport {

// Not built yet: an existing project is never imported into, so that it
// cannot be lost.
Foundation::QvCode takeOverExistingProject(ImporterProjectState& /*state*/, const std::wstring& /*projectFile*/) {
  return Foundation::QV_FAILURE;
}

}  // namespace Korveth::Nexmora::ImportExport
