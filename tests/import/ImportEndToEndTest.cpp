// Imports with the library's own converter, end to end on files made by our
// own writers, and cancels at random moments.
#include <random>

#include "ImportPipelineSupport.h"

namespace pipetest {
namespace {

using namespace std::chrono;

class ImportEndToEndTest : public PipelineTest {};

TEST_F(ImportEndToEndTest, MixedJobGivesOneScanPerGoodInputAndAStatusForEachBadOne) {
  writePoints(in() / "a.pts", 300);
  writeLas(in() / "b.las", 200);
  // Comma-separated without a header, and blank-separated with a count line:
  // each is read with its own layout.
  writePoints(in() / "c.xyz", 3, ",");
  writePoints(in() / "d.pts", 19, " ", "19\n", 5.0);
  const fs::path e = makeScanFile(in(), "e", 50);
  fs::copy_file(e, in() / "short.qvs");
  fs::resize_file(in() / "short.qvs", fs::file_size(e) / 3);
  qvtest::writeFile(in() / "bad.qvp", "PK\x03\x04 broken");
  Rig rig(*this, {});
  rig.setFiles(
      {in() / "a.pts", in() / "b.las", in() / "c.xyz", in() / "d.pts", e, in() / "short.qvs", in() / "bad.qvp"});
  Completion completion;
  runJob(rig.service, completion);
  EXPECT_EQ(completion.calls, std::vector<bool>{false});
  for (const wchar_t* name : {L"a", L"b", L"c", L"d", L"e"}) EXPECT_EQ(rig.status(name), 100) << name;
  EXPECT_NE(rig.status(L"short"), 100);
  EXPECT_NE(rig.status(L"bad"), 100);
  EXPECT_TRUE(rig.cloud().getStatusManager().hasImportStatus(L"bad"));
  EXPECT_EQ(engineScanNames(rig.state), (std::vector<std::wstring>{L"a.qvs", L"b.qvs", L"c.qvs", L"d.qvs", L"e.qvs"}));
  std::map<std::wstring, uint64_t> points;
  for (const Engine::VoxelTreeRunTime* scan : rig.state.getPointCloudProject()->getAllScans())
    points[Foundation::QvFileSystem::basename(scan->getFileName())] = scan->getTotalAmountOfPoints();
  EXPECT_EQ(points[L"a"], 300u);
  EXPECT_EQ(points[L"b"], 200u);
  EXPECT_EQ(points[L"c"], 3u);
  EXPECT_EQ(points[L"d"], 19u);
  // Converted scans live in the support folder; the inputs taken as they are
  // stay where they were.
  EXPECT_TRUE(fs::exists(supportFolder() / "a.qvs"));
  EXPECT_FALSE(fs::exists(supportFolder() / "e.qvs"));
  const auto reports = ProgressLog::instance().snapshot();
  ASSERT_FALSE(reports.empty());
  for (size_t k = 1; k < reports.size(); ++k) EXPECT_GE(reports[k].total, reports[k - 1].total);
  EXPECT_EQ(reports.back().state, QvIOStatus::STATE_FINISHED);
  // The import's temporary folder goes with its cloud project.
  rig.container.reset(L"");
  EXPECT_FALSE(fs::exists(rig.importTemp));
}

TEST_F(ImportEndToEndTest, TruncatedScanFileAloneFails) {
  const fs::path e = makeScanFile(in(), "e", 50);
  fs::resize_file(e, fs::file_size(e) / 2);
  Rig rig(*this, {});
  rig.setFiles({e});
  Completion completion;
  runJob(rig.service, completion);
  EXPECT_NE(rig.status(L"e"), 100);
  EXPECT_EQ(rig.cloud().getScanJobs().size(), 0u);
  ASSERT_EQ(rig.cloud().getAllJobs().size(), 1u);
  EXPECT_EQ(rig.cloud().getAllJobs()[0]->status, CONVERSION_FAILED);
  EXPECT_TRUE(engineScanNames(rig.state).empty());
}

TEST_F(ImportEndToEndTest, ConvertedScansGetTheirPreview) {
  writePoints(in() / "a.pts", 500);
  Rig rig(*this, {});
  ASSERT_NE(rig.state.getHardwareRenderer(), nullptr);
  rig.setFiles({in() / "a.pts"});
  Completion completion;
  runJob(rig.service, completion);
  ASSERT_EQ(rig.status(L"a"), 100);
  // The scan file now ends with a JPEG.
  const std::string bytes = qvtest::readFile(supportFolder() / "a.qvs");
  EXPECT_NE(bytes.find("\xFF\xD8\xFF"), std::string::npos);
}

// Cancels at a random moment of a run (before it starts, while it converts,
// while previews are made, around the end): each ends with one completion,
// and nothing stays in the temporary folder.
TEST_F(ImportEndToEndTest, CancelsAtRandomMomentsEndCleanly) {
  for (const char* name : {"a.pts", "b.pts", "c.pts"}) writePoints(in() / name, 20000);
  std::mt19937 random(20240611);
  double slowest = 0.0;
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE(run);
    ProgressLog::instance().clear();
    {
      Rig rig(*this, {});
      rig.setFiles({in() / "a.pts", in() / "b.pts", in() / "c.pts"});
      Completion completion;
      std::thread worker([&] { rig.service.runImportJob(&ProgressLog::callback, completion.function()); });
      std::this_thread::sleep_for(microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
      const auto cancelled = steady_clock::now();
      rig.service.cancel();
      const bool ended = completion.waitFor(seconds(60));
      slowest = std::max(slowest, duration<double>(steady_clock::now() - cancelled).count());
      worker.join();
      ASSERT_TRUE(ended);
      EXPECT_EQ(completion.calls.size(), 1u);
      // A cancel after the end leaves the result alone.
      if (!completion.calls.empty() && !completion.calls[0]) EXPECT_TRUE(rig.cloud().isFinished());
      EXPECT_FALSE(rig.cloud().hasConverter());
    }
    EXPECT_TRUE(temporaryLeftovers().empty());
    fs::remove_all(supportFolder());
  }
  RecordProperty("slowest_cancel_seconds", std::to_string(slowest));
  std::printf("slowest cancel: %.3f s\n", slowest);
}

}  // namespace
}  // namespace pipetest
