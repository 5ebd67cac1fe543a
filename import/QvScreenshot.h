#pragma once
// QvScreenshot: a top view of a project state over a box of the project,
// into an RGBA image and a 16-bit depth image of the caller's size.
#include "platform/common/QvBox.h"
#include "platform/common/QvImageT.h"

namespace Korveth::Nexmora::Engine {
class QvEngineState;
}

namespace Korveth::Nexmora::ImportExport {

class QvScreenshot {
 public:
  // Draws the state's scans seen from above, `view` (x to the right, y up)
  // spanning the whole image; `pointSize` is the size of a drawn point in
  // the project's units. Pixels without a point keep what the images hold.
  // False when nothing was drawn.
  static bool snap(Engine::QvEngineState& state, const Foundation::QvBox& view, Foundation::QvImage& image,
                   Foundation::QvImageT<Foundation::QvGrayT<unsigned short>>& depth, double pointSize);
};

}  // namespace Korveth::Nexmora::ImportExport
