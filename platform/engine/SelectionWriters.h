#pragma once
// Writers of selection records and operation trees into document elements,
// the inverse of the document readers: every "CommonProperties" child, the
// global transform column by column, the six limit-box planes as unit normal
// and offset, "CoordinateSystem" always and "ClipFilters" only when the
// selection has clip filters; prism corners when they are all finite;
// multi-selection members grouped by kind; octree codes through the cell-data
// codec. Trees are written without recursion.
#include "document/CqvpElements.h"
#include "platform/engine/SelectionRecords.h"

namespace Korveth::Nexmora::Engine {

class PointClipManager;

// The selection into the matching link of the filter (a no-op when the
// filter already holds one).
void writeSelection(const SelectionNode& selection, CqvpImpFilter& filter);
void writeSelectionMember(const SelectionNode& selection, CqvpMultiSelectionList& list);
void writeOperationTree(const OperationTreeIntermNode& tree, CqvpRootNode& root);
void writeClipManagerRecord(const ClipManagerNode& record, CqvpMultiSpatialFilter& element);

}  // namespace Korveth::Nexmora::Engine
