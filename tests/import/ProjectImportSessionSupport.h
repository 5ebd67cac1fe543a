#pragma once
// What the project import session tests share: a recorder of the session's
// plain callbacks, the streaming of one scan, a project with two scans made
// once and copied for each test, and the reading back of a project's scans
// through the public handles.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../importlibrary/ScanReadBack.h"
#include "import/QvProjectImportSessionImpl.h"
#include "QvProject.h"
#include "QvProjectImportSession.h"
#include "StreamImportSupport.h"

namespace sessiontest {

using namespace streamtest;
using Data::QvProjectImportSession;
using Foundation::QvBuffer;
using Positions = std::vector<Foundation::QvVector3T<double>>;
using Session = QvSharedPtr<QvProjectImportSession>;

// What the session's callbacks saw (plain functions carry no context).
struct Events {
  struct Completion {
    QvCode code = Foundation::QV_ERROR;
    std::vector<QvScanImportStatus> statuses;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Completion> completions;
  std::vector<QvScanImportStatus> scanCompletions;
  std::vector<std::thread::id> scanCompletionThreads;
  std::vector<int> totals;
  std::vector<size_t> progressItems;
  // When set, the session completion waits here before it returns.
  Gate* holdCompletion = nullptr;
  // When set, the scan completion opens `scanCompletionReached`, then waits
  // for `holdScanCompletion`.
  Gate* scanCompletionReached = nullptr;
  Gate* holdScanCompletion = nullptr;

  size_t completionCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return completions.size();
  }
};

inline Events* gEvents = nullptr;

inline void onCompletion(QvCode code, const QvBuffer<QvScanImportStatus>& statuses) {
  Gate* hold = nullptr;
  {
    std::lock_guard<std::mutex> lock(gEvents->mutex);
    gEvents->completions.push_back({code, {statuses.begin(), statuses.end()}, std::this_thread::get_id()});
    hold = gEvents->holdCompletion;
  }
  gEvents->changed.notify_all();
  if (hold != nullptr) hold->wait();
}

inline void onProgress(const Data::QvIOStatus& status) {
  std::lock_guard<std::mutex> lock(gEvents->mutex);
  gEvents->totals.push_back(status.getTotalProgress());
  gEvents->progressItems.push_back(status.size());
}

inline void onScanCompletion(const QvScanImportStatus& status) {
  Gate* reached = nullptr;
  Gate* hold = nullptr;
  {
    std::lock_guard<std::mutex> lock(gEvents->mutex);
    gEvents->scanCompletions.push_back(status);
    gEvents->scanCompletionThreads.push_back(std::this_thread::get_id());
    reached = gEvents->scanCompletionReached;
    hold = gEvents->holdScanCompletion;
  }
  if (reached != nullptr) reached->open();
  if (hold != nullptr) hold->wait();
}

inline std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One scan of a session's plan: its name, the first point of its helix and
// its number of points.
struct PlannedScan {
  std::string name;
  uint32_t first = 0;
  uint32_t count = 0;
};

// Adds one scan, streams its points in batches and, when `close`, closes
// it; answers the positions streamed.
inline Positions streamScan(QvProjectImportSession& session, const PlannedScan& scan, bool close = true,
                            uint64_t pointCount = 0) {
  QvScanMetadata m;
  m.name = QvString(scan.name);
  m.pointCount = pointCount;
  EXPECT_EQ(session.addScan(m, {}), 100) << scan.name;
  Positions streamed;
  streamed.reserve(scan.count);
  constexpr uint32_t kBatch = 20000;
  for (uint32_t done = 0; done < scan.count; done += kBatch) {
    const QvPointBuffer batch = helixBatch(scan.first + done, std::min(kBatch, scan.count - done));
    EXPECT_EQ(session.addPointsToScan(batch), 100) << scan.name;
    const auto& p = batch.getPositionArray();
    for (uint32_t i = 0; i < batch.getSize(); ++i) streamed.push_back({p[3 * i], p[3 * i + 1], p[3 * i + 2]});
  }
  if (close) session.processScan(nullptr, onScanCompletion);
  return streamed;
}

// A scan of a loaded project as the public handles give it.
struct ReadScan {
  Positions positions;
  double quantum = 0.0;
};

// Every scan of the project at `project`, by name, its points read through
// the scan's batch iterator (world coordinates) and the quantum of its file.
inline std::map<std::string, ReadScan> readProject(const fs::path& project) {
  std::map<std::string, ReadScan> scans;
  QvCode code = Foundation::QV_ERROR;
  auto loaded = Data::QvProject::loadFromFile(QvString(project.wstring()), Data::QV_FILE_ACCESS_READ_ONLY,
                                              Data::QV_PROJECT_WITHOUT_USER_EDITS, code);
  EXPECT_EQ(code, 100) << project;
  if (!loaded) return scans;
  for (int i = 0; i < loaded->getNumberOfScans(); ++i) {
    auto scan = loaded->getScanAt(i);
    if (!scan) continue;
    ReadScan& read = scans[scan->getName().getString()];
    double quantum = 0.0;
    qvtest::scanPositions(fs::path(scan->getFilePath().str()), quantum);
    read.quantum = quantum;
    auto batches = scan->createPointBatchIterator(Data::QvPointIteratorSettings());
    EXPECT_TRUE(batches);
    if (!batches) continue;
    for (; !batches->atEnd(); batches->moveToNextPoint()) {
      const Data::IQvPointAccessor& points = batches->getPoint();
      for (uint64_t k = 0; k < points.getSize(); ++k) read.positions.push_back(points.getPosition(k));
    }
  }
  return scans;
}

// Whether `read` holds exactly the streamed points, each within half the
// position quantum of its file.
inline void expectSamePoints(const ReadScan& read, const Positions& streamed, const std::string& name) {
  EXPECT_EQ(read.positions.size(), streamed.size()) << name;
  EXPECT_GT(read.quantum, 0.0) << name;
  EXPECT_EQ(qvtest::unmatched(streamed, read.positions, read.quantum / 2 + 1e-9), 0u) << name;
}

// A project folder with "Base.qvp" of the scans "A" and "B", made once by a
// session and copied into each test's folder.
class SessionTest : public StreamImportTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { base_.reset(); }

  void SetUp() override {
    StreamImportTest::SetUp();
    fs::create_directories(projects());
    gEvents = &events_;
  }
  void TearDown() override {
    gEvents = nullptr;
    StreamImportTest::TearDown();
  }

  fs::path projects() const { return dir_.path() / "projects"; }
  // A copy of the two-scan project in this test's folder.
  fs::path copyBase() {
    fs::copy(base_->path(), projects(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return projects() / "Base.qvp";
  }
  // The files beside the project that a session set aside and left.
  std::vector<std::string> leftAside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(projects()))
      if (e.path().extension() == ".replaced") names.push_back(e.path().filename().string());
    return names;
  }

  static Session open(const fs::path& project, Data::QvFileMode mode, QvCode& code, Importer::Parts parts = {}) {
    return QvProjectImportSession::Impl::init(QvString(project.wstring()), mode, code, onProgress, onCompletion,
                                              std::move(parts));
  }

  Events events_;
  static inline std::unique_ptr<qvtest::ScratchDir> base_;
};

inline void SessionTest::SetUpTestSuite() {
  base_ = std::make_unique<qvtest::ScratchDir>();
  Events events;
  gEvents = &events;
  {
    QvCode code = Foundation::QV_ERROR;
    auto session = open(base_->path() / "Base.qvp", Data::QV_FILE_MODE_REPLACE, code);
    ASSERT_EQ(code, 100);
    streamScan(*session, {"A", 0, 2000});
    streamScan(*session, {"B", 500000, 2000});
    session->endSession();
    session->waitTillFinished();
  }
  gEvents = nullptr;
  ASSERT_EQ(events.completions.size(), 1u);
  ASSERT_EQ(events.completions[0].code, 100);
}

}  // namespace sessiontest
