// The static makers of QvProjectImporter: a scan file from a host's point
// buffer (the export library's scan writer), a project package from
// existing scan files (the import library's project assembly), and the two
// chained. They run on the caller's thread and never replace a file: a scan
// is written under a temporary name beside its target and linked into place
// only when no file of that name exists.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "import/ConversionContainer.h"
#include "import/ImporterProjectState.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/MadeFolders.h"
#include "importlibrary/ProjectAssembly.h"
#include "platform/common/NormalUtils.h"
#include "platform/common/QvBoundary.h"
#include "platform/common/QvUtf8.h"
#include "platform/export/OctreeImportPoint.h"
#include "platform/export/QvSExporter.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvReplacingFile.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"
#include "QvPointBuffer.h"
#include "QvProjectImporter.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;
using ImportExport::anythingAt;
using ImportExport::BasicOctreeImportPoint;
using ImportExport::ExtendedOctreeImportPoint;
using ImportExport::ImporterProjectState;
using ImportExport::MadeFolders;
using ImportExport::QvSExporter;

namespace {

// The identity under which a project assembly holds the shared import state.
const char assemblyUser = 0;

// Points handed to the writer at a time.
constexpr uint32_t kBlockPoints = 1u << 16;

// Which of the buffer's attributes are written: a flag set and an array of
// one element per point.
struct WrittenAttributes {
  bool color = false, intensity = false, normals = false, segments = false, classification = false;
  uint32_t segmentCount = 0;
};

WrittenAttributes attributesOf(const QvPointBuffer& points) {
  const uint32_t n = points.getSize();
  WrittenAttributes a;
  a.color = points.hasColor() && points.getColorCount() == n;
  a.intensity = points.hasIntensity() && points.getIntensityCount() == n;
  a.normals = points.hasNormals() && points.getNormalCount() == n;
  a.segments = points.hasSegments() && points.getSegmentIdCount() == n;
  a.segmentCount = a.segments ? points.getSegmentCount() : 0;
  a.classification = points.hasClassification() && points.getClassificationCount() == n;
  return a;
}

template <class P>
void fillPoint(const QvPointBuffer& points, uint32_t i, const WrittenAttributes& a, P& p) {
  points.getPosition(i, p.x, p.y, p.z);
  if (a.color) points.getColor(i, p.rgba);
  if (a.intensity) {
    uint8_t value = 0;
    if (points.getIntensity(i, value)) p.intensity = float(value);
  }
  if (a.normals) {
    double x = 0, y = 0, z = 0;
    if (points.getNormal(i, x, y, z))
      p.normal = Foundation::NormalUtils::indexForNormal(Foundation::QvVector3T<float>(float(x), float(y), float(z)));
  }
  if (a.segments) points.getSegmentId(i, p.segment);
  if (a.classification) points.getClassification(i, p.classification);
  if constexpr (std::is_same_v<P, ExtendedOctreeImportPoint>) points.getTimestamp(i, p.timestamp);
}

// Writes the buffer into the new file `temporary`; true when the writer
// wrote it.
template <class P>
bool writeScanFile(const QvPointBuffer& points, const std::wstring& temporary,
                   const QvImportPointCloudSettings& settings, QvProjectImporter::ProgressFunction progress) {
  QvSExporter<P> writer(temporary);
  writer.setNodeName(settings.scanName);
  writer.setIsTerrestrialScan(settings.scanType == QV_SCAN_TYPE_TERRESTRIAL);
  const QvString& cs = points.getCoordinateSystem();
  if (Foundation::QvSpatialReferenceUtils::getInstance().isValidCoordinateSystem(cs) == Foundation::QV_SUCCESS)
    writer.setCoordinateSystem(cs);
  const WrittenAttributes a = attributesOf(points);
  writer.setHasRGB(a.color);
  writer.setHasIntensity(a.intensity);
  writer.setHasNormals(a.normals);
  // The header keeps the low 16 bits of the count; segments stay on for a
  // count whose low bits are 0.
  writer.setHasSegments(a.segments && a.segmentCount != 0, uint16_t(a.segmentCount));
  writer.setHasClassification(a.classification);
  writer.setHasTimestamps(std::is_same_v<P, ExtendedOctreeImportPoint>);

  const uint32_t n = points.getSize();
  std::vector<P> block(std::min(n, kBlockPoints));
  for (uint32_t first = 0; first < n; first += kBlockPoints) {
    const uint32_t count = std::min(kBlockPoints, n - first);
    for (uint32_t k = 0; k < count; ++k) {
      block[k] = P();
      fillPoint(points, first + k, a, block[k]);
    }
    if (!writer.writePoints(block.data(), count)) return false;
  }
  return writer.writeOutQVS(progress);
}

// Writes the scan `scanPath` from the buffer. The file appears complete or
// not at all, and a file that exists (also one made meanwhile) is kept.
QvCode writeScanFromPoints(const QvPointBuffer& points, const std::wstring& scanPath,
                           const QvImportPointCloudSettings& settings, QvProjectImporter::ProgressFunction progress) {
  const uint32_t n = points.getSize();
  if (n == 0) return Foundation::QV_INVALID_ARGUMENT;
  if (anythingAt(scanPath)) return Foundation::QV_TARGET_EXISTS;
  const bool timestamps = points.hasTimestamps() && points.getTimestampCount() == n;
  // Every point needs its position: a short array would be read past its end.
  if (points.getPositionCount() != n) return Foundation::QV_INVALID_ARGUMENT;

  const std::wstring temporary = Foundation::fromUtf8(Foundation::temporaryNameBeside(Foundation::toUtf8(scanPath)));
  const std::string from = Foundation::toUtf8(temporary);
  bool written = false;
  try {
    written = timestamps ? writeScanFile<ExtendedOctreeImportPoint>(points, temporary, settings, progress)
                         : writeScanFile<BasicOctreeImportPoint>(points, temporary, settings, progress);
  } catch (...) {
    written = false;
  }
  if (!written) {
    ::unlink(from.c_str());
    return Foundation::QV_CONVERSION_FAILED;
  }
  // A hard link never replaces a file, unlike a rename.
  const int linked = ::link(from.c_str(), Foundation::toUtf8(scanPath).c_str());
  const int error = errno;
  ::unlink(from.c_str());
  if (linked == 0) return Foundation::QV_SUCCESS;
  return error == EEXIST ? Foundation::QV_TARGET_EXISTS : Foundation::QV_CONVERSION_FAILED;
}

bool acceptableName(const QvImportPointCloudSettings& settings) {
  return ImportExport::ImportStatusManager::isAcceptableScanName(settings.scanName.str());
}

std::wstring folderOf(const std::wstring& path) {
  const std::wstring folder = QvFileSystem::parentPath(path);
  return folder.empty() ? QvFileSystem::currentPath() : folder;
}

}  // namespace

QvCode QvProjectImporter::createScanFromPoints(const QvPointBuffer& points, const QvString& folder,
                                               const QvImportPointCloudSettings& settings, ProgressFunction progress) {
  return Foundation::qvBoundary([&]() -> QvCode {
    if (!acceptableName(settings)) return Foundation::QV_INVALID_ARGUMENT;
    MadeFolders made;
    if (!QvFileSystem::isDirectory(folder.view()) && !made.make(folder.str())) return Foundation::QV_FOLDER_NOT_CREATED;
    const QvCode code = writeScanFromPoints(
        points, QvFileSystem::combine(folder.view(), settings.scanName.str() + L".qvs"), settings, progress);
    if (code == Foundation::QV_SUCCESS) made.keep();
    return code;
  });
}

QvCode QvProjectImporter::createProjectFromScans(const QvBuffer<QvString>& scanFiles, const QvString& projectPath) {
  return Foundation::qvBoundary([&]() -> QvCode {
    if (scanFiles.empty()) return Foundation::QV_NOTHING_TO_IMPORT;
    // Last entry first; a file given twice is listed where it comes first
    // in that order.
    std::vector<std::wstring> kept;
    std::vector<std::wstring> identities;
    for (uint32_t i = scanFiles.size(); i-- > 0;) {
      const std::wstring& file = scanFiles[i].str();
      if (QvFileSystem::lowercaseExtension(file) != L".qvs" || !QvFileSystem::isFile(file)) continue;
      const std::wstring identity = QvFileSystem::canonical(file);
      if (std::find(identities.begin(), identities.end(), identity) != identities.end()) continue;
      identities.push_back(identity);
      kept.push_back(file);
    }
    if (kept.empty()) return Foundation::QV_NOTHING_TO_IMPORT;
    const std::wstring& target = projectPath.str();
    if (QvFileSystem::lowercaseExtension(target) != L".qvp") return Foundation::QV_PROJECT_PACKAGE_UNOPENABLE;
    if (anythingAt(target)) return Foundation::QV_TARGET_EXISTS;
    const std::wstring folder = folderOf(target);
    MadeFolders made;
    if (!QvFileSystem::isDirectory(folder) && !made.make(folder)) return Foundation::QV_FOLDER_NOT_CREATED;
    if (!QvFileSystem::canWriteDirectory(folder)) return Foundation::QV_READ_ONLY_TARGET;

    // The assembly uses the process-wide save path: not while an import
    // works on the shared state.
    const ImportExport::ImporterStateUse use(&assemblyUser);
    if (!use.granted()) return Foundation::QV_IMPORT_RUNNING;
    if (ImporterProjectState* state = ImporterProjectState::get())
      state->getProjectState().setViewElementsEnabled(false);
    ImportExport::useConverterTimer.store(0);
    const QvCode code = ImportExport::assembleProjectFile(kept, target);
    if (code == Foundation::QV_SUCCESS) made.keep();
    return code;
  });
}

QvCode QvProjectImporter::createProjectFromPoints(const QvPointBuffer& points, const QvString& projectPath,
                                                  const QvImportPointCloudSettings& settings,
                                                  ProgressFunction progress) {
  return Foundation::qvBoundary([&]() -> QvCode {
    const std::wstring& target = projectPath.str();
    if (target.empty()) return Foundation::QV_PROJECT_PACKAGE_UNOPENABLE;
    if (anythingAt(target)) return Foundation::QV_TARGET_EXISTS;
    if (!acceptableName(settings)) return Foundation::QV_INVALID_ARGUMENT;
    const std::wstring support =
        QvFileSystem::combine(QvFileSystem::parentPath(target), QvFileSystem::basename(target) + L" Support");
    MadeFolders made;
    if (!QvFileSystem::isDirectory(support) && !made.make(support)) return Foundation::QV_FOLDER_NOT_CREATED;
    const std::wstring scan = QvFileSystem::combine(support, settings.scanName.str() + L".qvs");
    const QvCode written = writeScanFromPoints(points, scan, settings, progress);
    if (written != Foundation::QV_SUCCESS) return written;
    // The scan stays with its folder whatever the assembly answers.
    made.keep();
    QvBuffer<QvString> scans;
    scans.append(QvString(scan));
    return createProjectFromScans(scans, projectPath) == Foundation::QV_SUCCESS ? Foundation::QV_SUCCESS
                                                                                : Foundation::QV_FAILURE;
  });
}

}  // namespace Korveth::Nexmora::Data
