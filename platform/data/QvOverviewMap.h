#pragma once
// QvOverviewMap: a top-down image of an area with where it lies. The image is
// a PNG file; the placement (transform, bounds in the map's own frame and the
// size of a pixel) is a small text file beside it, laid out in
// OverviewMapFormat.md.
//
// Pixel (row r, column c) of the image covers, in the map's own frame, the
// square from x = bounds.min.x + c * resolution and y = bounds.max.y -
// r * resolution, one resolution wide and high: row 0 is the top (largest y)
// of the bounds, x grows to the right.
#include <cstdint>
#include <string>

#include "platform/common/QvBox.h"
#include "platform/common/QvImageT.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"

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

  // The largest side of an image that standard and combine make.
  static constexpr uint32_t kMaxSide = 16384;

  // A standard map of `kind` centred at `centre`: `width` x `height` metres
  // (x by y) and `depth` metres in z around it, at `resolution` metres a
  // pixel, so ceil(width / resolution) x ceil(height / resolution) pixels.
  // Kind 0 is a blank map (every pixel transparent black). Another kind, a
  // size that is not finite and positive, or an image beyond kMaxSide on a
  // side gives a map that is not good.
  static QvOverviewMap standard(int kind, const Foundation::QvVector3T<double>& centre, double width, double height,
                                double resolution, double depth);
  // One map holding both: `over` drawn on `under` where they meet. The result
  // is axis-aligned (identity transform) over the box around both maps'
  // aligned bounds, at under's resolution (coarser when the image would
  // exceed kMaxSide on a side); each pixel takes the nearest pixel of each
  // map at its centre. Colour mode 0 draws over's pixels tinted by `colour`
  // (each channel scaled by colour / 255, white leaving them as they are);
  // mode 1 draws over's covered pixels in `colour` itself, at over's
  // opacity. Either way over is blended on top by its alpha ("over"
  // compositing). A map that is not good adds nothing: the result is the
  // other one; when neither is good, or the mode is unknown, it is not good.
  static QvOverviewMap combine(const QvOverviewMap& under, const QvOverviewMap& over, int colourMode,
                               const Foundation::QvRGBA& colour);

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
