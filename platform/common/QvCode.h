#pragma once
#include <cstdint>

namespace Korveth::Nexmora::Foundation {

// Result codes of every operation of the library.
enum QvCode : int32_t {
  QV_SUCCESS = 100,
  QV_FAILURE = 101,
  QV_CANCELLED = 102,
  QV_WRONG_FILE_TYPE = 103,        // wrong kind of file or empty path
  QV_CACHE_FOLDER_UNUSABLE = 108,  // the project still loads
  QV_FILE_NOT_FOUND = 1001,
  QV_READ_ONLY_FILE = 1002,  // read-only file opened for writing
  QV_NOT_LOADABLE = 1003,
  QV_FOLDER_NOT_CREATED = 1006,
  QV_READ_ONLY_TARGET = 1008,  // read-only target or nothing to save
  QV_NOT_A_DIRECTORY = 1009,
  QV_PROBE_FILE_FAILED = 1010,
  QV_INVALID_FILE = 100001,
  QV_OLDER_SCAN_SUBVERSION = 100003,
  QV_UNSUPPORTED_SCAN_VERSION = 100004,
  QV_NEWER_SCAN_VERSION = 100005,
  QV_PROJECT_TOO_OLD = 100101,
  QV_PROJECT_NEEDS_NEWER_READER = 100102,
  QV_PROJECT_PACKAGE_UNOPENABLE = 100103,
  QV_SAVE_FAILED = -1,  // all bits set
};

}  // namespace Korveth::Nexmora::Foundation
