#pragma once
// QvOverviewMap: a top-down image of an area with where it lies. The image is
// a PNG file; the placement (transform, bounds in the map's own frame and the
// size of a pixel) is a small text file beside it, laid out in
// OverviewMapFormat.md.
#include <string>

#include "platform/common/QvBox.h"
#include "platform/common/QvImageT.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"

namespace Korveth::Nexmora::Data {

class QvOverviewMap {
 public:
  QvOverviewMap() = default;
  // Reads the image and its metadata file.
  QvOverviewMap(const Foundation::QvString& pngPath, const Foundation::QvString& mdPath);
  // Reads the image; the placement is given.
  QvOverviewMap(const Foundation::QvString& pngPath, const Foundation::QvTransform& transform,
                const Foundation::QvBox& bounds, double resolution);
  // An image in memory with its placement.
  QvOverviewMap(Foundation::QvImage image, const Foundation::QvTransform& transform, const Foundation::QvBox& bounds,
                double resolution);

  // True when the image was read (or given) and the placement is usable: a
  // finite, positive resolution and a finite transform.
  bool isGood() const noexcept { return good_; }
  // Writes the image as PNG and the metadata file, each replacing its
  // target only once complete. False when either could not be written.
  bool save(const Foundation::QvString& pngPath, const Foundation::QvString& mdPath) const;

  // The axis-aligned box around the transformed bounds (empty bounds give an
  // empty box).
  Foundation::QvBox getAlignedBounds() const;

  const Foundation::QvImage& getImage() const noexcept { return image_; }
  const Foundation::QvTransform& getTransform() const noexcept { return transform_; }
  const Foundation::QvBox& getBounds() const noexcept { return bounds_; }
  double getResolution() const noexcept { return resolution_; }

 private:
  bool readImage(const Foundation::QvString& pngPath);
  bool readMetadata(const Foundation::QvString& mdPath);
  bool placementUsable() const noexcept;

  Foundation::QvImage image_;
  Foundation::QvTransform transform_;
  Foundation::QvBox bounds_;
  double resolution_ = 0.0;
  bool good_ = false;
};

}  // namespace Korveth::Nexmora::Data
