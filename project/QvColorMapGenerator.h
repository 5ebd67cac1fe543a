#pragma once
// Top-down colour maps of a project: the points of an area seen from above,
// one pixel per cell of the area's x-y extent, each pixel showing the highest
// point of its cell. A scan with colours gives the point's colour, one
// without gives a grey from its intensity (stretched over the intensities of
// the whole map) or white. Cells without a point are transparent. Row 0 of
// the image is the area's maximum y (north up), column 0 its minimum x.
#include <cstdint>

#include "platform/common/QvBox.h"
#include "platform/common/QvImageT.h"

namespace Korveth::Nexmora::Data {

class QvProjectData;

class QvMapGenerator {
 public:
  virtual ~QvMapGenerator() = default;
  // The map of the world-frame area as a width x height image; an empty
  // image for a zero size or an area without x-y extent. Throws
  // std::bad_alloc when the image does not fit in memory.
  virtual Foundation::QvImage generateImage(const Foundation::QvBox& area, uint32_t width, uint32_t height) = 0;

 protected:
  QvMapGenerator() = default;
};

class QvColorMapGenerator final : public QvMapGenerator {
 public:
  // The visible points of the state's engine project (none without state).
  explicit QvColorMapGenerator(QvProjectData* state) noexcept : state_(state) {}
  Foundation::QvImage generateImage(const Foundation::QvBox& area, uint32_t width, uint32_t height) override;

 private:
  QvProjectData* state_;
};

}  // namespace Korveth::Nexmora::Data
