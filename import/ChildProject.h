#pragma once
// For tests of QvProjectImporter::createChildProject: a function called with
// the reopened child project just before it is saved with the parent's
// placement (null: none), so that a test can make that save fail.
#include "QvProject.h"

namespace Korveth::Nexmora::Data {

using ChildProjectReopenHook = void (*)(QvProject& child);
void setChildProjectReopenHook(ChildProjectReopenHook hook);

}  // namespace Korveth::Nexmora::Data
