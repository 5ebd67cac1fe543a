#pragma once
// VoxelTreeRunTime: one scan of the scene. It keeps the scan's placement D
// (scan frame -> world: the file header's when the header-transform flag is
// set, else the record's or setTransform's) as translation, Euler angles and
// scale, and the node transform N = T * D into the global frame, refreshed
// when the frames change. Its points live in voxel containers read from the
// scan file on demand; the layer cache gives each point a region index.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/QvBox.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvLifetime.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector4T.h"
#include "platform/engine/EngineTypes.h"
#include "platform/engine/tySceneNode.h"
#include "platform/engine/VoxelContainer.h"

class CqvpVoxelTreeRunTime;

namespace Korveth::Nexmora::Engine {

using Foundation::QvCode;
using Foundation::QvUUID;
using Foundation::QvVector4T;

class QvEngineState;
class QvsReader;

class VoxelTreeRunTime : public tySceneNode {
 public:
  VoxelTreeRunTime();
  explicit VoxelTreeRunTime(QvEngineState* state);
  // A scan made for writing: it loads no points.
  VoxelTreeRunTime(QvEngineState* state, bool writer);
  ~VoxelTreeRunTime() override;

  // A scan made for writing loads no points.
  bool isWriter() const noexcept { return writer_; }

  // ---- files ----
  // The probe code of a scan file (100, 100003, 100001, 100004, 100005).
  static QvCode checkFileFormat(const std::wstring& path);
  // 100 when the scan file's header says it is a structured scan, else 101.
  static QvCode isStructuredScan(const std::wstring& path);
  bool isStructuredScan() const noexcept { return structured_; }

  // Opens a scan file: header facts, containers, and D from the header when
  // the header-transform flag is set. 100 or 100003 on success; the probe's
  // or the reader's refusal otherwise (nothing of the scan changes then).
  QvCode loadFromMedium(const std::wstring& path);
  // What the loadFromMedium that opened the scan's file answered (its probe
  // code, 100 or 100003); 101 while the scan holds no file.
  QvCode getLoadedFileCode() const noexcept { return loadedFileCode_; }
  // Display state from the record, facts from the record's file. False when
  // the file cannot be opened, is refused, or probes other than 100 / 100003.
  bool onLoad(const VoxelTreeNode& record);
  // Every value from the record; no file is read (a scan kept for saving).
  void setFromRecord(const VoxelTreeNode& record);
  // The record of the file at `path` (what onLoad would take from it).
  QvCode getVoxelTreeInformation(const std::wstring& path, VoxelTreeNode& record);
  // The scan's state as a record.
  VoxelTreeNode toRecord() const;
  // Fills a "VoxelTreeRunTime" element: "Id" and its 23 children.
  void onSave(CqvpVoxelTreeRunTime* element) const;

  void setUseFileHeaderTransform(bool use) noexcept { useHeaderTransform_ = use; }
  bool getUseFileHeaderTransform() const noexcept { return useHeaderTransform_; }
  void setSearchPaths(const std::vector<std::wstring>& paths) { searchPaths_ = paths; }
  void setProjectDirectory(const std::wstring& folder) { projectDirectory_ = folder; }
  const std::wstring& getProjectDirectory() const noexcept { return projectDirectory_; }

  // ---- identity and record values ----
  const std::wstring& getId() const noexcept { return id_; }
  void setId(const std::wstring& id) { id_ = id; }
  const std::wstring& getFileName() const noexcept { return fileName_; }
  void setFileName(const std::wstring& path) { fileName_ = path; }
  const std::wstring& getRelativePath() const noexcept { return relativePath_; }
  void setRelativePath(const std::wstring& path) { relativePath_ = path; }
  const QvVector4T<float>& getNodeColor() const noexcept { return nodeColor_; }
  void setNodeColor(const QvVector4T<float>& c) noexcept { nodeColor_ = c; }
  bool isRegistered() const noexcept { return registered_; }
  void setRegistered(bool r) noexcept { registered_ = r; }

  // ---- facts ----
  uint64_t getTotalAmountOfPoints() const noexcept;
  bool hasRGB() const noexcept { return hasRGB_; }
  bool hasNormals() const noexcept { return hasNormals_; }
  bool hasIntensity() const noexcept { return hasIntensity_; }
  bool hasTimeStamp() const noexcept { return hasTimeStamp_; }
  bool hasClassification() const noexcept { return hasClassification_; }
  // Segment information is known from the header once the file is open.
  void checkSegmentInfo() noexcept {}
  bool hasSegmentInfo() const noexcept { return hasSegmentInfo_; }
  // Attribute bits: 1 colour, 2 normals, 4 intensity, 8 timestamps, 16 segments, 32 classification.
  uint32_t getOctreeFlags() const noexcept { return octreeFlags_; }
  bool getNormalizeIntensity() const noexcept { return normalizeIntensity_; }
  void setNormalizeIntensity(bool n) noexcept { normalizeIntensity_ = n; }
  float getMinIntensity() const noexcept { return minIntensity_; }
  float getMaxIntensity() const noexcept { return maxIntensity_; }
  bool isLidarData() const noexcept { return lidar_; }
  int getRangeImageWidth() const noexcept { return rangeWidth_; }
  int getRangeImageHeight() const noexcept { return rangeHeight_; }
  double getRangeImageHorizontalStartAngle() const noexcept { return angles_[0]; }
  double getRangeImageHorizontalEndAngle() const noexcept { return angles_[1]; }
  double getRangeImageVerticalStartAngle() const noexcept { return angles_[2]; }
  double getRangeImageVerticalEndAngle() const noexcept { return angles_[3]; }
  uint32_t getPointCloudProvider() const noexcept { return provider_; }
  const QvString& getOriginalCoordinateSystem() const noexcept { return originalCS_; }
  double getPositionQuantum() const noexcept { return quantum_; }
  // Classes present in the scan, and those marked deleted (sorted).
  const std::vector<uint16_t>& getLidarClasses() const noexcept { return lidarClasses_; }
  const std::vector<uint16_t>& getDeletedClasses() const noexcept { return deletedClasses_; }
  void setDeletedClasses(std::vector<uint16_t> classes);
  bool isClassificationDeleted(uint8_t classification) const noexcept;

  // ---- frames ----
  // D from scale, Euler angles and translation.
  void setTransform(const QvVector3T<double>& scale, const QvVector3T<double>& euler,
                    const QvVector3T<double>& translation);
  // D: scan frame -> world.
  QvTransform getScanToWorldTransform() const { return tySceneNode::getTransform(); }
  // N = T * D: scan frame -> global.
  QvTransform getTransform() const override;
  // The scan's box in the global frame.
  QvBox getBoundingBox() const override;
  void updateGlobalBoundingBox() override { refreshNodeTransform(); }
  // Recomputes N after g or W changed.
  void refreshNodeTransform();
  // The scan's box in the scan frame, and in world coordinates.
  const QvBox& getScanBounds() const noexcept { return scanBounds_; }
  QvBox getTransformedBounds() const;
  // The placement the scan had before a coordinate-system change moved it.
  const QvVector3T<double>& getBaseTranslation() const noexcept { return baseTranslation_; }
  void setBaseTranslation(const QvVector3T<double>& t) noexcept { baseTranslation_ = t; }

  // ---- points ----
  std::vector<VoxelContainer*> getVoxelContainerList() const;
  size_t getContainerCount() const noexcept { return containers_.size(); }
  VoxelContainer* getContainer(size_t i) const noexcept {
    return i < containers_.size() ? containers_[i].get() : nullptr;
  }
  // The open reader (null for a scan without file).
  const QvsReader* getReader() const noexcept { return reader_.get(); }
  // Drops every loaded point.
  void clearCache();

  // Temporary spatial filters of the project the scan belongs to.
  size_t getAmountOfSpatialFilters() const noexcept;
  // 1 unless the point (scan frame), mapped by N, is inside every filter.
  int testPointOnFilters(const QvVector3T<double>& scanPoint) const;

  // ---- layer cache ----
  // A ".vch" file: "KVVCH", three zero bytes, u32 version 1 (offset 8), the
  // layer identifier (12) and the scan identifier (28) as 16 bytes each, u64
  // point count (44), then from offset 52 one u16 region index per point in
  // the scan's point order (containers in order, each in file order);
  // little-endian.
  // Loads a ".vch" file written for this scan; the zlib CRC-32 of the file,
  // or 0 (and an empty cache) when it cannot be read completely or belongs
  // to another layer, scan or point count.
  uint32_t loadVoxelLayerCache(const std::wstring& file, const QvUUID& layerId,
                               const std::function<void(float)>& progress = {});
  // An empty cache (every point in the unassigned region) for that layer.
  void initializeVoxelLayerCache(const QvUUID& layerId);
  // Whom a ".vch" file says it belongs to, by its own header: Unread when
  // the file could not be opened or its header read (which may pass, so
  // nothing is known); NotACache when it is shorter than a header or lacks
  // the magic; OtherVersion for another version (its layout is unknown);
  // else Named, with the layer and scan identifiers it holds.
  struct LayerCacheOwner {
    enum class Kind { Unread, NotACache, OtherVersion, Named };
    Kind kind = Kind::Unread;
    QvUUID layerId = QvUUID::nil();
    QvUUID scanId = QvUUID::nil();
  };
  static LayerCacheOwner readVoxelLayerCacheOwner(const std::wstring& file);
  // Writes "<folder>/<layer id>.vch" (a fresh layer id when nil) beside and
  // renamed; the layer id and the file's CRC-32 come back.
  bool saveVoxelLayerCache(const std::wstring& folder, QvUUID& layerId, uint32_t& crc) const;
  const QvUUID& getLayerCacheId() const noexcept { return layerId_; }
  uint16_t getRegionIndex(uint64_t pointIndex) const noexcept;
  // Sets the region of a point (grows an empty cache first).
  void setRegionIndex(uint64_t pointIndex, uint16_t region);
  bool hasLayerCache() const noexcept { return !regions_.empty(); }

  // Rewrites the scan file without the points the project's classifier
  // marks deleted (same identifier and placement; written beside the file and
  // renamed over it) and reloads it. The new file keeps the preview image and
  // every header field that does not follow from the points (the intensity
  // range too, so the kept intensities keep their encoding), and each kept
  // point keeps its region index in the layer cache. 0 when nothing was
  // deleted, 1 when the file was rewritten, -1 when that failed (the file is
  // then untouched).
  int shrinkDeletedPoints();

  // ---- preview ----
  // Appends a JPEG to the scan file at `path` and points the header at it;
  // a failure leaves the file as valid as it was.
  static bool writePreviewImage(const std::wstring& path, const uint8_t* jpeg, size_t size);

  // Tells those who keep a pointer to the scan (the point iterators) that it
  // is gone.
  const Foundation::QvLifetime& getLifetime() const noexcept { return lifetime_; }

 protected:
  void onTransformChanged() override { refreshNodeTransform(); }

 private:
  // Names, colour, flags, deleted classes, and the placement when asked.
  void applyRecordDisplayState(const VoxelTreeNode& record, bool placement);
  void takeFileFacts();

  bool writer_ = false;
  bool useHeaderTransform_ = true;
  std::wstring id_;
  std::wstring fileName_;
  QvCode loadedFileCode_ = Foundation::QV_FAILURE;
  std::wstring relativePath_;
  std::wstring projectDirectory_;
  std::vector<std::wstring> searchPaths_;
  QvVector4T<float> nodeColor_{1.0f, 1.0f, 1.0f, 1.0f};
  bool registered_ = false;
  uint64_t recordPointCount_ = 0;
  bool hasRGB_ = false, hasNormals_ = false, hasIntensity_ = false, hasTimeStamp_ = false;
  bool hasSegmentInfo_ = false, hasClassification_ = false;
  bool normalizeIntensity_ = false;
  bool lidar_ = false, structured_ = false;
  uint32_t octreeFlags_ = 0;
  float minIntensity_ = 1.0f, maxIntensity_ = 0.0f;
  int rangeWidth_ = 0, rangeHeight_ = 0;
  double angles_[4] = {0, 0, 0, 0};
  uint32_t provider_ = 0;
  double quantum_ = 0.0;
  QvString originalCS_;
  std::vector<uint16_t> lidarClasses_;
  std::vector<uint16_t> deletedClasses_;
  QvBox scanBounds_;
  QvVector3T<double> baseTranslation_{0, 0, 0};
  QvTransform nodeTransform_;

  std::unique_ptr<QvsReader> reader_;
  std::vector<std::unique_ptr<VoxelContainer>> containers_;

  QvUUID layerId_ = QvUUID::nil();
  std::vector<uint16_t> regions_;
  Foundation::QvLifetime lifetime_;
};

}  // namespace Korveth::Nexmora::Engine
