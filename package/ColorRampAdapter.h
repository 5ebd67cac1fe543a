#pragma once
// The colour-ramp adapter: fills the engine's colour-ramp record from the
// "ActiveColorRamp" element of an open project document. It only reads.
#include "package/ProjectPackage.h"
#include "platform/common/QvCode.h"
#include "platform/engine/tyColorRamp.h"

namespace Korveth::Nexmora::Data {

// 100 when the record was filled; 101 when the package is null or cannot be
// opened, has no document root or no "ActiveColorRamp" (the record is then
// unchanged). Colour stops and labels are appended from index 0 up to the
// document's count (at most 50), stopping at the first index the document
// does not hold; a missing scalar child keeps the record's value for it
// (a missing "IsFixedStyle" gives false).
Foundation::QvCode readActiveColorRamp(ProjectPackage*& package, Engine::ColorRampNode& record);

}  // namespace Korveth::Nexmora::Data
