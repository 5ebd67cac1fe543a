#pragma once
// Stream processors: the import library's processors for points that a host
// hands over in memory (QvPointBuffer batches) rather than in a file. Each
// batch is converted at once into import points and appended to the scan's
// temporary point files; processScan then only finishes those files.
//
// One processor per scan, picked from its metadata (createScanDataStreamProcessor):
//   structured == 1            QvStructuredScanDataStreamProcessor
//   otherwise pointFormat == 1 QvScanDataStreamProcessor<ExtendedOctreeImportPoint> (timestamps)
//   otherwise                  QvScanDataStreamProcessor<BasicOctreeImportPoint>
// Any non-zero `structured` marks the scan structured in its import data (the
// scan transform then goes to the scan file's header, not into the points);
// only the value 1 gives points their directions and a grid.
//
// Conversion of one point: its position (Cartesian, or range, azimuth and
// elevation for spherical buffers of a structured scan), multiplied by the
// unit scale when that is not 1, then, for unstructured scans whose
// transform is not the identity (within 1e-5 per entry), transformed; normals
// are rotated with it. Attributes: colour (RGBA; a point without one gets
// 0, 0, 0, 0), intensity (0 to 255, as given), normals (octahedral code),
// segment id, classification, timestamp (extended points). Points whose
// position cannot be read are skipped (counted in the import data's
// skippedRecords); points whose position is not finite are dropped (counted
// in droppedNonFinite).
//
// Directions of structured points are stored in (-pi, pi] (azimuth) and
// [-pi/2, pi/2] (elevation), always pointing where the point lies: a
// spherical elevation past a pole is folded back (pi - e, azimuth + pi).
//
// Attribute flags (1 colour, 2 normals, 4 intensity, 8 classification, 16
// timestamps) are OR-ed into the import data for every batch that is not
// empty.
//
// A processor is used by one thread at a time and takes no lock.
#include <cstdint>
#include <memory>
#include <string>

#include "importlibrary/PointCloudProcessor.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvStructuredScanInfo.h"
#include "platform/common/QvTransform.h"
#include "platform/export/OctreeImportPoint.h"
#include "QvPointBuffer.h"
#include "QvScanMetadata.h"

namespace Korveth::Nexmora::Data {

class StructuredScanRaster;

// What the stream importer uses of its processor, whatever its point type.
class IQvScanDataStreamProcessor {
 public:
  virtual ~IQvScanDataStreamProcessor() = default;
  // Converts and keeps the points of one batch; `unitScale` multiplies every
  // position. 100 every point was taken (points skipped or dropped as said
  // above included); 103 the buffer is empty (nothing happens); 101 the
  // temporary files could not be written (the points before stay added);
  // 102 the processor was cancelled (it stops after the current point).
  virtual Foundation::QvCode addPoints(const QvPointBuffer& buffer, double unitScale) = 0;
  // The import library's processor (import data, cancel, processScan).
  virtual ImportExport::PointCloudProcessor& getProcessor() noexcept = 0;
};

template <class P>
class QvScanDataStreamProcessor : public ImportExport::PointCloudProcessorImplBase<P>,
                                  public IQvScanDataStreamProcessor {
  using Base = ImportExport::PointCloudProcessorImplBase<P>;

 public:
  // The processor of the scan `metadata` describes; its expected point count
  // is the metadata's pointCount. Give it its import data (setImportData,
  // with the temporary folder set) before the first batch.
  explicit QvScanDataStreamProcessor(const QvScanMetadata& metadata);
  ~QvScanDataStreamProcessor() override;

  // Answer 0 and do nothing else.
  int preParse(const std::wstring& path) override;
  int postParse() override;
  // Writes the points still held as the last temporary file and gives their
  // memory back; records in the import data a structured scan's flag and
  // pose (from the metadata's transform). 0, or 101 when the file cannot be
  // written.
  int parsePoints() override;

  Foundation::QvCode addPoints(const QvPointBuffer& buffer, double unitScale) override;
  // Fills `point` from point `index` of the buffer: position (as the buffer
  // gives it, before scale and transform) and attributes; false when the
  // position cannot be read. Fields the buffer does not give keep their values.
  virtual bool convertPoint(const QvPointBuffer& buffer, uint32_t index, P& point);
  // ORs the attributes the buffer carries into the import data's flags.
  virtual void setAttributeFlags(const QvPointBuffer& buffer);

  ImportExport::PointCloudProcessor& getProcessor() noexcept override { return *this; }
  const QvScanMetadata& getMetadata() const noexcept { return metadata_; }

 protected:
  // Converts one point read through `Source` (the buffer's virtual getters, or
  // its arrays taken whole).
  template <class Source>
  bool convertFrom(const Source& source, uint32_t index, P& point) const;
  template <class Source>
  Foundation::QvCode addBatch(const Source& source, uint32_t count, double scale, bool applyScale,
                              const Foundation::QvTransform* transform, bool normals);
  // Records the structured flag and the scan's pose in the import data.
  void recordStructuredPose();

  QvScanMetadata metadata_;
  // The extents widened by each structured point (the structured processor's grid record).
  Foundation::QvStructuredScanInfo* extents_ = nullptr;
};

// The processor of a structured scan: points with their directions, the
// angular extent of the points (points within 3 degrees of a pole do not
// widen the azimuth range) and the grid of the range image. Scans that cross
// the azimuth seam (+-pi) get the extent [-pi, pi]: such a host should give
// columnCount.
//
// The range image: the grid's columns split the azimuth extent and its rows
// the elevation extent into equal steps (both increasing). Once the
// temporary files are finished, they are read back and each point goes to
// the pixel of its stored direction; the first point of a pixel holds it
// (range from the scanner, colour, intensity 0-255 spread over 16 bits and
// the direction's offset inside the pixel). The image is left in the import
// data for the raster cache that is written after the scan file. A scan
// whose grid has no rows or no columns gets no range image (its points are
// still indexed); a grid of more than 8 cells per point kept plus 2^24 is
// refused before anything is allocated for it.
class QvStructuredScanDataStreamProcessor
    : public QvScanDataStreamProcessor<ImportExport::StructuredOctreeImportPoint> {
  using Base = QvScanDataStreamProcessor<ImportExport::StructuredOctreeImportPoint>;

 public:
  // The largest grid accepted, in cells and along one axis.
  static constexpr uint64_t kMaxGridCells = uint64_t(1) << 29;

  explicit QvStructuredScanDataStreamProcessor(const QvScanMetadata& metadata);
  ~QvStructuredScanDataStreamProcessor() override;

  // As the template's, then records the grid (rows, columns) and the four
  // angular extents in the import data. 101 (nothing recorded) when the grid
  // has more than kMaxGridCells cells or an axis longer than that.
  int parsePoints() override;
  // Fills the range image from the temporary files (0; 1 when it cannot be
  // made, the read fails or the scan is cancelled).
  int processRangeImage() override;
  // Hands the range image to the import data.
  int generateRangeImage() override;
  bool convertPoint(const QvPointBuffer& buffer, uint32_t index,
                    ImportExport::StructuredOctreeImportPoint& point) override;
  // The grid: the metadata's columnCount and rowCount when both are above 0
  // (as signed 32-bit values); otherwise each derived from the extent and the
  // metadata's step (truncated; 0 unless the step is finite and above 0 and
  // the extent is above 0). Stored and returned.
  virtual Foundation::QvStructuredScanInfo getGridSize();

  const Foundation::QvStructuredScanInfo& getExtents() const noexcept { return grid_; }

 private:
  Foundation::QvStructuredScanInfo grid_;
  std::shared_ptr<StructuredScanRaster> raster_;
};

enum class QvScanDataStreamProcessorKind { Basic, Extended, Structured };

// The kind of processor for a scan: structured 1 -> Structured; otherwise
// pointFormat 1 -> Extended; otherwise Basic.
QvScanDataStreamProcessorKind scanDataStreamProcessorKind(const QvScanMetadata& metadata) noexcept;
// A new processor of that kind for the scan.
std::shared_ptr<IQvScanDataStreamProcessor> createScanDataStreamProcessor(const QvScanMetadata& metadata);

extern template class QvScanDataStreamProcessor<ImportExport::BasicOctreeImportPoint>;
extern template class QvScanDataStreamProcessor<ImportExport::ExtendedOctreeImportPoint>;
extern template class QvScanDataStreamProcessor<ImportExport::StructuredOctreeImportPoint>;

}  // namespace Korveth::Nexmora::Data
