// The project-file expansion (scan files of project inputs, their
// placements, no duplicates) and the overwrite checker (names reserved in
// order, clashes with scans of the project and with earlier inputs in any
// letter case, project inputs as a whole, untrusted sub-scan names), and the
// scan list of a real project package.
#include "import/ProjectFileWorkers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "importlibrary/ImportUtils.h"
#include "platform/common/QvUUID.h"
#include "platform/filesystem/QvFileSystem.h"
#include "support/Files.h"
#include "support/TestData.h"
#include "tests/annotations/InfoMgrTestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace ie = Korveth::Nexmora::ImportExport;
namespace svc = Korveth::Nexmora::ImportExport::ImportService;
using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::QvFileSystem;
using Korveth::Nexmora::Foundation::QvString;
using Korveth::Nexmora::Foundation::QvUUID;
using Korveth::Nexmora::Foundation::QvVector3T;
using Conflict = svc::ImportingOverwriteChecker::ConflictRecord;

// Goes through UTF-8, so that paths built with std::filesystem can be compared with the wide
// strings the workers take and give.
std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

// Copies the buffer into a std::vector, keeping its order, so that EXPECT_EQ can compare it with a
// plain list.
std::vector<std::wstring> strings(const Korveth::Nexmora::Foundation::QvBuffer<QvString>& b) {
  std::vector<std::wstring> out;
  for (const QvString& s : b) out.push_back(s.str());
  return out;
}

TEST(ExtractProjectFileWorker, ReplacesProjectsByTheirExistingScansAndHandsOnPlacements) {
  qvtest::ScratchDir dir;
  // Only these three files exist on disk. The project paths below are names without a file,
  // because the recogniser answers by path alone.
  for (const char* name : {"a.qvs", "b.qvs", "plain.pts"}) qvtest::writeFile(dir / name, "x");
  const std::wstring project = w(dir / "p.qvp"), empty = w(dir / "gone.qvp");
  // Stands in for the reading of a project: true means that `contents` replaces the input, false
  // that the input is an ordinary scan and passes through.
  const auto recognise = [&](const std::wstring& path, svc::ProjectFileContents& contents) {
    if (path == project) {
      // a.qvs twice (once in other letter case) and a missing scan.
      contents.scanFiles = {w(dir / "a.qvs"), w(dir / "missing.qvs"), w(dir / "A.QVS"), w(dir / "b.qvs")};
      contents.hasPlacements = true;
      // Rotations and translations run parallel to scanFiles by index. The zero entries 1 and 2
      // belong to the missing scan and to the repeat A.QVS, so b.qvs has to take entry 3. A worker
      // that counted only the scans it kept would give b.qvs entry 1, and the check for a
      // translation x of -1 would fail.
      contents.rotations = {{0.1, 0.2, 0.3}, {0, 0, 0}, {0, 0, 0}, {1.0, 2.0, 3.0}};
      contents.translations = {{10, 20, 30}, {0, 0, 0}, {0, 0, 0}, {-1, -2, -3}};
      return true;
    }
    if (path == empty) {
      contents.scanFiles = {w(dir / "nothing.qvs")};
      return true;
    }
    return false;
  };
  // A vector rather than a map, so that the order of the calls and a placement handed on twice
  // would both show.
  std::vector<std::pair<std::wstring, svc::ScanPlacement>> placed;
  svc::ExtractProjectFileWorker worker(
      [&](const std::wstring& name, const svc::ScanPlacement& p) { placed.emplace_back(name, p); }, recognise);
  // The last two inputs repeat earlier ones: PLAIN.pts in another letter case, b.qvs as a scan the
  // project has already brought in. Neither may appear again in the outputs.
  for (const std::wstring& input : {w(dir / "plain.pts"), project, empty, w(dir / "PLAIN.pts"), w(dir / "b.qvs")})
    worker.inputs.append(QvString(input));
  worker.run();

  EXPECT_EQ(worker.done, 1);
  // The project whose scans are all missing adds nothing, itself neither.
  EXPECT_EQ(strings(worker.outputs),
            (std::vector<std::wstring>{w(dir / "plain.pts"), w(dir / "a.qvs"), w(dir / "b.qvs")}));
  // Placements come only for the two scans put out, named by file name without extension. The
  // contents give no scale, so 1 is expected.
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].first, L"a");
  EXPECT_EQ(placed[0].second.scale.x, 1.0);
  EXPECT_EQ(placed[0].second.scale.z, 1.0);
  EXPECT_EQ(placed[0].second.rotation.y, 0.2);
  EXPECT_EQ(placed[0].second.translation.z, 30.0);
  EXPECT_EQ(placed[1].first, L"b");
  EXPECT_EQ(placed[1].second.translation.x, -1.0);

  // With the converter's own recogniser a project file stays an input.
  svc::ExtractProjectFileWorker plain;
  // No callback and no recogniser are given here, and no file exists at this path; the input is
  // still handed on unchanged.
  plain.inputs.append(QvString(project));
  plain.run();
  EXPECT_EQ(strings(plain.outputs), std::vector<std::wstring>{project});
}

// One run of the checker: its inputs and state, then the records and the names expected
// afterwards.
struct CheckerCase {
  const char* what;
  std::vector<std::wstring> inputs;
  // How many inputs at the front of the list are queued already. They reserve their names before
  // the rest is checked and get no record themselves.
  int32_t queued;
  std::vector<std::wstring> existingScanFiles;
  // Each record holds the clashing path, 1, and what it clashes over; for a plain scan that is the
  // target file in the output folder, spelled as the input spells it.
  std::vector<Conflict> conflicts;
  // Names newly taken by inputs, in order. A clashing input adds none: in the second case scan1
  // meets the project's Scan1, so only Other is listed.
  std::vector<std::wstring> reserved;
};

TEST(ImportingOverwriteChecker, ReservesNamesInOrderAndRecordsClashes) {
  const std::wstring out = L"/p/site Support";
  const std::vector<CheckerCase> cases = {
      {"two inputs of one scan name",
       {L"/a/scan.pts", L"/b/scan.las"},
       0,
       {},
       {{L"/b/scan.las", 1, out + L"/scan.qvs"}},
       {L"scan"}},
      {"names differing only in case, against a project scan and an earlier input",
       {L"/a/scan1.pts", L"/a/Other.pts", L"/b/OTHER.e57"},
       0,
       {L"/p/site Support/Scan1.qvs"},
       {{L"/a/scan1.pts", 1, out + L"/scan1.qvs"}, {L"/b/OTHER.e57", 1, out + L"/OTHER.qvs"}},
       {L"Other"}},
      {"queued inputs reserve their names first",
       {L"/q/raw.pts", L"/a/RAW.xyz", L"/a/new.pts"},
       1,
       {},
       {{L"/a/RAW.xyz", 1, out + L"/RAW.qvs"}},
       {L"raw", L"new"}},
      {"nothing to check: all inputs queued", {L"/q/a.pts"}, 1, {}, {}, {}},
      {"nothing to check: a negative queued count", {L"/q/a.pts"}, -1, {}, {}, {}},
      {"nothing to check: no inputs", {}, 0, {}, {}, {}},
  };
  for (const CheckerCase& c : cases) {
    svc::ImportingOverwriteChecker checker([](const std::wstring&) { return std::vector<std::wstring>{}; });
    checker.outputFolder = out;
    checker.inputs = c.inputs;
    checker.queuedCount = c.queued;
    checker.existingScanFiles = c.existingScanFiles;
    checker.run();
    // The worker has to finish even when there is nothing to check, as in the last three cases.
    EXPECT_EQ(checker.done, 1) << c.what;
    EXPECT_EQ(checker.nameConflicts, c.conflicts) << c.what;
    EXPECT_EQ(checker.reservedNames, c.reserved) << c.what;
  }
  // Both inputs would clash over the name x, but without an output folder there is no target to
  // clash over, so no record is expected.
  svc::ImportingOverwriteChecker noFolder;
  noFolder.inputs = {L"/a/x.pts", L"/b/x.pts"};
  noFolder.run();
  EXPECT_EQ(noFolder.done, 1);
  EXPECT_TRUE(noFolder.nameConflicts.empty());
}

TEST(ImportingOverwriteChecker, AProjectInputIsCheckedAsAWhole) {
  const std::wstring out = L"/p/site Support";
  // Answers by exact path. The upper-case extension of clean.QVP must still count as a project,
  // and unread.qvp gets an empty list, which leads to neither a record nor a name.
  const auto lister = [](const std::wstring& project) {
    if (project == L"/in/clash.qvp") return std::vector<std::wstring>{L"/c/Fine.qvs", L"/c/EXISTING.qvs"};
    if (project == L"/in/clean.QVP") return std::vector<std::wstring>{L"/d/first.qvs", L"/d/second.qvs"};
    return std::vector<std::wstring>{};
  };
  svc::ImportingOverwriteChecker checker(lister);
  checker.outputFolder = out;
  checker.inputs = {L"/in/clash.qvp", L"/in/fine.pts", L"/in/clean.QVP", L"/in/Second.las", L"/in/unread.qvp"};
  checker.existingScanFiles = {L"/p/site Support/existing.qvs"};
  checker.run();
  // One record for the clashing scan; none of the clashing project's names
  // is taken, so fine.pts passes; the clean project's names are, so
  // Second.las clashes.
  EXPECT_EQ(checker.nameConflicts, (std::vector<Conflict>{{L"/c/EXISTING.qvs", 1, L"/in/clash.qvp"},
                                                          {L"/in/Second.las", 1, out + L"/Second.qvs"}}));
  // A clash inside a project names the project file as its third value instead of a target scan,
  // and the two kinds have to be told apart.
  EXPECT_TRUE(svc::ImportingOverwriteChecker::isProjectConflict(checker.nameConflicts[0]));
  EXPECT_FALSE(svc::ImportingOverwriteChecker::isProjectConflict(checker.nameConflicts[1]));
  // The names of an accepted project join those of the existing scans, while reservedNames holds
  // only names taken by plain inputs.
  EXPECT_EQ(checker.existingNames, (std::vector<std::wstring>{L"existing", L"first", L"second"}));
  EXPECT_EQ(checker.reservedNames, std::vector<std::wstring>{L"fine"});
}

TEST(ImportingOverwriteChecker, UntrustedSubScanNamesStayInsideTheOutputFolder) {
  qvtest::ScratchDir dir;
  const fs::path support = dir / "site Support";
  const std::wstring first = w(dir / "multi1.e57"), second = w(dir / "multi2.e57");
  ie::ImportFileManager& manager = ie::ImportUtils::getImportFileManager();
  // The checker is given no sub-scan names directly; it finds them through this shared manager by
  // input path. Of the four names, "../evil" comes twice, which makes one conflict and leaves
  // three names to reserve.
  manager.addSubScans(first, {L"../evil", L"station"});
  manager.addSubScans(second, {L"../evil", L"/etc/passwd"});
  svc::ImportingOverwriteChecker checker;
  checker.outputFolder = w(support);
  checker.inputs = {first, second};
  checker.run();
  // Done before the assertions, because a failing ASSERT_EQ leaves the test at once and would skip
  // it.
  manager.addSubScans(first, {});
  manager.addSubScans(second, {});

  ASSERT_EQ(checker.nameConflicts.size(), 1u);
  const std::wstring& path = checker.nameConflicts[0].path;
  // canonical resolves "..": a raw join to "site Support/../evil.qvs" would have the scratch
  // folder as parent and fail here.
  EXPECT_EQ(QvFileSystem::parentPath(QvFileSystem::canonical(path)), w(support)) << path;
  for (const std::wstring& name : checker.reservedNames) {
    // Needed beside the folder check, since a name such as "x/../y" would resolve into the folder
    // and yet contain a separator.
    EXPECT_EQ(name.find(L'/'), std::wstring::npos) << name;
    const std::wstring file = QvFileSystem::canonical(QvFileSystem::combine(w(support), name + L".qvs"));
    EXPECT_EQ(QvFileSystem::parentPath(file), w(support)) << name;
  }
  EXPECT_EQ(checker.reservedNames.size(), 3u);
}

TEST(ListProjectScanFiles, GivesTheFoundScansOfAProjectPackage) {
  qvtest::ScratchDir dir;
  const fs::path project = dir / "source.qvp";
  const std::wstring one = infomgrtest::writeTestScan(dir / "one.qvs", QvUUID());
  const std::wstring two = infomgrtest::writeTestScan(dir / "Two.qvs", QvUUID());
  // Builds the project's XML entry for one scan; the id is the one writeTestScan returned for that
  // file.
  const auto node = [](const std::wstring& id, const fs::path& path) {
    return "<VoxelTreeRunTime Id=\"" + Korveth::Nexmora::Foundation::toUtf8(id) + "\"><Path Value=\"" + path.string() +
           "\"/></VoxelTreeRunTime>";
  };
  infomgrtest::savePackage(project, infomgrtest::projectXml("<Nodes>" + node(one, dir / "one.qvs") +
                                                            node(two, dir / "Two.qvs") + "</Nodes>"));
  // The scans come in the order of their nodes, with the letter case of their paths kept.
  EXPECT_EQ(svc::listProjectScanFiles(w(project)), (std::vector<std::wstring>{w(dir / "one.qvs"), w(dir / "Two.qvs")}));
  // A path without a file, a scan file and a .qvp that is no package each give an empty list
  // rather than an error.
  EXPECT_TRUE(svc::listProjectScanFiles(w(dir / "missing.qvp")).empty());
  EXPECT_TRUE(svc::listProjectScanFiles(w(dir / "one.qvs")).empty());
  qvtest::writeFile(dir / "broken.qvp", "not a package");
  EXPECT_TRUE(svc::listProjectScanFiles(w(dir / "broken.qvp")).empty());
}

}  // namespace
