// Rewriting a scan file without its deleted points.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/export/QvSExporter.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvFileSystem;
using ImportExport::ExtendedOctreeImportPoint;
using ImportExport::QvSExporter;

namespace {

// Visits every point of the scan (containers read into scratch copies, so
// the scan's own loaded levels stay as they are); false when a read failed.
template <class F>
bool forEachPoint(VoxelTreeRunTime& scan, F&& visit) {
  for (size_t i = 0; i < scan.getContainerCount(); ++i) {
    const VoxelContainer* source = scan.getContainer(i);
    VoxelContainer scratch(&scan, source->getIndex());
    if (source->getTotalPointCount() == 0) continue;
    if (!scratch.loadAll()) return false;
    for (uint32_t k = 0; k < scratch.getLoadedPointCount(); ++k) visit(scratch, k);
  }
  return true;
}

// Copies the header fields the scan writer does not know about from the old
// file into the new one.
bool carryHeaderOver(const std::wstring& path, const OctreeFileHeader& old, const std::wstring& id,
                     const std::wstring& nodeName) {
  const std::string utf8 = Foundation::toUtf8(path);
  const int fd = ::open(utf8.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  OctreeFileHeader h;
  bool ok = ::pread(fd, h.data(), OctreeFileHeader::kSize, 0) == static_cast<ssize_t>(OctreeFileHeader::kSize);
  if (ok) {
    h.setTranslation(old.getTranslation());
    h.setRotation(old.getRotation());
    h.setStructured(old.getStructured());
    h.setSegmentInfo(old.getSegmentInfo());
    h.setSegmentCount(old.getSegmentCount());
    h.setRangeImageWidth(old.getRangeImageWidth());
    h.setRangeImageHeight(old.getRangeImageHeight());
    for (size_t i = 0; i < 4; ++i) h.setAngle(i, old.getAngle(i));
    h.setProvider(old.getProvider());
    h.setScanUuid(old.getScanUuid());
    h.setIdentifier(id);
    h.setNodeName(nodeName);
    ok = ::pwrite(fd, h.data(), OctreeFileHeader::kSize, 0) == static_cast<ssize_t>(OctreeFileHeader::kSize) &&
         ::fsync(fd) == 0;
  }
  return (::close(fd) == 0) && ok;
}

}  // namespace

int VoxelTreeRunTime::shrinkDeletedPoints() {
  if (reader_ == nullptr || state_ == nullptr || state_->getPointCloudProject() == nullptr) return 0;
  if (state_->getPointCloudProject()->getPointClassifier() == nullptr) return 0;
  uint64_t deleted = 0;
  if (!forEachPoint(*this, [&](const VoxelContainer& c, uint32_t k) {
        deleted += (c.getPointFlags(k) & kPointDeleted) != 0 ? 1 : 0;
      }))
    return -1;
  if (deleted == 0) return 0;

  const std::wstring target = fileName_;
  const std::wstring temp = target + L".shrink.qvs";
  const OctreeFileHeader oldHeader = reader_->header();
  // The embedded preview goes into the new file as it is.
  std::vector<uint8_t> preview(static_cast<size_t>(oldHeader.getPreviewSize()));
  if (!preview.empty() && !reader_->file().readAt(oldHeader.getPreviewOffset(), preview.data(), preview.size()))
    return -1;
  // The region index of each kept point, in the order the writer gets them,
  // and the writer's file order of those points: the layer cache follows
  // the points into their new order.
  const bool keepRegions = hasLayerCache();
  std::vector<uint16_t> keptRegions;
  std::vector<uint32_t> fileOrder;
  {
    QvSExporter<ExtendedOctreeImportPoint> exporter{std::wstring_view(temp)};
    exporter.setHasRGB(reader_->hasColour());
    exporter.setHasIntensity(reader_->hasIntensity());
    // The old range reproduces every kept intensity, in the old encoding.
    if (reader_->hasIntensity()) exporter.setIntensityRange(oldHeader.getIntensityMin(), oldHeader.getIntensityMax());
    exporter.setHasNormals(reader_->hasNormals());
    exporter.setHasSegments(reader_->hasSegments(), oldHeader.getSegmentCount());
    exporter.setHasClassification(reader_->hasClassification());
    exporter.setHasTimestamps(reader_->hasTimestamps());
    exporter.setIsTerrestrialScan(!lidar_);
    exporter.setCoordinateSystem(originalCS_);
    exporter.setScanId(oldHeader.getScanUuid());
    exporter.setPositionQuantum(quantum_);
    exporter.setNodeName(QvString(oldHeader.getNodeName()));
    if (keepRegions) exporter.setSourceOrder(&fileOrder);
    bool written = true;
    const bool read = forEachPoint(*this, [&](const VoxelContainer& c, uint32_t k) {
      if ((c.getPointFlags(k) & kPointDeleted) != 0 || !written) return;
      const VoxelLidarPoint p = c.getLidarPoint(k);
      ExtendedOctreeImportPoint out;
      out.x = p.position.x;
      out.y = p.position.y;
      out.z = p.position.z;
      std::copy(p.rgba, p.rgba + 4, out.rgba);
      out.intensity = p.intensity;
      out.normal = p.normal;
      out.segment = p.segment;
      out.classification = p.classification;
      out.timestamp = p.timestamp;
      written = exporter.writePoint(out);
      if (written && keepRegions) keptRegions.push_back(c.getRegionIndex(k));
    });
    if (!read || !written || !exporter.writeOutQVS()) {
      QvFileSystem::remove(temp);
      return -1;
    }
  }
  if (!carryHeaderOver(temp, oldHeader, oldHeader.getIdentifier().empty() ? id_ : oldHeader.getIdentifier(),
                       oldHeader.getNodeName()) ||
      (!preview.empty() && !writePreviewImage(temp, preview.data(), preview.size())) ||
      !QvFileSystem::rename(temp, target)) {
    QvFileSystem::remove(temp);
    return -1;
  }

  // Reload, keeping the placement and display state the scan has now.
  const VoxelTreeNode record = toRecord();
  const bool headerTransform = useHeaderTransform_;
  useHeaderTransform_ = false;
  const QvCode code = loadFromMedium(target);
  useHeaderTransform_ = headerTransform;
  if (code != Foundation::QV_SUCCESS && code != Foundation::QV_OLDER_SCAN_SUBVERSION) return -1;
  applyRecordDisplayState(record, false);
  // Each kept point keeps its region index at its new place.
  regions_.clear();
  if (keepRegions && fileOrder.size() == keptRegions.size() && getTotalAmountOfPoints() == fileOrder.size()) {
    regions_.resize(fileOrder.size());
    for (size_t j = 0; j < fileOrder.size(); ++j) regions_[j] = keptRegions[fileOrder[j]];
  }
  return 1;
}

}  // namespace Korveth::Nexmora::Engine
