/*
 * Turns the scan elements of a project document into engine nodes and settles for each which file
 * on disk it stands for. readScanElements hands its search folders and project folder to every
 * record, and readScanElement copies the values that are present, then resolves and probes the
 * file. The probe's code travels back up, where it decides the found flag, the listing and the
 * overall result. A missing or refused file is therefore an outcome to report, not a reason to
 * stop reading.
 */
#include "annotations/ScanRecords.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>

#include "document/CqvpElements.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/scanfile/OctreeFileHeader.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;
using Foundation::QvFileSystem;

namespace {

// An older subversion can still be opened, so it counts as accepted; any other code leaves the
// record with found = false.
bool acceptedScanCode(QvCode c) noexcept {
  return c == Foundation::QV_SUCCESS || c == Foundation::QV_OLDER_SCAN_SUBVERSION;
}

// A whole text of decimal digits that fits 64 bits; nothing else reads.
bool readUnsigned64(const std::wstring& text, uint64_t& out) noexcept {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const auto digit = static_cast<uint64_t>(c - L'0');
    // Tested before the multiplication, which could wrap. For 18446744073709551616 the value so
    // far is 1844674407370955161 and the last digit 6; (max - 6) / 10 is 1844674407370955160, so
    // the text is refused, while a last digit of 5 still fits.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// Finds the scan's file; sets the record's paths and found flag and answers
// the probe's code, or 1001 when no file was found.
QvCode resolveScanFile(ProjectVoxelTree& record, const CqvpVoxelTreeRunTime& e) {
  Engine::VoxelTreeNode& node = record.node;
  node.filePath = e.Path != nullptr ? QvFileSystem::nativePathFromWindowsPath(e.Path->Value) : std::wstring();

  const Foundation::QvExternalFileProtocol* protocol = QvFileSystem::externalFileProtocol();
  // A path the external protocol accepts is taken as it stands: the relative candidate and the
  // search folders are then skipped, though the relative path is still recorded.
  bool claimed = protocol != nullptr && protocol->acceptsPath(node.filePath);

  // The probe of the relative candidate, which also tells whether it is a file.
  std::optional<QvCode> probed;
  if (e.RelativePath != nullptr) {
    node.relativePath = QvFileSystem::nativePathFromWindowsPath(e.RelativePath->Value);
    // The relative candidate goes before the recorded path. When it is a file it replaces
    // filePath, even if the recorded path exists too, so a project folder moved together with its
    // scans uses the scans beside it.
    if (!claimed && !node.relativePath.empty()) {
      std::wstring candidate = QvFileSystem::canonical(node.relativePath, record.projectFolder);
      probed = Engine::probeRegularScanFile(candidate);
      // Any code claims the candidate, a refusal as well; only an empty result, meaning no regular
      // file, lets the search go on.
      if (probed) {
        claimed = true;
        node.filePath = std::move(candidate);
      }
    }
  }

  if (!claimed) {
    std::wstring found;
    if (!node.filePath.empty() && QvFileSystem::findFirstExisting(found, node.filePath, record.scanSearchPaths)) {
      // The stored relative path no longer leads to the file, so it is rebuilt from the place
      // where the file was found.
      node.relativePath = QvFileSystem::makeRelative(record.projectFolder, found, false);
      node.filePath = std::move(found);
      claimed = true;
    }
  }
  if (!claimed) {
    // filePath still holds the recorded path here, so the record can be listed and saved with it.
    node.found = false;
    return Foundation::QV_FILE_NOT_FOUND;
  }
  // Reuses the code of the relative candidate, so its header is not read twice.
  const QvCode code = probed ? *probed : probeScanFileHeader(node.filePath);
  // A refused file keeps the path it was found at but is not marked found:
  // the engine must not open it, and the save writes its record back.
  node.found = acceptedScanCode(code);
  return code;
}

}  // namespace

QvCode probeScanFileHeader(const std::wstring& path) { return Engine::probeScanFile(path); }

std::vector<uint16_t> parseClassList(std::string_view text) {
  std::vector<uint16_t> classes;
  if (text.empty() || text.front() == ' ') return classes;
  size_t start = 0;
  // Only a token followed by a space is read. The text "6 2 +9 300 7" gives 6, 2 and 9, drops 300
  // as out of range and never reaches 7; the sorted result is 2, 6, 9.
  for (size_t space = text.find(' '); space != std::string_view::npos; space = text.find(' ', start)) {
    std::string_view token = text.substr(start, space - start);
    start = space + 1;
    // from_chars accepts a minus sign but not a plus sign, so one leading plus is removed first.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    int64_t value = 0;
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    // The end pointer has to be checked too: from_chars reads "12a" as 12 without an error and
    // stops at the letter.
    if (token.empty() || ec != std::errc() || ptr != end) continue;  // empty or not an integer
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) continue;
    if (value >= 0 && value <= 255) classes.push_back(static_cast<uint16_t>(value));
  }
  std::sort(classes.begin(), classes.end());
  return classes;
}

QvCode readScanElement(ProjectVoxelTree& record, const CqvpVoxelTreeRunTime* e) {
  if (e == nullptr) return Foundation::QV_FAILURE;
  Engine::VoxelTreeNode& n = record.node;
  // A child element that is absent leaves the node's own default in place, here and in the lines
  // below.
  if (e->Translation != nullptr) n.position = {e->Translation->x, e->Translation->y, e->Translation->z};
  if (e->Rotation != nullptr) n.rotation = {e->Rotation->x, e->Rotation->y, e->Rotation->z};
  if (e->Scale != nullptr) n.scale = {e->Scale->x, e->Scale->y, e->Scale->z};
  if (e->Color != nullptr)
    n.nodeColor = {static_cast<float>(e->Color->R), static_cast<float>(e->Color->G), static_cast<float>(e->Color->B),
                   1.0f};
  if (e->Group != nullptr) n.groupName = e->Group->Value;
  if (e->NodeName != nullptr) n.nodeName = e->NodeName->Value;
  if (e->Registered != nullptr) n.registered = e->Registered->Value != 0;
  if (e->Selected != nullptr) n.selected = e->Selected->Value != 0;
  if (e->Visible != nullptr) n.visible = e->Visible->Value != 0;
  n.id = e->Id;
  if (e->HasRGB != nullptr) n.hasRGB = e->HasRGB->Value != 0;
  if (e->HasNormals != nullptr) n.hasNormals = e->HasNormals->Value != 0;
  if (e->HasIntensity != nullptr) n.hasIntensity = e->HasIntensity->Value != 0;
  if (e->NormalizeIntensity != nullptr) n.normalizeIntensity = e->NormalizeIntensity->Value != 0;
  if (e->MinIntensity != nullptr) n.minIntensity = static_cast<float>(e->MinIntensity->Value);
  if (e->MaxIntensity != nullptr) n.maxIntensity = static_cast<float>(e->MaxIntensity->Value);
  if (e->RangeImageWidth != nullptr) n.rangeImageWidth = static_cast<uint32_t>(e->RangeImageWidth->Value);
  if (e->RangeImageHeight != nullptr) n.rangeImageHeight = static_cast<uint32_t>(e->RangeImageHeight->Value);
  if (e->IsLidarData != nullptr) n.isLidar = e->IsLidarData->Value != 0;
  // The flag must be read before this test, because class lists are taken over for lidar scans
  // only.
  if (n.isLidar) {
    if (e->LidarClassification != nullptr)
      n.lidarClasses = parseClassList(Foundation::toUtf8(e->LidarClassification->Value));
    if (e->DeletedClassification != nullptr)
      n.deletedClasses = parseClassList(Foundation::toUtf8(e->DeletedClassification->Value));
  }
  if (e->NumPoints != nullptr) {
    uint64_t count = 0;
    // A count that is not plain digits, or is too large, leaves pointCount as it was.
    if (readUnsigned64(e->NumPoints->Value, count)) n.pointCount = count;
  }
  return resolveScanFile(record, *e);
}

QvCode readScanElements(ProjectVoxelTreeNodes& record, const CqvpVoxelTreeNodes* element) {
  if (element == nullptr) return Foundation::QV_FAILURE;
  QvCode result = Foundation::QV_SUCCESS;
  record.list.reserve(record.list.size() + element->VoxelTreeRunTime.size());
  for (const CqvpVoxelTreeRunTime* child : element->VoxelTreeRunTime) {
    ProjectVoxelTree scan;
    // Each record gets its own copy of the folders, because readScanElement resolves the file from
    // the record alone.
    scan.engineState = record.engineState;
    scan.scanSearchPaths = record.scanSearchPaths;
    scan.projectFolder = record.projectFolder;
    const QvCode code = readScanElement(scan, child);
    if (code == Foundation::QV_OLDER_SCAN_SUBVERSION) {
      // An older subversion is reported only while nothing worse has been seen. Scans giving
      // 100003, 1001, 100005 and 100003 in that order end in 100005.
      if (result == Foundation::QV_SUCCESS) result = code;
    } else if (code != Foundation::QV_SUCCESS) {
      result = code;
    }
    // A null child yields QV_FAILURE and has no data to keep, so it is not listed, but it still
    // sets the result.
    if (code != Foundation::QV_FAILURE) record.list.push_back(std::move(scan));
  }
  return result;
}

}  // namespace Korveth::Nexmora::Data
