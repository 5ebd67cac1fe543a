#pragma once
// Writers of the shared selection geometry into document elements: planes
// (unit normal and offset, never an all-zero normal), prism volumes (their
// planes, and their corners only when all six are finite, so that a prism
// made from degenerate planes keeps its planes-only form), sphere lists and
// the common properties of a selection that carries none of its own.
#include <span>

#include "document/CqvpElements.h"
#include "geometry/GePlane.h"
#include "platform/filter/SelectionVolumes.h"

namespace Korveth::Nexmora::Data {

void writePlane(const ZuGePlane& plane, int index, CqvpPlane& element);
void writePlanes(std::span<const ZuGePlane> planes, CqvpPlaneList& list);
void writeVolume(const tyTriangleSelectionVolume& volume, int index, CqvpVolume& element);
void writeVolumeInfo(std::span<const tyTriangleSelectionVolume> volumes, CqvpVolumeInfo& info);
// Every child of "CommonProperties" with default values, the identity global
// transform and six default limit-box planes.
void writeDefaultCommonProperties(CqvpCommonProperties& properties);
// A "MultiPlaneFilter" element: its planes and volume type.
void writeMultiPlaneFilterElement(std::span<const ZuGePlane> planes, int volumeType, CqvpMultiPlaneFilter& element);

}  // namespace Korveth::Nexmora::Data
