#pragma once
// IQvProjectFilePathResolver: implemented by the host to find the scan files
// of a project that are not where the project says. The load utility asks it
// once per missing scan while a project loads.
#include "KvthQvExport.h"
#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API IQvProjectFilePathResolver {
 public:
  virtual ~IQvProjectFilePathResolver() = default;

  // Resolves one scan file: `projectPath` is the project file, `scanPath` the
  // scan path as the project stores it. Answers 100 when resolved (a non-null
  // `newPath` then names the file to use; the text stays owned by the
  // resolver and is copied at once), 102 to cancel the resolution of every
  // later scan, 1001 when the file was not found; other codes are ignored.
  virtual Foundation::QvCode resolveFilePath(const wchar_t* projectPath, const wchar_t* scanPath,
                                             const wchar_t*& newPath) = 0;
};

}  // namespace Korveth::Nexmora::Data
