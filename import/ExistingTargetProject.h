#pragma once
// The take-over of an existing target project by an import: the project is
// loaded into the importer's shared state and its structured shots are
// brought into the conversion pipeline, so that the project saved at the end
// holds the old shots and the new ones.
#include <string>

#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::ImportExport {

class ImporterProjectState;

// Loads `projectFile` (an existing ".qvp") into `state` and takes over its
// shots. 100 when the project can be imported into; any other code means it
// cannot be loaded (the import then stops without touching it).
Foundation::QvCode takeOverExistingProject(ImporterProjectState& state, const std::wstring& projectFile);

}  // namespace Korveth::Nexmora::ImportExport
