/*
 * Opens a scan file, turns its header and cell table into the scan's facts and voxel containers,
 * and moves the same state to and from project records and document elements. Loading goes through
 * a local reader that replaces the current one only once its code is accepted; the facts and
 * containers are then rebuilt from it. The containers keep a pointer back to the scan, and the
 * running sum of their point counts defines the scan-wide point order in which the layer cache
 * stores its region indices. Placement changes end in a refresh of the global transform, which the
 * filter test and the global box read. The two file writers sync new data to disk before anything
 * refers to it.
 */
#include "platform/engine/VoxelTreeRunTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "document/CqvpElements.h"
#include "document/schema/CqvpSlots.h"
#include "platform/common/QvMemoryMapFile.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvFileSystem;
using Foundation::toUtf8;

namespace {

// An older subversion counts as success here, so a caller that compares only with QV_SUCCESS would
// turn away files that load.
bool acceptedLoadCode(QvCode c) { return c == Foundation::QV_SUCCESS || c == Foundation::QV_OLDER_SCAN_SUBVERSION; }

// Layer cache file: "KVVCH", three zero bytes, u32 version, the layer and scan
// identifiers (16 bytes each), u64 point count, then one u16 region index per
// point in the scan's point order. Little-endian.
constexpr char kCacheMagic[5] = {'K', 'V', 'V', 'C', 'H'};
constexpr uint32_t kCacheVersion = 1;
// 5 magic + 3 zero + 4 version + 16 layer + 16 scan + 8 count = 52 bytes, which puts the fields at
// offsets 8, 12, 28 and 44. The reads and writes below use these offsets as literals, so a layout
// change must touch them all and raise the version.
constexpr size_t kCacheHeaderSize = 52;

// Text of a class list: each code followed by one space.
std::wstring classListText(const std::vector<uint16_t>& classes) {
  // Classes {2, 6} give "2 6 " with the trailing space kept; an empty list gives an empty text.
  std::wstring text;
  for (uint16_t c : classes) {
    text += std::to_wstring(c);
    text += L' ';
  }
  return text;
}

// Lets onSave name only the slot: the element type is deduced from the slot pointer. Callers test
// the returned pointer before they write through it.
template <class Element>
Element* addSlotChild(CqvpVoxelTreeRunTime* parent, Element*& slot) {
  return cqvpAddChild<Element>(*parent, slot);
}

// Positioned write that continues after short writes, leaving the descriptor's own file position
// alone. With 10 bytes at offset 52 and a first write of 4, the next round writes 6 bytes at
// offset 56. A call interrupted by a signal is repeated, while a write of 0 bytes counts as
// failure because the loop would otherwise never end. On false, part of the data may already be in
// the file.
bool writeAll(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

VoxelTreeRunTime::VoxelTreeRunTime() : VoxelTreeRunTime(nullptr, false) {}
VoxelTreeRunTime::VoxelTreeRunTime(QvEngineState* state) : VoxelTreeRunTime(state, false) {}
VoxelTreeRunTime::VoxelTreeRunTime(QvEngineState* state, bool writer) : tySceneNode(state), writer_(writer) {
  setNodeClassName(L"VoxelTreeRunTime");
  setNodeName(L"VoxelTreeRunTime");
  // Computes the global transform once up front, so it reflects the engine state's frame even if
  // no placement is ever set.
  refreshNodeTransform();
}

VoxelTreeRunTime::~VoxelTreeRunTime() = default;

// ---- files ----

QvCode VoxelTreeRunTime::checkFileFormat(const std::wstring& path) { return probeScanFile(path); }

// Only the probe runs here, with its header copy as output; no reader is opened. A file the probe
// refuses and a file that is simply not structured both give QV_FAILURE.
QvCode VoxelTreeRunTime::isStructuredScan(const std::wstring& path) {
  OctreeFileHeader header;
  if (!acceptedLoadCode(probeScanFile(path, &header))) return Foundation::QV_FAILURE;
  return header.getStructured() != 0 ? Foundation::QV_SUCCESS : Foundation::QV_FAILURE;
}

QvCode VoxelTreeRunTime::loadFromMedium(const std::wstring& path) {
  // The reader answers the probe's codes itself before it reads the body.
  auto reader = std::make_unique<QvsReader>();
  // The new file is opened in a local reader, so a refusal returns with the old reader, containers
  // and facts still in place.
  const QvCode code = reader->open(path);
  if (!acceptedLoadCode(code)) return code;

  reader_ = std::move(reader);
  // Destroys the old containers, so pointers handed out by getContainer or getVoxelContainerList
  // dangle from here on. takeFileFacts appends to this list and needs it empty.
  containers_.clear();
  fileName_ = path;
  loadedFileCode_ = code;
  takeFileFacts();
  return code;
}

void VoxelTreeRunTime::takeFileFacts() {
  const OctreeFileHeader& h = reader_->header();
  std::wstring id = h.getIdentifier();
  // The header's text identifier wins; its UUID in legacy form is the fallback. The layer cache
  // later parses id_ back into a UUID, so this text also decides which cache files match the scan.
  if (id.empty()) id = h.getScanUuid().toLegacyString();
  id_ = id;
  if (std::wstring name = h.getNodeName(); !name.empty()) setNodeName(name);
  hasRGB_ = reader_->hasColour();
  hasIntensity_ = reader_->hasIntensity();
  hasNormals_ = reader_->hasNormals();
  hasTimeStamp_ = reader_->hasTimestamps();
  hasClassification_ = reader_->hasClassification();
  hasSegmentInfo_ = reader_->hasSegments() || h.getSegmentInfo() != 0;
  // 63 keeps the low six bits, the attribute bits 1 to 32 that getOctreeFlags documents.
  octreeFlags_ = reader_->getAttributeBits() & 63u;
  minIntensity_ = h.getIntensityMin();
  maxIntensity_ = h.getIntensityMax();
  lidar_ = h.getLidar() != 0;
  structured_ = h.getStructured() != 0;
  rangeWidth_ = h.getRangeImageWidth();
  rangeHeight_ = h.getRangeImageHeight();
  for (size_t i = 0; i < 4; ++i) angles_[i] = h.getAngle(i);
  provider_ = h.getProvider();
  quantum_ = reader_->getPositionQuantum();
  originalCS_ = QvString(reader_->getCoordinateSystem());
  lidarClasses_.clear();
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  // Walking upwards also leaves the list sorted.
  for (int c = 0; c < 256; ++c)
    if (h.hasClass(static_cast<uint8_t>(c))) lidarClasses_.push_back(static_cast<uint16_t>(c));
  scanBounds_ = h.getBoundingBox();
  recordPointCount_ = reader_->getPointCount();

  // Running sum of the point counts: cells with 100, 250 and 50 points start at 0, 100 and 350.
  // Region indices are addressed by these positions, so the containers must stay in file order.
  uint64_t first = 0;
  containers_.reserve(reader_->containerCount());
  for (size_t i = 0; i < reader_->containerCount(); ++i) {
    const QvsContainer& entry = reader_->container(i);
    containers_.push_back(std::make_unique<VoxelContainer>(this, static_cast<uint32_t>(i), entry, first));
    first += entry.pointCount;
  }
  // With the flag off, the placement the scan already has stays; onLoad then sets the record's.
  // The base translation follows whichever placement is in force at this point.
  if (useHeaderTransform_) {
    setTransform({1, 1, 1}, h.getRotation(), h.getTranslation());
  }
  baseTranslation_ = getTranslation();
}

// Shared by onLoad and setFromRecord. An empty record identifier keeps the one already set, but
// the names are overwritten even when empty. lidar_ must be up to date before the call, because
// the record's deleted classes are taken over only for lidar scans.
void VoxelTreeRunTime::applyRecordDisplayState(const VoxelTreeNode& r, bool placement) {
  if (!r.id.empty()) id_ = r.id;
  setNodeName(r.nodeName);
  setGroupName(r.groupName);
  if (placement) {
    setTransform(r.scale, r.rotation, r.position);
    baseTranslation_ = r.position;
  }
  nodeColor_ = r.nodeColor;
  setVisible(r.visible);
  registered_ = r.registered;
  setSelected(r.selected);
  normalizeIntensity_ = r.normalizeIntensity;
  relativePath_ = r.relativePath;
  if (lidar_) setDeletedClasses(r.deletedClasses);
}

bool VoxelTreeRunTime::onLoad(const VoxelTreeNode& record) {
  if (record.filePath.empty()) return false;
  // Only the probe's accepted versions load: a body of another version read
  // as ours would give garbage points.
  if (!acceptedLoadCode(loadFromMedium(record.filePath))) return false;
  // Runs after the file is loaded, so the record's names and identifier override the header's. The
  // record's placement is applied only if the header's was not, otherwise it would undo the one
  // just read from the file.
  applyRecordDisplayState(record, !useHeaderTransform_);
  return true;
}

// Drops the reader and containers first: with both gone, getTotalAmountOfPoints answers with the
// record's count. lidar_ is set before the display state because that step tests it. The deleted
// classes are set again afterwards so that a record not marked lidar keeps its list too.
void VoxelTreeRunTime::setFromRecord(const VoxelTreeNode& r) {
  reader_.reset();
  loadedFileCode_ = Foundation::QV_FAILURE;
  containers_.clear();
  id_ = r.id;
  fileName_ = r.filePath;
  lidar_ = r.isLidar;
  applyRecordDisplayState(r, true);
  recordPointCount_ = r.pointCount;
  hasRGB_ = r.hasRGB;
  hasNormals_ = r.hasNormals;
  hasIntensity_ = r.hasIntensity;
  minIntensity_ = r.minIntensity;
  maxIntensity_ = r.maxIntensity;
  rangeWidth_ = static_cast<int>(r.rangeImageWidth);
  rangeHeight_ = static_cast<int>(r.rangeImageHeight);
  lidarClasses_ = r.lidarClasses;
  std::sort(lidarClasses_.begin(), lidarClasses_.end());
  setDeletedClasses(r.deletedClasses);
  // Rebuilds only the three attribute bits a record can tell: colour and intensity without normals
  // give 1 + 4 = 5. Timestamps, segments and classification stay 0 here.
  octreeFlags_ = (hasRGB_ ? 1u : 0u) | (hasNormals_ ? 2u : 0u) | (hasIntensity_ ? 4u : 0u);
}

QvCode VoxelTreeRunTime::getVoxelTreeInformation(const std::wstring& path, VoxelTreeNode& record) {
  // A temporary scan does the loading, so this scan keeps its own file and points. The header
  // transform is switched on so that the record carries the file's placement. On refusal the
  // caller's record is left untouched.
  VoxelTreeRunTime scan(state_);
  scan.setUseFileHeaderTransform(true);
  const QvCode code = scan.loadFromMedium(path);
  if (!acceptedLoadCode(code)) return code;
  record = scan.toRecord();
  record.found = true;
  return code;
}

VoxelTreeNode VoxelTreeRunTime::toRecord() const {
  VoxelTreeNode r;
  r.visible = isVisible();
  r.registered = registered_;
  r.nodeColor = nodeColor_;
  r.selected = isSelected();
  r.position = getTranslation();
  r.rotation = getRotation();
  r.scale = getScale();
  r.nodeName = getNodeName();
  r.groupName = getGroupName();
  r.filePath = fileName_;
  r.relativePath = relativePath_;
  r.id = id_;
  r.pointCount = getTotalAmountOfPoints();
  r.hasRGB = hasRGB_;
  r.hasNormals = hasNormals_;
  r.hasIntensity = hasIntensity_;
  // True only while a reader is open, so a scan filled by setFromRecord reports its file as not
  // found.
  r.found = reader_ != nullptr;
  r.normalizeIntensity = normalizeIntensity_;
  r.minIntensity = minIntensity_;
  r.maxIntensity = maxIntensity_;
  r.rangeImageWidth = static_cast<uint32_t>(rangeWidth_);
  r.rangeImageHeight = static_cast<uint32_t>(rangeHeight_);
  r.isLidar = lidar_;
  r.lidarClasses = lidarClasses_;
  r.deletedClasses = deletedClasses_;
  return r;
}

// Each child is written only if addSlotChild returns one. The colour's fourth component is not
// stored.
void VoxelTreeRunTime::onSave(CqvpVoxelTreeRunTime* e) const {
  if (e == nullptr) return;
  e->Id = id_;
  const QvVector3T<double> t = getTranslation(), r = getRotation(), s = getScale();
  if (auto* c = addSlotChild(e, e->Translation)) c->x = t.x, c->y = t.y, c->z = t.z;
  if (auto* c = addSlotChild(e, e->Rotation)) c->x = r.x, c->y = r.y, c->z = r.z;
  if (auto* c = addSlotChild(e, e->Scale)) c->x = s.x, c->y = s.y, c->z = s.z;
  if (auto* c = addSlotChild(e, e->Color)) c->R = nodeColor_.x, c->G = nodeColor_.y, c->B = nodeColor_.z;
  if (auto* c = addSlotChild(e, e->Visible)) c->Value = isVisible() ? 1 : 0;
  if (auto* c = addSlotChild(e, e->Registered)) c->Value = registered_ ? 1 : 0;
  if (auto* c = addSlotChild(e, e->Selected)) c->Value = isSelected() ? 1 : 0;
  if (auto* c = addSlotChild(e, e->NodeName)) c->Value = getNodeName();
  if (auto* c = addSlotChild(e, e->Group)) c->Value = getGroupName();
  if (auto* c = addSlotChild(e, e->Path)) c->Value = fileName_;
  if (auto* c = addSlotChild(e, e->RelativePath)) {
    // The relative path is worked out anew from the current project folder, so it follows a
    // project saved elsewhere. The stored path is used only when the folder or the file name is
    // empty.
    std::wstring relative = relativePath_;
    const std::wstring folder = state_ != nullptr ? state_->getProjectFolder() : std::wstring();
    if (!folder.empty() && !fileName_.empty()) relative = QvFileSystem::makeRelative(folder, fileName_, false);
    c->Value = relative;
  }
  if (auto* c = addSlotChild(e, e->NumPoints)) c->Value = std::to_wstring(getTotalAmountOfPoints());
  if (auto* c = addSlotChild(e, e->HasRGB)) c->Value = hasRGB_ ? 1 : 0;
  if (auto* c = addSlotChild(e, e->HasNormals)) c->Value = hasNormals_ ? 1 : 0;
  if (auto* c = addSlotChild(e, e->HasIntensity)) c->Value = hasIntensity_ ? 1 : 0;
  if (auto* c = addSlotChild(e, e->NormalizeIntensity)) c->Value = normalizeIntensity_ ? 1 : 0;
  if (auto* c = addSlotChild(e, e->MaxIntensity)) c->Value = maxIntensity_;
  if (auto* c = addSlotChild(e, e->MinIntensity)) c->Value = minIntensity_;
  if (auto* c = addSlotChild(e, e->RangeImageWidth)) c->Value = rangeWidth_;
  if (auto* c = addSlotChild(e, e->RangeImageHeight)) c->Value = rangeHeight_;
  if (auto* c = addSlotChild(e, e->IsLidarData)) c->Value = lidar_ ? 1 : 0;
  if (auto* c = addSlotChild(e, e->LidarClassification)) c->Value = classListText(lidarClasses_);
  if (auto* c = addSlotChild(e, e->DeletedClassification)) c->Value = classListText(deletedClasses_);
}

// ---- facts ----

uint64_t VoxelTreeRunTime::getTotalAmountOfPoints() const noexcept {
  // Without containers, an open reader means the file really has no cells, so the answer is 0;
  // without a reader the count remembered from the record is the best known.
  if (containers_.empty()) return reader_ != nullptr ? 0 : recordPointCount_;
  uint64_t total = 0;
  for (const auto& c : containers_) total += c->getEntry().pointCount;
  return total;
}

// Codes above 255 are dropped because a point's class is 8 bits wide, and the rest is sorted
// because isClassificationDeleted uses a binary search. {300, 7, 2} becomes {2, 7}; duplicates
// stay and do no harm to the search.
void VoxelTreeRunTime::setDeletedClasses(std::vector<uint16_t> classes) {
  classes.erase(std::remove_if(classes.begin(), classes.end(), [](uint16_t c) { return c > 255; }), classes.end());
  std::sort(classes.begin(), classes.end());
  deletedClasses_ = std::move(classes);
}

bool VoxelTreeRunTime::isClassificationDeleted(uint8_t classification) const noexcept {
  return std::binary_search(deletedClasses_.begin(), deletedClasses_.end(), static_cast<uint16_t>(classification));
}

// ---- frames ----

void VoxelTreeRunTime::setTransform(const QvVector3T<double>& scale, const QvVector3T<double>& euler,
                                    const QvVector3T<double>& translation) {
  // tySceneNode's setters each refresh N; the last one leaves it current.
  tySceneNode::setScale(scale);
  tySceneNode::setRotation(euler);
  tySceneNode::setTranslation(translation);
}

QvTransform VoxelTreeRunTime::getTransform() const { return nodeTransform_; }

// Must run again whenever T or D changes, since getTransform, getBoundingBox and
// testPointOnFilters read the stored result. The product applies D first and then T. Without an
// engine state, a default transform stands in for T.
void VoxelTreeRunTime::refreshNodeTransform() {
  const QvTransform t = state_ != nullptr ? state_->getWorldCoordInfo().getWorldToGlobal() : QvTransform();
  nodeTransform_ = t * getScanToWorldTransform();
}

QvBox VoxelTreeRunTime::getBoundingBox() const { return QvCoordConverter::transformBox(nodeTransform_, scanBounds_); }

QvBox VoxelTreeRunTime::getTransformedBounds() const {
  return QvCoordConverter::transformBox(getScanToWorldTransform(), scanBounds_);
}

// ---- points ----

std::vector<VoxelContainer*> VoxelTreeRunTime::getVoxelContainerList() const {
  // The scan keeps ownership; the pointers last until the containers are rebuilt by a load or
  // cleared by setFromRecord.
  std::vector<VoxelContainer*> list;
  list.reserve(containers_.size());
  for (const auto& c : containers_) list.push_back(c.get());
  return list;
}

void VoxelTreeRunTime::clearCache() {
  // Only the loaded points go. The containers remain, so pointers to them stay valid and their
  // levels can be loaded again.
  for (auto& c : containers_) c->unload();
}

size_t VoxelTreeRunTime::getAmountOfSpatialFilters() const noexcept {
  if (state_ == nullptr || state_->getPointCloudProject() == nullptr) return 0;
  return state_->getPointCloudProject()->getAmountOfSpatialFilters();
}

int VoxelTreeRunTime::testPointOnFilters(const QvVector3T<double>& scanPoint) const {
  if (state_ == nullptr || state_->getPointCloudProject() == nullptr) return 0;
  // The filters are tested in the global frame, so the point is mapped once before the loop. The
  // first filter that does not contain it decides; empty filter entries are skipped, and with no
  // filters at all the answer is 0.
  const QvVector3T<double> global = nodeTransform_ * scanPoint;
  for (const auto& [id, filter] : state_->getPointCloudProject()->getSpatialFilters())
    if (filter.get() != nullptr && !filter->contains(global)) return 1;
  return 0;
}

// ---- layer cache ----

uint16_t VoxelTreeRunTime::getRegionIndex(uint64_t pointIndex) const noexcept {
  // An empty cache and an index past its end both read as region 0, so callers need not check
  // hasLayerCache first.
  return pointIndex < regions_.size() ? regions_[pointIndex] : 0;
}

void VoxelTreeRunTime::setRegionIndex(uint64_t pointIndex, uint16_t region) {
  const uint64_t total = getTotalAmountOfPoints();
  // This check comes before the cache is sized, so an index outside the scan neither allocates nor
  // writes. It also makes the write below in range, as the cache then has exactly `total` entries.
  if (pointIndex >= total) return;
  // A cache of any other size is replaced by zeros, not extended, because its entries would not
  // line up with this scan's point order.
  if (regions_.size() != total) regions_.assign(total, 0);
  regions_[pointIndex] = region;
}

void VoxelTreeRunTime::initializeVoxelLayerCache(const QvUUID& layerId) {
  layerId_ = layerId;
  regions_.clear();
}

VoxelTreeRunTime::LayerCacheOwner VoxelTreeRunTime::readVoxelLayerCacheOwner(const std::wstring& file) {
  LayerCacheOwner owner;
  Foundation::QvMemoryMapFile in;
  if (!in.createFileHandleOnlyRead(file)) return owner;
  // Tested before the read so that a file too short for a header is reported as NotACache; a
  // failed read further down leaves the kind at Unread.
  if (in.getSize() < kCacheHeaderSize) {
    owner.kind = LayerCacheOwner::Kind::NotACache;
    return owner;
  }
  uint8_t head[kCacheHeaderSize];
  if (!in.readAt(0, head, kCacheHeaderSize)) return owner;
  uint32_t version = 0;
  std::memcpy(&version, head + 8, 4);
  // The magic is tested before the version, since the version field means nothing in a foreign
  // file. The identifiers are taken only for the known version, whose offsets are certain.
  if (std::memcmp(head, kCacheMagic, 5) != 0) {
    owner.kind = LayerCacheOwner::Kind::NotACache;
  } else if (version != kCacheVersion) {
    owner.kind = LayerCacheOwner::Kind::OtherVersion;
  } else {
    owner.kind = LayerCacheOwner::Kind::Named;
    std::array<uint8_t, 16> id{};
    std::memcpy(id.data(), head + 12, 16);
    owner.layerId = QvUUID(id);
    std::memcpy(id.data(), head + 28, 16);
    owner.scanId = QvUUID(id);
  }
  return owner;
}

uint32_t VoxelTreeRunTime::loadVoxelLayerCache(const std::wstring& file, const QvUUID& layerId,
                                               const std::function<void(float)>& progress) {
  // Comes first so that each early return below leaves an empty cache already bound to the
  // requested layer, with no regions left over from the previous one.
  initializeVoxelLayerCache(layerId);
  const uint64_t count = getTotalAmountOfPoints();
  Foundation::QvMemoryMapFile in;
  if (!in.createFileHandleOnlyRead(file)) return 0;
  // The size follows from this scan's point count, never from the file's
  // claims, so a hostile file cannot make us allocate more than it holds.
  if (count > (UINT64_MAX - kCacheHeaderSize) / 2 || in.getSize() != kCacheHeaderSize + 2 * count) return 0;
  uint8_t head[kCacheHeaderSize];
  if (!in.readAt(0, head, kCacheHeaderSize)) return 0;
  uint32_t version = 0;
  uint64_t storedCount = 0;
  std::memcpy(&version, head + 8, 4);
  std::memcpy(&storedCount, head + 44, 8);
  const QvUUID scanId = QvUUID::fromLegacyString(id_);
  // The stored count must match as well as the file size. The identifiers are compared as raw
  // bytes, so a cache for another layer or scan is refused even when its point count happens to be
  // equal.
  if (std::memcmp(head, kCacheMagic, 5) != 0 || version != kCacheVersion || storedCount != count ||
      std::memcmp(head + 12, layerId.getBytes().data(), 16) != 0 ||
      std::memcmp(head + 28, scanId.getBytes().data(), 16) != 0)
    return 0;
  std::vector<uint16_t> regions(static_cast<size_t>(count));
  if (count > 0 && !in.readAt(kCacheHeaderSize, regions.data(), 2 * static_cast<size_t>(count))) return 0;
  // The checksum runs over the header and then carries on over the regions, which gives the same
  // value as one pass over the whole file, as saveVoxelLayerCache computes it.
  uLong crc = crc32(0L, head, static_cast<uInt>(kCacheHeaderSize));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(regions.data());
  size_t left = 2 * static_cast<size_t>(count);
  while (left > 0) {
    // zlib takes the length as a uInt, so large caches are fed in pieces of at most 2^30 bytes;
    // 2.5 GiB takes three rounds.
    const uInt chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    crc = crc32(crc, p, chunk);
    p += chunk;
    left -= chunk;
  }
  // The regions are taken over only after the read is complete, so a failed read never leaves a
  // partly filled cache.
  regions_ = std::move(regions);
  if (progress) progress(1.0f);
  return static_cast<uint32_t>(crc);
}

bool VoxelTreeRunTime::saveVoxelLayerCache(const std::wstring& folder, QvUUID& layerId, uint32_t& crc) const {
  // A nil identifier from the caller is replaced by that of the loaded layer, or by a new one if
  // there is none. The file name and header both use it, so it is settled first, and the caller
  // sees it even when the save then fails.
  if (layerId.isNil()) layerId = layerId_.isNil() ? QvUUID() : layerId_;
  const uint64_t count = getTotalAmountOfPoints();
  // Zero filling supplies the three zero bytes after the magic. It also leaves the points in
  // region 0 when the cache is empty or does not match the point count, so the file always has its
  // full size of 52 + 2 * count bytes.
  std::vector<uint8_t> bytes(kCacheHeaderSize + 2 * static_cast<size_t>(count), 0);
  std::memcpy(bytes.data(), kCacheMagic, 5);
  std::memcpy(bytes.data() + 8, &kCacheVersion, 4);
  std::memcpy(bytes.data() + 12, layerId.getBytes().data(), 16);
  std::memcpy(bytes.data() + 28, QvUUID::fromLegacyString(id_).getBytes().data(), 16);
  std::memcpy(bytes.data() + 44, &count, 8);
  if (regions_.size() == count && count > 0)
    std::memcpy(bytes.data() + kCacheHeaderSize, regions_.data(), 2 * static_cast<size_t>(count));

  const std::wstring target = QvFileSystem::combine(folder, layerId.getWString() + L".vch");
  // The data goes to a neighbouring name and is synced before the rename, so a failure midway
  // leaves an existing cache file under the final name as it was.
  const std::wstring temp = target + L".part";
  const std::string tempUtf8 = toUtf8(temp);
  const int fd = ::open(tempUtf8.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes.data(), bytes.size(), 0) && ::fsync(fd) == 0;
  // close stands first in the expression so that it runs even after a failed write; its own error
  // also counts, as it can report a late write failure.
  ok = (::close(fd) == 0) && ok;
  if (!ok || !QvFileSystem::rename(temp, target)) {
    QvFileSystem::remove(temp);
    return false;
  }
  // Computed from the bytes in memory and only after the rename, so `crc` is left unchanged when
  // the save fails.
  uLong c = crc32(0L, Z_NULL, 0);
  c = crc32(c, bytes.data(), static_cast<uInt>(bytes.size()));
  crc = static_cast<uint32_t>(c);
  return true;
}

// ---- preview ----

bool VoxelTreeRunTime::writePreviewImage(const std::wstring& path, const uint8_t* jpeg, size_t size) {
  if (jpeg == nullptr || size == 0) return false;
  const std::string utf8 = toUtf8(path);
  const int fd = ::open(utf8.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  OctreeFileHeader header;
  // The && chain stops at the first failure: a regular file, longer than its header, whose header
  // can be read in full and carries the magic. Nothing is written unless all of it holds.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) > OctreeFileHeader::kSize &&
            ::pread(fd, header.data(), OctreeFileHeader::kSize, 0) == static_cast<ssize_t>(OctreeFileHeader::kSize) &&
            header.hasMagic();
  // The old length is both the image's offset and the length to restore. In a file of 5000 bytes,
  // an image of 300 bytes gives the header words 5000 and 300.
  const off_t end = st.st_size;
  if (ok) {
    // The image goes after everything the file holds and is on disk before
    // the header points at it.
    ok = writeAll(fd, jpeg, size, end) && ::fsync(fd) == 0;
    if (ok) {
      // Offset and size sit side by side in the header, so one 16-byte write at the preview offset
      // field sets both.
      const uint64_t words[2] = {static_cast<uint64_t>(end), static_cast<uint64_t>(size)};
      ok = writeAll(fd, reinterpret_cast<const uint8_t*>(words), sizeof(words),
                    OctreeFileHeader::kPreviewOffsetOffset) &&
           ::fsync(fd) == 0;
    } else if (::ftruncate(fd, end) == 0) {
      ::fsync(fd);
    }
  }
  ok = (::close(fd) == 0) && ok;
  return ok;
}

}  // namespace Korveth::Nexmora::Engine
