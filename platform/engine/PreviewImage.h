#pragma once
// PreviewImage: the software preview of a set of scans, a JPEG (quality 90)
// of a top view. The view spans the world boxes of the added scans (x to the
// right, y up, one scale for both axes, centred); each pixel shows the
// highest point that falls in it, coloured by its RGB colour, else by its
// intensity (grey), else by its height through the state's active colour
// ramp (or a default ramp), over the state's viewport colour (a vertical
// blend of its two colours). The points come from the first levels of every
// container, about 200,000 in all.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/GeometryHooks.h"

namespace Korveth::Nexmora::Engine {

class QvEngineState;
class VoxelTreeRunTime;

class PreviewImage : public QvHookAllocated {
 public:
  static constexpr uint64_t kPointBudget = 200000;
  static constexpr int kJpegQuality = 90;

  explicit PreviewImage(QvEngineState* state);
  ~PreviewImage();
  PreviewImage(const PreviewImage&) = delete;
  PreviewImage& operator=(const PreviewImage&) = delete;

  // Starts an image of width x height pixels; false (nothing started) unless
  // channels is 3 and both sides lie in 1 .. 8192.
  bool startPreviewImage(int width, int height, int channels);
  // Adds the state's scan with this file name, or else the file itself, opened
  // for reading. False when neither gives a scan or no image was started.
  bool addScan(const std::wstring& fileName);
  // Renders and encodes. False (and an empty JPEG) without a started image,
  // without scans, or when encoding fails.
  bool generatePreviewImage();

  uint32_t getJPEGSize() const noexcept { return static_cast<uint32_t>(jpeg_.size()); }
  const uint8_t* getJPEGData() const noexcept { return jpeg_.empty() ? nullptr : jpeg_.data(); }
  // The rendered pixels (RGB rows, top first), empty before a render.
  const std::vector<uint8_t>& getPixels() const noexcept { return pixels_; }
  // How many points the last render read.
  uint64_t getRenderedPointCount() const noexcept { return rendered_; }

 private:
  QvEngineState* state_;
  int width_ = 0;
  int height_ = 0;
  bool started_ = false;
  std::vector<VoxelTreeRunTime*> scans_;                   // not owned, or in opened_
  std::vector<std::unique_ptr<VoxelTreeRunTime>> opened_;  // files opened here
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> jpeg_;
  uint64_t rendered_ = 0;
};

}  // namespace Korveth::Nexmora::Engine
