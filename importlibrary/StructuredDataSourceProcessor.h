#pragma once
// StructuredDataSourceProcessor: the processor of a gridded scan read from a
// StructuredDataSource. Besides the temporary point files (the points in the
// scan's own frame, with their directions), it builds the scan's range image:
// one cell per pixel of the source's grid, left in the import data
// (`rangeImage`) for the raster cache written after the scan file, and it
// fills the header facts of a structured scan (grid size, angular extent,
// pose).
//
// Reading (in parallel when the source gives ranges) keeps, per pixel, the
// range, colour and 16-bit intensity of its point and its direction; the
// range-image stage then fits the angular grid to the directions and turns
// each direction into its pixel's 8-bit angle offsets.
//
// The grid: columns run along azimuth, rows along elevation. Each axis is a
// weighted least-squares line of angle against index over the per-column (per
// row) mean directions, the azimuths unwrapped along the columns; columns
// (rows) further than half a step from the first line are left out of a
// second fit. Each pixel's direction is the centre of its interval, so that
// directions off their nominal angle by less than half a pixel stay in their
// pixel. Steps may be negative (rows from the top down, azimuth from pi to
// -pi) and an axis may cross +-pi.
//
// Points are dropped (and counted) when their position, range or direction is
// not finite or their range is not positive, when their pixel lies outside
// the grid, or by the range clip (distance from the scanner) and the
// intensity clip (percent of the source's intensity range). A grid of more
// than 8 cells per announced point plus 2^24 is refused before anything is
// allocated for it, as is one whose pose is not finite or that has fewer
// than 2 columns or rows with points.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "importlibrary/DataSourceProcessor.h"
#include "importlibrary/StructuredDataSource.h"

namespace Korveth::Nexmora::ImportExport {

class StructuredDataSourceProcessor : public DataSourceProcessor<StructuredOctreeImportPoint> {
  using Base = DataSourceProcessor<StructuredOctreeImportPoint>;

 public:
  // Reads `source` (not owned, as for DataSourceProcessor).
  StructuredDataSourceProcessor(StructuredDataSource* source, std::wstring path);
  ~StructuredDataSourceProcessor() override;

  int preParse(const std::wstring& path) override;
  int parsePoints() override;
  int postParse() override;
  // Fits the grid's model to the directions read.
  int processRangeImage() override;
  // Sets every cell's angle offsets and the angle tables, and hands the range
  // image to the import data.
  int generateRangeImage() override;

 protected:
  bool readAll(Foundation::IQvUserDataSource& src, TempPointWriter<StructuredOctreeImportPoint>& writer,
               bool reportProgress) override;

 private:
  // Per-column and per-row sums of the directions read by one reader.
  struct DirectionSums;

  std::unique_ptr<DirectionSums> takeSums();
  void giveSums(std::unique_ptr<DirectionSums> sums);
  // Whether the point passes the range and intensity clips.
  bool keptByClips(double range, float intensity) const;
  // Stores the point in its cell unless the pixel already holds one.
  void storeInCell(uint64_t row, uint64_t column, const StructuredOctreeImportPoint& p, double range, double azimuth,
                   double elevation, DirectionSums& sums);

  StructuredDataSource* structured_;
  uint64_t rows_ = 0;
  uint64_t columns_ = 0;
  double intensityMin_ = 0.0;
  double intensityMax_ = 0.0;
  std::shared_ptr<Data::StructuredScanRaster> raster_;
  // One bit per cell: set by the first point of the pixel.
  std::unique_ptr<std::atomic<uint64_t>[]> claimed_;
  std::mutex sumsMutex_;
  std::vector<std::unique_ptr<DirectionSums>> sums_;
  std::atomic<uint64_t> clipped_{0};
};

}  // namespace Korveth::Nexmora::ImportExport
