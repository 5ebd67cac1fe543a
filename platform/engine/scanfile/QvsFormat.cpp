/*
 * Maps a column and the header's attribute bits to the bytes one element takes; the reader checks
 * and addresses columns with it, and the writer lays them out by it.
 */
#include "platform/engine/scanfile/QvsFormat.h"

#include "platform/engine/scanfile/OctreeFileHeader.h"

namespace Korveth::Nexmora::Engine {

size_t qvsElementSize(QvsColumn column, uint32_t bits) noexcept {
  switch (column) {
    case QvsColumn::Position: return 12;
    // Alpha needs RGB: both bits give 4 bytes, the alpha bit alone gives 0.
    case QvsColumn::Colour: return (bits & QVS_ATTR_RGB) ? ((bits & QVS_ATTR_COLOUR_ALPHA) ? 4 : 3) : 0;
    case QvsColumn::Intensity: return (bits & QVS_ATTR_INTENSITY) ? ((bits & QVS_ATTR_INTENSITY_FLOAT) ? 4 : 2) : 0;
    case QvsColumn::Normal: return (bits & QVS_ATTR_NORMALS) ? 2 : 0;
    case QvsColumn::Segment: return (bits & QVS_ATTR_SEGMENTS) ? 2 : 0;
    case QvsColumn::Classification: return (bits & QVS_ATTR_CLASSIFICATION) ? 1 : 0;
    case QvsColumn::Timestamp: return (bits & QVS_ATTR_TIMESTAMPS) ? 8 : 0;
  }
  return 0;
}

}  // namespace Korveth::Nexmora::Engine
