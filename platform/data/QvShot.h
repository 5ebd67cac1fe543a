#pragma once
// The shot records of the data library: one per scan of a project. QvShot
// holds what both kinds share; QvLaserShot is a structured scan (a range
// image with side files), QvUnstructuredShot a plain point cloud.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/schema/TextImportSettings.h"
#include "platform/common/QvImageT.h"
#include "platform/common/QvOrientedBoundingBox.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/data/SegmentRecords.h"

namespace Korveth::Nexmora::Data {

class QvOverviewMap;

// Where a shot's scan stands: progress (0 to 100), whether the scan file was
// found, and whether the scan failed.
struct QvImportStatus {
  double progress = 0.0;
  bool ready = false;
  bool failed = false;
  bool operator==(const QvImportStatus&) const = default;
};

class QvShot {
 public:
  QvShot(const Foundation::QvUUID& id, const Foundation::QvString& pcpGuid, const Foundation::QvString& path,
         const Foundation::QvString& name);
  virtual ~QvShot();
  QvShot(const QvShot&) = default;
  QvShot& operator=(const QvShot&) = default;

  virtual void setFilePath(const Foundation::QvString& path);
  virtual void setCacheDir(const Foundation::QvString& folder);
  // 0 laser (structured), 1 unstructured.
  virtual int getStructureType() const = 0;
  // Nothing to prepare or cluster in this library.
  virtual void prepareShotArtifacts() {}
  virtual void buildClusters() {}

  const Foundation::QvUUID& getShotId() const noexcept { return id_; }
  void setShotId(const Foundation::QvUUID& id) { id_ = id; }
  const Foundation::QvString& getShotName() const noexcept { return name_; }
  void setShotName(const Foundation::QvString& name) { name_ = name; }
  const Foundation::QvString& getPCPGuid() const noexcept { return pcpGuid_; }
  void setPCPGuid(const Foundation::QvString& text) { pcpGuid_ = text; }

  const Foundation::QvString& getFilePath() const noexcept { return filePath_; }
  const Foundation::QvString& getRelativeFilePath() const noexcept { return relativeFilePath_; }
  void setRelativeFilePath(const Foundation::QvString& path) { relativeFilePath_ = path; }
  const Foundation::QvString& getRawFilePath() const noexcept { return rawFilePath_; }
  void setRawFilePath(const Foundation::QvString& path) { rawFilePath_ = path; }
  const Foundation::QvString& getRelativeRawFilePath() const noexcept { return relativeRawFilePath_; }
  void setRelativeRawFilePath(const Foundation::QvString& path) { relativeRawFilePath_ = path; }

  bool getHasRGB() const noexcept { return hasRGB_; }
  void setHasRGB(bool value) { hasRGB_ = value; }
  bool getHasIntensity() const noexcept { return hasIntensity_; }
  void setHasIntensity(bool value) { hasIntensity_ = value; }

  const Foundation::QvTransform& getOriginalTransform() const noexcept { return originalTransform_; }
  void setOriginalTransform(const Foundation::QvTransform& t) { originalTransform_ = t; }
  const Foundation::QvOrientedBoundingBox& getOrientedBBox() const noexcept { return box_; }
  void setOrientedBBox(const Foundation::QvOrientedBoundingBox& box) { box_ = box; }
  const ImportExport::ScanImportSettings& getImportSettings() const noexcept { return importSettings_; }
  void setImportSettings(const ImportExport::ScanImportSettings& s) { importSettings_ = s; }
  const QvImportStatus& getScanStatus() const noexcept { return status_; }
  void setScanStatus(const QvImportStatus& s) { status_ = s; }

  const Foundation::QvString& getCacheDir() const noexcept { return cacheDir_; }
  const Foundation::QvString& getUserCacheDir() const noexcept { return userCacheDir_; }
  void setUserCacheDir(const Foundation::QvString& folder) { userCacheDir_ = folder; }

 private:
  Foundation::QvUUID id_;
  Foundation::QvString name_;
  Foundation::QvString pcpGuid_;
  Foundation::QvString filePath_;
  Foundation::QvString relativeFilePath_;
  Foundation::QvString rawFilePath_;
  Foundation::QvString relativeRawFilePath_;
  bool hasRGB_ = false;
  bool hasIntensity_ = false;
  Foundation::QvTransform originalTransform_;
  Foundation::QvOrientedBoundingBox box_;
  ImportExport::ScanImportSettings importSettings_;
  QvImportStatus status_;
  Foundation::QvString cacheDir_;
  Foundation::QvString userCacheDir_;
};

// The side files of a structured scan, all in one folder per shot:
// <cache folder>/<shot identifier>/ when the shot has a cache folder, else
// <scan folder>/<scan base name>_qvdata/. The folder itself is made by the
// writers of those files; its parent exists whenever the cache folder or the
// scan's folder does.
class QvPanoManager {
 public:
  QvPanoManager() = default;
  explicit QvPanoManager(std::wstring folder) : folder_(std::move(folder)) {}
  virtual ~QvPanoManager() = default;

  const std::wstring& getFolder() const noexcept { return folder_; }
  std::wstring getBadPointsFile() const;            // "badpoints.bin"
  std::wstring getNormalsImageFile() const;         // "normals.u16z"
  std::wstring getSegmentInfoPath() const;          // "segments.sgb", the segment bounds file
  std::wstring getSegmentImageFile() const;         // "segments.u16z", the segment label image
  virtual std::wstring getSegmentFilePath() const;  // "segments.sgp"

 private:
  std::wstring folder_;
};

struct QvRangeImageStatus {
  QvPanoManager PanoManager;
};

class QvLaserShot : public QvShot {
 public:
  QvLaserShot(const Foundation::QvUUID& id, const Foundation::QvString& pcpGuid, const Foundation::QvString& path,
              const Foundation::QvString& name);
  // A shot with a fresh identifier.
  QvLaserShot(const Foundation::QvString& pcpGuid, const Foundation::QvString& path, const Foundation::QvString& name);
  ~QvLaserShot() override;

  int getStructureType() const override { return 0; }

  const Foundation::QvString& getShotNubraId() const noexcept { return shotNubraId_; }
  void setShotNubraId(const Foundation::QvString& v) { shotNubraId_ = v; }
  const Foundation::QvString& getShotNubraVer() const noexcept { return shotNubraVer_; }
  void setShotNubraVer(const Foundation::QvString& v) { shotNubraVer_ = v; }
  const Foundation::QvString& getThumbnailNubraId() const noexcept { return thumbnailNubraId_; }
  void setThumbnailNubraId(const Foundation::QvString& v) { thumbnailNubraId_ = v; }
  const Foundation::QvString& getThumbnailNubraVer() const noexcept { return thumbnailNubraVer_; }
  void setThumbnailNubraVer(const Foundation::QvString& v) { thumbnailNubraVer_ = v; }
  const Foundation::QvString& getHeaderNubraId() const noexcept { return headerNubraId_; }
  void setHeaderNubraId(const Foundation::QvString& v) { headerNubraId_ = v; }
  const Foundation::QvString& getHeaderNubraVer() const noexcept { return headerNubraVer_; }
  void setHeaderNubraVer(const Foundation::QvString& v) { headerNubraVer_ = v; }
  const Foundation::QvString& getHash() const noexcept { return hash_; }
  void setHash(const Foundation::QvString& v) { hash_ = v; }

  // Never empty; its pano manager names the side files for the shot's
  // current cache folder and scan path.
  std::shared_ptr<QvRangeImageStatus> getRangeImageStatus() const;

  // Reads the segment file. On a missing, short or inconsistent file both
  // lists are left empty and false is returned.
  bool getSegmentsAndPatches(std::vector<Segment>& segments, std::vector<Patch>& patches) const;
  // Fills the image (made by the caller with the range image's size) from
  // the normals image. False, with the image unchanged, unless the file holds
  // exactly width x height values.
  bool getNormal(Foundation::QvImageT<Foundation::QvGrayT<uint16_t>>& image) const;
  // This library keeps no overview map per shot.
  std::shared_ptr<QvOverviewMap> getOverviewMap() const { return {}; }

 private:
  Foundation::QvString shotNubraId_, shotNubraVer_, thumbnailNubraId_, thumbnailNubraVer_, headerNubraId_,
      headerNubraVer_, hash_;
};

class QvUnstructuredShot : public QvShot {
 public:
  using QvShot::QvShot;
  ~QvUnstructuredShot() override;

  int getStructureType() const override { return 1; }
  // 0 free, 1 locked.
  int getScaleAdjustment() const noexcept { return scaleAdjustment_; }
  void setScaleAdjustment(int value) { scaleAdjustment_ = value; }

 private:
  int scaleAdjustment_ = 1;
};

// Reads a label-image file (a u64 value count, then one zlib stream of the
// values as little-endian u16) into `values`, which must hold exactly that
// many. False, with `values` possibly partly written, on any mismatch.
bool readCompressedU16File(const std::wstring& path, uint16_t* values, uint64_t count);

}  // namespace Korveth::Nexmora::Data
