#pragma once
// The small value types of the public interface: file access, user edits,
// scan and unit types, and the result codes.
#include <cstdint>

#include "platform/common/QvCode.h"
#include "platform/common/QvUnitType.h"
#include "QvFileAccess.h"

namespace Korveth::Nexmora::Data {

// The result code of every operation (100 success; see QvCode.h).
//
// No exception leaves a function of the library's classes (projects, scans,
// structured scans, iterators, iterator settings, the connector, the load
// utility, the filters' clones). Memory running out answers 105
// (QV_OUT_OF_MEMORY) where a function answers a code (directly or through a
// code argument), and any other exception inside answers 101; a function
// that answers no code gives its failure answer instead: false, 0, -1 for
// an index, nil, an empty text, list or handle, an iterator at its end. The
// foundation's value types (QvString, QvBuffer) and the filters' own
// constructors are plain C++ values: like the standard containers they hold,
// they throw std::bad_alloc when memory runs out.
using QvCode = Foundation::QvCode;

// 0 loads a project without its user edits (the engine project in
// light-weight mode, clips ignored); any other value loads them.
using QvProjectUserEdits = uint32_t;
inline constexpr QvProjectUserEdits QV_PROJECT_WITHOUT_USER_EDITS = 0;
inline constexpr QvProjectUserEdits QV_PROJECT_WITH_USER_EDITS = 1;

// 1 lidar scan, 0 terrestrial scan.
using QvScanType = uint32_t;
inline constexpr QvScanType QV_SCAN_TYPE_TERRESTRIAL = 0;
inline constexpr QvScanType QV_SCAN_TYPE_LIDAR = 1;

// The display unit of lengths (process-wide; see QvProject::setUnitType).
using QvUnitType = Foundation::QvUnitType;

}  // namespace Korveth::Nexmora::Data
