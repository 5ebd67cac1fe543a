#pragma once
// Fixtures of the project-state tests: scans written by the export library's
// writer (other versions made by patching the header), an existing package
// path, hand-built information managers and analytics helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "annotations/AnnotationObjects.h"
#include "annotations/QvProjectInfoMgr.h"
#include "platform/analytics/QvAnalyticsBase.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/engine/tyViewport.h"
#include "platform/export/QvSExporter.h"
#include "project/QvProjectData.h"
#include "support/TestData.h"

namespace statetest {

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using Korveth::Nexmora::Engine::tyLimitBox;
using Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint;

using P3 = QvVector3T<double>;

inline std::wstring wide(const std::filesystem::path& p) { return p.wstring(); }

// A scan of the given points (at least one), with a fixed identifier when
// `id` is not nil.
inline bool writeScan(const std::filesystem::path& path, const std::vector<P3>& positions,
                      const QvUUID& id = QvUUID::nil()) {
  Korveth::Nexmora::ImportExport::QvSExporter<ExtendedOctreeImportPoint> exporter{path.wstring()};
  exporter.setHasIntensity(true);
  if (!id.isNil()) exporter.setScanId(id);
  for (const P3& q : positions) {
    ExtendedOctreeImportPoint p;
    p.x = q.x;
    p.y = q.y;
    p.z = q.z;
    p.intensity = 100.0f;
    if (!exporter.writePoint(p)) return false;
  }
  return exporter.writeOutQVS();
}

// A small scan spanning (0, 0, 0) to `extent`, with `count` points.
inline bool writeBoxScan(const std::filesystem::path& path, const P3& origin, const P3& extent, int count = 20) {
  std::vector<P3> points;
  for (int i = 0; i < count; ++i) {
    const double t = count > 1 ? double(i) / (count - 1) : 0.0;
    points.push_back(origin + P3{extent.x * t, extent.y * (i % 2 ? 1.0 - t : t), extent.z * t});
  }
  points.push_back(origin);
  points.push_back(origin + extent);
  return writeScan(path, points);
}

// Overwrites the little-endian u32 at `offset` (8: version, 12: subversion).
inline void patchU32(const std::filesystem::path& path, std::streamoff offset, uint32_t value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good());
  f.seekp(offset);
  const unsigned char bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  f.write(reinterpret_cast<const char*>(bytes), 4);
  ASSERT_TRUE(f.good());
}

inline void touch(const std::filesystem::path& path) { std::ofstream(path) << "package"; }

// The record of a scan file as the document reader would give it.
inline Korveth::Nexmora::Engine::VoxelTreeNode scanRecord(const std::filesystem::path& path, const std::wstring& id,
                                                          bool found = true) {
  Korveth::Nexmora::Engine::VoxelTreeNode r;
  r.filePath = path.wstring();
  r.id = id;
  r.nodeName = L"scan " + id;
  r.found = found;
  return r;
}

inline Korveth::Nexmora::Engine::LimitBoxNode limitBoxRecord(const QvBox& box, bool visible, const std::wstring& name) {
  Korveth::Nexmora::Engine::LimitBoxNode r;
  const auto faces = tyLimitBox::boxFaces(box);
  for (size_t f = 0; f < 6; ++f) r.faces[f].vertices = faces[f];
  r.visible = visible;
  r.nodeName = name;
  r.firstTime = false;
  return r;
}

inline std::vector<QvAnalyticsEvent> events() { return getAnalyticsRecorder().getRecordedEvents(); }
inline std::vector<std::wstring> eventKinds() {
  std::vector<std::wstring> kinds;
  for (const auto& e : events()) kinds.push_back(e.kind);
  return kinds;
}

inline void giveViewport(QvProjectData& state) {
  state.setActiveViewport(std::make_unique<Korveth::Nexmora::Engine::tyViewport>(L"Default", &state, 640, 480, 0));
}

class ProjectStateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    getAnalyticsRecorder().clear();
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  // A package path that exists (loading reads the manager, not the file).
  std::filesystem::path package(const std::string& name = "Site.qvp") const {
    touch(path(name));
    return path(name);
  }

  qvtest::ScratchDir dir_;
};

}  // namespace statetest
