#pragma once
#include <cstdint>

namespace Korveth::Nexmora::Foundation {

// Result codes of every operation of the library.
enum QvCode : int32_t {
  QV_SUCCESS = 100,
  QV_FAILURE = 101,
  QV_CANCELLED = 102,
  QV_WRONG_FILE_TYPE = 103,   // wrong kind of file or empty path
  QV_INVALID_ARGUMENT = 103,  // an argument the call cannot take (a nil identifier, a filter of another kind)
  QV_OUT_OF_MEMORY = 105,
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
  // Import.
  QV_IMPORT_DISK_SPACE = 106,     // the free-space check failed
  QV_IMPORT_REFUSED = 107,        // refused by its settings
  QV_SESSION_OUT_OF_ORDER = 109,  // an import session call came out of order
  QV_NOTHING_TO_IMPORT = 1005,
  QV_TARGET_EXISTS = 1007,        // the target file or scan name exists already
  QV_IMPORT_RUNNING = 100000,     // an import is running already
  QV_CONVERSION_FAILED = 100013,  // no scan was made, or memory ran out while indexing
  QV_NAME_CONFLICT = 100017,      // a name conflict between inputs or with a scan
  // All bits set: the failure of QvProject::save, of QvScan::loadFile for a
  // file that is not a scan file, and of QvProject::setCoordinateSystem
  // without a project state.
  QV_ERROR = -1,
  QV_SAVE_FAILED = QV_ERROR,
};

// The notes a load gives with a usable project: a scan file of an older
// accepted sub-version, scan files not found, a cancelled path resolution, a
// cache folder that could not be used.
constexpr bool qvIsLoadNote(QvCode code) noexcept {
  return code == QV_OLDER_SCAN_SUBVERSION || code == QV_FILE_NOT_FOUND || code == QV_CANCELLED ||
         code == QV_CACHE_FOLDER_UNUSABLE;
}

// Two outcomes of one load as one code: a failure outweighs a note, a note
// outweighs success, and of two of the same weight the larger code stays.
// A note therefore never hides a failure, whatever their numbers.
constexpr QvCode qvCombineLoadCodes(QvCode a, QvCode b) noexcept {
  const auto weight = [](QvCode c) { return c == QV_SUCCESS ? 0 : qvIsLoadNote(c) ? 1 : 2; };
  if (weight(a) != weight(b)) return weight(a) > weight(b) ? a : b;
  return a > b ? a : b;
}

}  // namespace Korveth::Nexmora::Foundation
