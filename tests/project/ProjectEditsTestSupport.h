#pragma once
// Fixtures of the project edit tests: packages with scans from the export
// writer and shots in the repository, saved by the state's and repository's
// drivers, opened again through QvProject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "package/ProjectPackage.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectImpl.h"
#include "ProjectStateTestSupport.h"
#include "QvBoxFilter.h"
#include "QvProject.h"
#include "QvScan.h"

namespace handletest {

using namespace statetest;
namespace fs = std::filesystem;

// One scan of a package: its file, its identifier and the kind of shot the
// repository holds for it (0 laser, 1 unstructured, -1 none).
struct ScanSpec {
  fs::path file;
  QvUUID id;
  int shotKind = 1;
};

// A scan identifier made from a small number.
inline QvUUID scanUuid(int n) {
  wchar_t text[64];
  std::swprintf(text, 64, L"{0A0B0C0D-1111-4222-8333-%012d}", n);
  return QvUUID::fromLegacyString(text);
}

// A scan that the engine takes for a structured one (a range image of
// width x 1 pixels), one point per pixel.
inline bool writeStructuredScan(const fs::path& path, const std::vector<P3>& positions, const QvUUID& id) {
  Korveth::Nexmora::ImportExport::QvSExporter<ExtendedOctreeImportPoint> exporter{path.wstring()};
  exporter.setScanId(id);
  exporter.setStructured(true);
  exporter.setRangeImageSize(int32_t(positions.size()), 1);
  for (const P3& q : positions) {
    ExtendedOctreeImportPoint p;
    p.x = q.x;
    p.y = q.y;
    p.z = q.z;
    if (!exporter.writePoint(p)) return false;
  }
  return exporter.writeOutQVS();
}

// Writes a package at `qvp` holding the scans (the files must exist) and
// their shots, through the save drivers.
inline bool buildPackage(const fs::path& qvp, const std::vector<ScanSpec>& scans) {
  QvProjectData state;
  QvDataRepository repository;
  repository.impl().projectPath = QvString(qvp.wstring());
  for (size_t i = 0; i < scans.size(); ++i) {
    QvCode code = QV_FAILURE;
    if (state.addScanFile(scans[i].file.wstring(), code, true) == nullptr) return false;
    if (scans[i].shotKind < 0) continue;
    const QvString pcp(scans[i].id.getWString());
    const QvString path(scans[i].file.wstring());
    const QvString name(scans[i].file.stem().wstring());
    const QvUUID shotId = scanUuid(int(1000 + i));
    if (scans[i].shotKind == 0) repository.impl().addShot(new QvLaserShot(shotId, pcp, path, name), 0);
    else repository.impl().addShot(new QvUnstructuredShot(shotId, pcp, path, name), 1);
  }
  QvProjectInfoMgr snapshot(&state, qvp.wstring());
  state.setIsProjectDirty(true);
  ProjectPackage* package = makeProjectPackage(qvp.wstring());
  const bool saved = repository.saveProjectFiles(package, snapshot, QvString());
  deleteProjectPackage(package);
  return saved;
}

inline QvSharedPtr<QvProject> open(const fs::path& qvp, QvFileAccess access = 1, QvProjectUserEdits edits = 1) {
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = QvProject::loadFromFile(QvString(qvp.wstring()), access, edits, code);
  EXPECT_EQ(code, QV_SUCCESS) << qvp;
  return project;
}

inline std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline fs::path supportOf(const fs::path& qvp) { return qvp.parent_path() / (qvp.stem().string() + " Support"); }
inline fs::path backupOf(const fs::path& qvp, int n) {
  return supportOf(qvp) / (qvp.filename().string() + ".bk" + std::to_string(n));
}

// Every file below the folder with its bytes.
inline std::vector<std::pair<std::string, std::string>> folderContents(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.emplace_back(entry.path().string(), bytesOf(entry.path()));
  std::sort(files.begin(), files.end());
  return files;
}

inline Korveth::Nexmora::Engine::PointClipManager* clipsOf(const QvProject& project) {
  QvProjectData* state = project.getImpl()->state();
  return state != nullptr ? state->getPointSelectionManager()->getPointClipManager() : nullptr;
}

inline Korveth::Nexmora::Engine::PointCloudProject* engineOf(const QvProject& project) {
  return project.getImpl()->engineProject();
}

// A box filter over the lower half (in z) of the box.
inline QvSharedPtr<QvSpatialFilter> lowerHalf(const QvBox& box) {
  const P3 top{box.max.x, box.max.y, (box.min.z + box.max.z) / 2};
  return QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(box.min, top));
}

// A package fixture: a scratch folder with a package of three scans (the
// first with a laser shot, the others unstructured) on 40 points each.
class ProjectEditsFixture : public ProjectStateFixture {
 protected:
  void SetUp() override {
    ProjectStateFixture::SetUp();
    for (int i = 0; i < 3; ++i) {
      specs_.push_back({path("scan" + std::to_string(i) + ".qvs"), scanUuid(i + 1), i == 0 ? 0 : 1});
      std::vector<P3> points;
      for (int k = 0; k < 40; ++k) points.push_back({double(i * 10 + k % 10), double(k / 10), double(k % 7)});
      ASSERT_TRUE(writeScan(specs_.back().file, points, specs_.back().id));
    }
    qvp_ = path("Site.qvp");
    ASSERT_TRUE(buildPackage(qvp_, specs_));
  }
  std::vector<ScanSpec> specs_;
  fs::path qvp_;
};

}  // namespace handletest
