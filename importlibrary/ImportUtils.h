#pragma once
// ImportUtils: what the import library tells about a file before it is
// imported: whether its points are structured, the scan name it gives, and
// the process-wide file manager of sub-scans.
#include <string>

#include "importlibrary/ImportFileManager.h"

namespace Korveth::Nexmora::ImportExport {

class ImportUtils {
 public:
  ImportUtils() = delete;

  // Whether the file holds structured (station) points, as the import
  // library can tell before reading them: true for a scan file (".qvs", any
  // case) that opens and whose header says structured, and for an E57 file
  // (".e57", native E57 reading on) with a gridded scan. Every other file
  // answers false.
  static bool isStructuredData(const std::wstring& path);
  // The same for the scan `name` of the file (one of its sub-scans, or the
  // scan named after the file).
  static bool isStructuredData(const std::wstring& name, const std::wstring& path);

  // The scan name a file gives: the name of its last component without its
  // extension ("/d/Site A.las" -> "Site A"), made a name a scan file can have
  // (sanitizeScanName). Empty only for a path without a last component (""
  // or one ending in '/').
  static std::wstring getSupportedBasename(const std::wstring& path);

  // `name` as a scan name that ImportStatusManager::isAcceptableScanName
  // takes: '/', '\\', NUL, control characters (C0, DEL, C1) and values that
  // are no Unicode scalar value become '_'; an empty name, "." and ".."
  // become "_"; a name whose UTF-8 form with ".qvs" would exceed 255 bytes
  // is cut to fit, at a character boundary. An acceptable name is returned
  // as it is.
  static std::wstring sanitizeScanName(const std::wstring& name);

  // The process-wide file manager.
  static ImportFileManager& getImportFileManager();
};

}  // namespace Korveth::Nexmora::ImportExport
