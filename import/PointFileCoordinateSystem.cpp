/*
 * Routes a point file to the reader that can tell its coordinate system, going by extension and by
 * which native readers are switched on. A plug-in that is missing or fails yields empty text, not
 * an error.
 */
#include "import/PointFileCoordinateSystem.h"

#include "importlibrary/ImportCodecUtils.h"
#include "importlibrary/LASDataSource.h"
#include "platform/config/QvImportSupportConfig.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

using Config::QvImportSupportConfig;
using Foundation::QvString;

QvString getPointFileCoordinateSystem(const QvString& path) {
  const QvString extension(Foundation::QvFileSystem::extension(path.view()));
  if (QvImportSupportConfig::isLasNativeSupportEnabled() &&
      (extension.isEqualTo(L".las", true) || extension.isEqualTo(L".laz", true)))
    return getLasCoordinateSystemText(path);
  // With native E57 reading off, the file falls through to the plug-in below.
  if (QvImportSupportConfig::isE57NativeSupportEnabled() && extension.isEqualTo(L".e57", true)) return {};
  const auto parser = ImportCodecUtils::getExternalParser(path.str());
  if (!parser || !parser->openFile(path.str())) return {};
  QvImportPluginScanInfo info;
  // The count is tested first, so scan 0 is asked for only when it exists.
  const bool known = parser->getScanCount() > 0 && parser->getScanInfo(0, info);
  parser->closeFile();
  return known ? QvString(info.coordinateSystem) : QvString();
}

}  // namespace Korveth::Nexmora::ImportExport::ImportService
