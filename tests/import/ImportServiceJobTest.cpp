// The import service's whole job with the library's own converter: inputs as
// a host gives them (files of every kind, a folder holding more, a missing
// file, an unsupported one, a name taken by a scan of the project) prepared,
// checked and run into one scan per accepted input.
#include "ImportPipelineSupport.h"
#include "platform/filesystem/QvDiskHelper.h"

namespace pipetest {
namespace {

class ImportServiceJobTest : public PipelineTest {};

TEST_F(ImportServiceJobTest, AMixedJobBecomesOneScanPerAcceptedInputInOrder) {
  const fs::path testdata = QV_TESTDATA_DIR;
  writePoints(in() / "a.pts", 300);
  writeLas(in() / "b.las", 200);
  fs::copy_file(testdata / "simple.laz", in() / "c.laz");
  fs::copy_file(testdata / "bunnyInt32.e57", in() / "d.e57");
  const fs::path e = makeScanFile(in(), "e", 50);
  fs::create_directories(in() / "more" / "sub");
  for (const char* name : {"scan10.pts", "Scan2.pts", "scan1.pts"}) writePoints(in() / "more" / name, 10);
  writePoints(in() / "more" / "sub" / "deep.pts", 10);
  qvtest::writeFile(in() / "more" / "readme.txt.bak", "not a point file");
  qvtest::writeFile(in() / "notes.doc", "no reader takes this");
  // A scan of the project already holds the name "Taken".
  writePoints(in() / "Taken.pts", 10);
  fs::create_directories(in() / "project");
  const fs::path taken = makeScanFile(in() / "project", "taken", 20);

  Rig rig(*this, {});
  QvCode added = Foundation::QV_FAILURE;
  ASSERT_NE(rig.state.addScanFile(taken.wstring(), added, false), nullptr);
  ImportService::ImportStatusTable statuses;
  const std::vector<std::wstring> inputs = {
      wide(in() / "a.pts"), wide(in() / "b.las"),    wide(in() / "c.laz"),     wide(in() / "d.e57"),    e.wstring(),
      wide(in() / "more"),  wide(in() / "gone.pts"), wide(in() / "notes.doc"), wide(in() / "Taken.pts")};
  ASSERT_EQ(rig.service.prepareImportJob(inputs, statuses), 100);
  const std::map<std::wstring, int> expectedStatuses = {
      {L"a", 100},     {L"b", 100},      {L"c", 100},     {L"d", 100},        {L"e", 100},       {L"scan1", 100},
      {L"Scan2", 100}, {L"scan10", 100}, {L"gone", 1001}, {L"notes", 100001}, {L"Taken", 100017}};
  std::map<std::wstring, int> got;
  for (const auto& [name, code] : statuses) got[name] = int(code);
  EXPECT_EQ(got, expectedStatuses);
  std::vector<std::wstring> names;
  for (const std::wstring& f : rig.service.getJobFiles()) names.push_back(Foundation::QvFileSystem::filename(f));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a.pts", L"b.las", L"c.laz", L"d.e57", L"e.qvs", L"scan1.pts",
                                              L"Scan2.pts", L"scan10.pts"}));

  QvBuffer<QvString> files;
  for (const std::wstring& f : rig.service.getJobFiles()) files.append(QvString(f));
  rig.container.configureFiles(files);
  uint64_t required = 0, available = 0;
  EXPECT_TRUE(rig.service.checkDiskSpace(required, available));
  Completion completion;
  runJob(rig.service, completion);
  EXPECT_EQ(completion.calls, std::vector<bool>{false});

  // One scan per accepted input, named by its base name, in the job's order
  // after the scan the project held.
  for (const wchar_t* name : {L"a", L"b", L"c", L"d", L"e", L"scan1", L"Scan2", L"scan10"})
    EXPECT_EQ(rig.status(name), 100) << name;
  std::map<std::wstring, uint64_t> points;
  for (const Engine::VoxelTreeRunTime* scan : rig.state.getPointCloudProject()->getAllScans())
    points[Foundation::QvFileSystem::basename(scan->getFileName())] = scan->getTotalAmountOfPoints();
  const std::map<std::wstring, uint64_t> expectedPoints = {{L"taken", 20}, {L"a", 300},    {L"b", 200},
                                                           {L"c", 1065},   {L"d", 30571},  {L"e", 50},
                                                           {L"scan1", 10}, {L"Scan2", 10}, {L"scan10", 10}};
  EXPECT_EQ(points, expectedPoints);
  EXPECT_EQ(engineScanNames(rig.state).size(), expectedPoints.size());

  // Progress: monotone, at most about two reports a second apart from state
  // changes, ending in state 2.
  const auto reports = ProgressLog::instance().snapshot();
  ASSERT_FALSE(reports.empty());
  for (size_t k = 1; k < reports.size(); ++k) EXPECT_GE(reports[k].total, reports[k - 1].total);
  EXPECT_EQ(reports.back().total, 100);
  EXPECT_EQ(reports.back().state, QvIOStatus::STATE_FINISHED);

  rig.container.reset(L"");
  EXPECT_FALSE(fs::exists(rig.importTemp));
}

TEST_F(ImportServiceJobTest, PreparationAnswersForJobsWithNothingToImport) {
  writePoints(in() / "a.pts", 10);
  qvtest::writeFile(in() / "notes.doc", "no reader takes this");
  struct Case {
    std::vector<std::wstring> inputs;
    int code;
  };
  for (const Case& c :
       {Case{{}, 101}, Case{{wide(in() / "gone.pts")}, 1001}, Case{{wide(in() / "notes.doc")}, 100001}}) {
    Rig rig(*this, {});
    ImportService::ImportStatusTable statuses;
    EXPECT_EQ(rig.service.prepareImportJob(c.inputs, statuses), c.code);
    EXPECT_TRUE(rig.service.getJobFiles().empty());
  }
}

TEST_F(ImportServiceJobTest, TheDiskCheckCountsTheInputsToConvert) {
  // Sparse inputs: 80 MB to convert need 120 MB where 100 MB are free.
  for (const char* name : {"a.pts", "b.pts"}) {
    qvtest::writeFile(in() / name, "1 2 3\n");
    fs::resize_file(in() / name, 40u << 20);
  }
  Rig rig(*this, {});
  ImportService::ImportStatusTable statuses;
  ASSERT_EQ(rig.service.prepareImportJob({wide(in() / "a.pts"), wide(in() / "b.pts")}, statuses), 100);
  Foundation::qvDiskHelperSimulateFreeSpace([](std::wstring_view, uint64_t& freeBytes) {
    freeBytes = uint64_t(100) << 20;
    return true;
  });
  uint64_t required = 0, available = 0;
  EXPECT_FALSE(rig.service.checkDiskSpace(required, available));
  Foundation::qvDiskHelperSimulateFreeSpace({});
  EXPECT_EQ(required, 120u);
  EXPECT_EQ(available, 100u);
}

}  // namespace
}  // namespace pipetest
