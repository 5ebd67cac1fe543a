#pragma once
// Converters from the document's selection, clip and operation-tree elements
// to the engine's records. Each takes the record to fill and the element;
// converters of optional parts accept a null element and then leave the
// record as it is (the operation-tree reader records an empty node).
//
// Nested structures (operation trees, multi-selections) are read with
// explicit work lists, so a document nested as deeply as the parser accepts
// reads on any thread's stack. Octree cell data that does not decode, or an
// octree that 32-bit codes cannot address, gives an octree selection without
// cells; nothing here throws for bad input.
#include <memory>

#include "geometry/GePlane.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/SelectionRecords.h"
#include "platform/filter/PlaneEquation.h"

class CqvpPlane;
class CqvpPlaneInfo;
class CqvpVolume;
class CqvpCommonProperties;
class CqvpRectangleSelection;
class CqvpLassoSelection;
class CqvpPlaneSelection;
class CqvpMultiPlaneSelection;
class CqvpOctreeSelection;
class CqvpOctreeInfo;
class CqvpSphereSelection;
class CqvpMultiSelection;
class CqvpImpFilter;
class CqvpGeometryVolumeFilter;
class CqvpClipNode;
class CqvpMultiSpatialFilter;
class CqvpAllSpatialFilters;
class CqvpRootNode;
class CqvpLeftChildNode;
class CqvpRightChildNode;

namespace Korveth::Nexmora::Data {

// The plane X x + Y y + Z z + D = 0; a zero normal gives the default plane.
void readPlaneElement(ZuGePlane& plane, const CqvpPlane* element);
// The plane PlaneX x + PlaneY y + PlaneZ z + PlaneDistance = 0, likewise.
void readPlaneElement(ZuGePlane& plane, const CqvpPlaneInfo* element);

// intersectPlanes (platform/filter/PlaneEquation.h) gives the common point of
// three planes, with non-finite coordinates when there is no single one.

// Five planes (faces 1 and 2, then the three sides) and six corners: the
// "Points" positions when it has six, else corner 0 = face 1 with sides 1 and
// 2, corner 1 = face 1 with sides 2 and 3, corner 2 = face 1 with sides 3 and
// 1, corners 3 to 5 the same on face 2. Missing planes stay default planes.
void readVolumeElement(Data::tyTriangleSelectionVolume& volume, const CqvpVolume* element);

// Bounds, limit-box planes, flags, identifiers, the running count of created
// selections, the global transform, the clip filters and the scans.
void readCommonPropertiesElement(Engine::SelectionNode& node, const CqvpCommonProperties* element);

// Each reads the common properties and the selection order into any node,
// and the kind's geometry when `node` is of the matching kind.
void buildRectangleSelectionNode(Engine::SelectionNode& node, const CqvpRectangleSelection* element);
void buildLassoSelectionNode(Engine::SelectionNode& node, const CqvpLassoSelection* element);
void buildPlaneSelectionNode(Engine::SelectionNode& node, const CqvpPlaneSelection* element);
void buildMultiPlaneSelectionNode(Engine::SelectionNode& node, const CqvpMultiPlaneSelection* element);
void buildOctreeSelectionNode(Engine::SelectionNode& node, const CqvpOctreeSelection* element);
void buildSphereSelectionNode(Engine::SelectionNode& node, const CqvpSphereSelection* element);
// Members kind by kind (rectangle, lasso, plane, multi-plane, octree,
// sphere, multi), to any depth; cylinder members are not read.
void buildMultiSelectionNode(Engine::SelectionNode& node, const CqvpMultiSelection* element);

// The cells of an "OctreeInfo": a new octree structure, without cells when
// the data does not decode to its declared count, the depth exceeds 10 or
// the size is not finite and positive.
std::unique_ptr<Foundation::QvOctreeStructureVec> readOctreeInfoElement(const CqvpOctreeInfo* element);

// The selection an "ImpFilter" holds, as a new node of its kind; null for a
// cylinder selection, for none, or a null element.
std::unique_ptr<Engine::SelectionNode> readImpFilterSelection(const CqvpImpFilter* element);

// Appends one filter node of the first present rectangle, lasso, plane or
// multi-plane selection to the clip node's list of that kind.
void readGeometryVolumeFilterElement(Engine::ClipNode& clipNode, const CqvpGeometryVolumeFilter* element);
// Appends one clip node; nothing for a null element or one without
// "AllGeometryVolumeFilters".
void readClipNodeElement(Engine::ClipManagerNode& manager, const CqvpClipNode* element);
// The operation flag, then every clip node of "AllSpatialFilters".
void readMultiSpatialFilterElement(Engine::ClipManagerNode& manager, const CqvpMultiSpatialFilter* element);
// Every clip node of the list (the clip-node part of a multi-spatial filter
// or of a view state's clipping boundaries).
void readAllSpatialFiltersElement(Engine::ClipManagerNode& manager, const CqvpAllSpatialFilters* element);

// An operation tree from its root (or any node element): a null element
// gives an empty node (operation -1); an inner node replaces the children.
void readOperationTreeElement(Engine::OperationTreeIntermNode& node, const CqvpRootNode* element);
void readOperationTreeElement(Engine::OperationTreeIntermNode& node, const CqvpLeftChildNode* element);
void readOperationTreeElement(Engine::OperationTreeIntermNode& node, const CqvpRightChildNode* element);

}  // namespace Korveth::Nexmora::Data
