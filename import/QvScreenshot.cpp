#include "import/QvScreenshot.h"

#include "platform/engine/QvEngineState.h"

namespace Korveth::Nexmora::ImportExport {

// This library has no renderer for views of a chosen region: the images keep
// what they hold.
bool QvScreenshot::snap(Engine::QvEngineState& state, const Foundation::QvBox& view, Foundation::QvImage& image,
                        Foundation::QvImageT<Foundation::QvGrayT<unsigned short>>& depth, double pointSize) {
  (void)state;
  (void)view;
  (void)image;
  (void)depth;
  (void)pointSize;
  return false;
}

}  // namespace Korveth::Nexmora::ImportExport
