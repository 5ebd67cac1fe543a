#pragma once
// Fixtures of the project-handle tests: packages written by the save drivers
// (project state and repository) around scans from the export writer, a
// private temporary folder so that a test sees what its own loads and saves
// leave there, and a listing of a folder's files with their sizes and times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annotations/QvProjectInfoMgr.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"
#include "project/QvProjectImpl.h"
#include "ProjectSaveTestSupport.h"
#include "QvProject.h"
#include "support/Files.h"

namespace statetest {

namespace fs = std::filesystem;

struct FileStamp {
  uintmax_t size = 0;
  fs::file_time_type time;
  std::string bytes;
  bool operator==(const FileStamp&) const = default;
};

// Every regular file below `folder` (relative path -> size, time, bytes).
inline std::map<std::string, FileStamp> folderListing(const fs::path& folder) {
  std::map<std::string, FileStamp> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_regular_file())
      out[name] = {entry.file_size(), entry.last_write_time(), qvtest::readFile(entry.path())};
    else out[name + "/"] = {};
  }
  return out;
}

class ProjectHandleFixture : public ProjectStateFixture {
 protected:
  void SetUp() override {
    ProjectStateFixture::SetUp();
    // The package records' temporary folders go below a folder of this test.
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old != nullptr ? std::string(old) : std::string();
    hadTmp_ = old != nullptr;
    fs::create_directories(path("tmp"));
    ::setenv("TMPDIR", path("tmp").c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_) ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  // What the package records left in the temporary folder.
  std::vector<std::string> temporaryLeftovers() const {
    std::vector<std::string> out;
    const fs::path folder = path("tmp/Korveth/ORVANE");
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().string());
    return out;
  }

  // A package listing the given scans (written first, 5 units apart), saved
  // by the drivers; `structured` scans also get a laser shot in the
  // repository. The state may be shaped by `prepare` before the save.
  fs::path makeProject(const std::string& name, const std::vector<fs::path>& scans,
                       const std::vector<bool>& structured = {},
                       const std::function<void(QvProjectData&)>& prepare = {}) {
    QvProjectData state;
    giveViewport(state);
    QvDataRepository repository;
    QvCode code = QV_FAILURE;
    double x = 0;
    for (size_t i = 0; i < scans.size(); ++i) {
      EXPECT_TRUE(writeBoxScan(scans[i], {x, 0, 0}, {1, 2, 1}));
      const auto* scan = state.addScanFile(wide(scans[i]), code, true);
      EXPECT_NE(scan, nullptr);
      if (scan != nullptr && i < structured.size() && structured[i])
        repository.impl().addShot(new QvLaserShot(QvUUID(), QvString(scan->getId()), QvString(wide(scans[i])),
                                                  QvString(scans[i].stem().wstring())),
                                  0);
      x += 5;
    }
    if (prepare) prepare(state);
    const fs::path qvp = path(name);
    QvProjectInfoMgr snapshot(&state, wide(qvp));
    repository.impl().projectPath = QvString(wide(qvp));
    ProjectPackage* package = makeProjectPackage(wide(qvp));
    state.setIsProjectDirty(true);
    EXPECT_TRUE(repository.saveProjectFiles(package, snapshot, QvString()));
    closeProjectPackage(*package);
    deleteProjectPackage(package);
    return qvp;
  }

  static QvSharedPtr<QvProject> open(const fs::path& file, QvCode& code, QvFileAccess access = 1,
                                     QvProjectUserEdits edits = 1) {
    return QvProject::loadFromFile(QvString(wide(file)), access, edits, code);
  }
  static QvProjectData* stateOf(const QvSharedPtr<QvProject>& project) {
    return project ? project->getImpl()->state() : nullptr;
  }

 private:
  std::string oldTmp_;
  bool hadTmp_ = false;
};

}  // namespace statetest
