#pragma once
// Scan records of a project document: each "VoxelTreeRunTime" element of
// "Nodes" becomes one ProjectVoxelTree holding the engine's VoxelTreeNode.
// Reading a record finds the scan's file (recorded path, relative path, then
// the search folders) and probes its header before anyone opens it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "annotations/ISerializable.h"
#include "platform/common/QvCode.h"
#include "platform/engine/EngineTypes.h"

class CqvpVoxelTreeNodes;
class CqvpVoxelTreeRunTime;

namespace Korveth::Nexmora::Data {

class QvProjectStateBase;

// One scan ("VoxelTreeRunTime").
struct ProjectVoxelTree : KeyedRecord {
  ProjectVoxelTree() : KeyedRecord("VoxelTreeRunTime") {}

  Engine::VoxelTreeNode node;
  QvProjectStateBase* engineState = nullptr;  // not owned
  std::vector<std::wstring> scanSearchPaths;
  std::wstring projectFolder;
};

// The scan list ("Nodes").
struct ProjectVoxelTreeNodes : KeyedRecord {
  ProjectVoxelTreeNodes() : KeyedRecord("Nodes") {}

  std::vector<ProjectVoxelTree> list;
  QvProjectStateBase* engineState = nullptr;  // not owned
  std::vector<std::wstring> scanSearchPaths;
  std::wstring projectFolder;
};

// Reads every "VoxelTreeRunTime" child in document order into the record's
// list. Every record read is listed, also one whose file is missing (1001) or
// refused by the probe: a refused record keeps the path it was found at with
// found = false, so that it is written back as read and never loaded.
// The result: 101 for a null element; else the code of the last scan that was
// missing or refused, else 100003 when a scan had an older accepted
// subversion, else 100.
Foundation::QvCode readScanElements(ProjectVoxelTreeNodes& record, const CqvpVoxelTreeNodes* element);

// Fills one record from its element and finds and probes its file: 100 or
// 100003 for an accepted file (found = true), 1001 when no file was found,
// the probe's refusal otherwise (found = false); 101 for a null element.
Foundation::QvCode readScanElement(ProjectVoxelTree& record, const CqvpVoxelTreeRunTime* element);

// The header probe of a scan file. Only a regular file larger than the
// 98,605-byte header block is read: anything else, an unreadable file or one
// without the magic "KVOCT" gives 100001. Then (unsigned compares) a version
// above 3 gives 100005, below 3 100004; version 3 with subversion 2 gives
// 100, with 1 100003, with any other 100004.
Foundation::QvCode probeScanFileHeader(const std::wstring& path);

// A class list: the tokens that end at a space, each a base-10 integer; the
// text after the last space is not read, and a text that starts with a space
// gives nothing. An empty token, one that is not an integer or one outside
// the 32-bit signed range is skipped. Values 0 to 255 are kept; the result is
// sorted, duplicates stay.
std::vector<uint16_t> parseClassList(std::string_view text);

}  // namespace Korveth::Nexmora::Data
