#pragma once
// QvSExporter<P>: writes one scan file (.qvs) from points handed over one by
// one, for P = BasicOctreeImportPoint or ExtendedOctreeImportPoint.
//
// Usage: construct on the target path, choose the attributes (before the
// first point; later changes are ignored), writePoint for every point (or
// writePoints for arrays of them, which copies in parallel), then
// writeOutQVS. The file gets version 3/2, a fresh scan UUID (or setScanId's)
// and its legacy text, the identity transform (unless set), the box of the
// stored positions, the attribute flags and the intensity range of the points.
// A point with a non-finite position is refused; a non-finite intensity is
// stored as the lowest finite intensity of the scan (0 when there is none).
//
// Points are kept in memory up to the spill threshold (6 M by default);
// beyond it they go to a temporary file in the target's folder, which is
// unlinked at once so that nothing is left behind, and writeOutQVS builds
// the scan from there in bounded batches through a second such file (see
// QvScanBuilder), so that the memory it needs does not grow with the number
// of points. The file written is the same either way. writeOutQVS writes beside the target and renames over it;
// on any failure it answers false and leaves no file (an existing target is
// left as it was).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/common/QvString.h"
#include "platform/common/QvUUID.h"
#include "platform/export/OctreeImportPoint.h"
#include "platform/export/QvScanBuilder.h"
#include "QvIOStatus.h"

namespace Korveth::Nexmora::ImportExport {

template <class P>
class QvSExporter {
  static_assert(std::is_base_of_v<BasicOctreeImportPoint, P>, "scan writers take octree import points");
  static constexpr bool kHasTimestamp = std::is_base_of_v<ExtendedOctreeImportPoint, P>;

 public:
  using ProgressCallback = void (*)(const Data::QvIOStatus&);

  explicit QvSExporter(const Foundation::QvString& path) : QvSExporter(path.view()) {}
  explicit QvSExporter(const std::wstring& path) : QvSExporter(std::wstring_view(path)) {}
  explicit QvSExporter(const wchar_t* path) : QvSExporter(std::wstring_view(path != nullptr ? path : L"")) {}
  explicit QvSExporter(std::wstring_view path) : builder_(std::wstring(path)) { settings_.nodeName = nodeNameOf(path); }

  // Terrestrial (the default) or lidar scan.
  void setIsTerrestrialScan(bool terrestrial) noexcept { settings_.lidar = !terrestrial; }
  void setCoordinateSystem(const Foundation::QvString& text) { settings_.coordinateSystem = text.str(); }
  void setHasRGB(bool on) noexcept {
    change([&](auto& a) { a.rgb = on; });
  }
  void setHasIntensity(bool on) noexcept {
    change([&](auto& a) { a.intensity = on; });
  }
  void setHasNormals(bool on) noexcept {
    change([&](auto& a) { a.normals = on; });
  }
  // Segments are written when the count is not 0; the count goes to the header.
  void setHasSegments(uint16_t segmentCount) noexcept { setHasSegments(segmentCount != 0, segmentCount); }
  // The same with the switch apart from the count, for a count whose low
  // 16 bits are 0 (65,536 segments) that must not turn the segments off.
  void setHasSegments(bool on, uint16_t segmentCount) noexcept {
    settings_.segmentCount = on ? segmentCount : 0;
    change([&](auto& a) { a.segments = on; });
  }
  void setHasClassification(bool on) noexcept {
    change([&](auto& a) { a.classification = on; });
  }
  // Only a point type with a timestamp can write timestamps.
  void setHasTimestamps(bool on) noexcept {
    change([&](auto& a) { a.timestamps = on && kHasTimestamp; });
  }

  // The scan UUID to write instead of a fresh one.
  void setScanId(const Foundation::QvUUID& id) noexcept { settings_.scanId = id; }
  // Points kept in memory before the rest goes to the spill file; half of it
  // (at least 4,096) is the batch an out-of-core write holds at a time.
  void setSpillThreshold(uint64_t points) noexcept { builder_.setSpillThreshold(points); }
  // Grid step of the stored positions in metres (finite, > 0; 0.0001 by default).
  void setPositionQuantum(double metres) noexcept { settings_.quantum = metres; }
  // The node name in the header (the target's file name without extension by default).
  void setNodeName(const Foundation::QvString& name) { settings_.nodeName = name.str(); }
  // Header facts for rewriting an existing scan (identity, 0 and false by
  // default): the scan-to-world transform (Euler angles in radians), the
  // provider, the structured flag, the range-image size and the angular
  // extent (minimum and maximum azimuth, minimum and maximum elevation).
  void setTransform(const Foundation::QvVector3T<double>& translation,
                    const Foundation::QvVector3T<double>& eulerAngles) noexcept {
    settings_.translation = translation;
    settings_.rotation = eulerAngles;
  }
  void setProvider(uint32_t provider) noexcept { settings_.provider = provider; }
  void setStructured(bool structured) noexcept { settings_.structured = structured; }
  void setRangeImageSize(int32_t width, int32_t height) noexcept {
    settings_.rangeImageWidth = width;
    settings_.rangeImageHeight = height;
  }
  void setAngularExtent(const std::array<double, 4>& angles) noexcept { settings_.angles = angles; }
  // The intensity range to write when it holds every intensity given (else
  // the points' own): a rewrite keeps the range and the encoding it had.
  void setIntensityRange(float min, float max) noexcept {
    settings_.intensityMin = min;
    settings_.intensityMax = max;
  }
  // Where writeOutQVS leaves, for each point of the file in file order, the
  // number of the kept point it is (0 for the first point writePoint kept);
  // null for none.
  void setSourceOrder(std::vector<uint32_t>* order) noexcept { builder_.setSourceOrder(order); }
  // A flag that, once true, makes writeOutQVS stop soon and fail (no file
  // left); null for none. It must outlive the write.
  void setCancelFlag(const std::atomic<bool>* cancel) noexcept { settings_.cancel = cancel; }
  // Called with the percent written, on the writing thread.
  void setProgressListener(std::function<void(uint8_t)> listener) { settings_.onProgress = std::move(listener); }
  // Whether writeOutQVS failed because memory ran out.
  bool ranOutOfMemory() const noexcept { return builder_.ranOutOfMemory(); }

  // Keeps one point; false for a non-finite position (the point is skipped)
  // or when the writer has failed.
  bool writePoint(const P& p) {
    const double xyz[3] = {p.x, p.y, p.z};
    double timestamp = 0.0;
    if constexpr (kHasTimestamp) timestamp = p.timestamp;
    return builder_.addPoint(xyz, p.rgba, p.intensity, p.normal, p.segment, p.classification, timestamp);
  }
  // Keeps `count` points in their order, as writePoint would one by one
  // (points with a non-finite position are skipped; getPointCount tells how
  // many were kept); false when the writer has failed.
  bool writePoints(const P* points, size_t count) {
    if (count == 0) return builder_.addPoints(nullptr, sizeof(P), 0, -1);
    const auto* first = static_cast<const BasicOctreeImportPoint*>(points);
    ptrdiff_t timestampOffset = -1;
    if constexpr (kHasTimestamp)
      timestampOffset = reinterpret_cast<const char*>(&points->timestamp) - reinterpret_cast<const char*>(first);
    return builder_.addPoints(first, sizeof(P), count, timestampOffset);
  }
  uint64_t getPointCount() const noexcept { return builder_.pointCount(); }
  bool isSpilled() const noexcept { return builder_.spilled(); }

  // Builds and writes the file; the progress callback (may be null) gets one
  // status entry for the scan, on the caller's thread. A writer writes once:
  // afterwards writePoint and writeOutQVS answer false.
  bool writeOutQVS(ProgressCallback progress = nullptr) { return builder_.write(settings_, progress); }

 private:
  template <class F>
  void change(F f) noexcept {
    QvScanBuilder::Attributes a = builder_.attributes();
    f(a);
    builder_.setAttributes(a);
  }
  static std::wstring nodeNameOf(std::wstring_view path) {
    const size_t slash = path.find_last_of(L'/');
    std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring_view::npos && dot > 0) name = name.substr(0, dot);
    return std::wstring(name);
  }

  QvScanBuilder builder_;
  QvScanBuilder::Settings settings_;
};

}  // namespace Korveth::Nexmora::ImportExport
