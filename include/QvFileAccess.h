#pragma once
// QvFileAccess: how a handle may treat the files of its scan. 0 is read-only;
// any other value is read-write.
#include <cstdint>

namespace Korveth::Nexmora::Data {

using QvFileAccess = uint32_t;

inline constexpr QvFileAccess QV_FILE_ACCESS_READ_ONLY = 0;
inline constexpr QvFileAccess QV_FILE_ACCESS_READ_WRITE = 1;

}  // namespace Korveth::Nexmora::Data
