/*
 * Exercises creating, saving, opening and restoring project packages, which are zip archives
 * holding an XML document and a preview picture. The fixture points TMPDIR at a scratch folder, so
 * a test can count the temporary folders the package code leaves behind, and its helpers build
 * archives with the zip tool or through the package functions themselves. A record goes from
 * makeProjectPackage through create or open, then save or close, to deleteProjectPackage, and the
 * folder count is mostly checked after that last step. Damaged input, backup rotation and failing
 * writes are checked by comparing file bytes as well as codes. The tests need a POSIX system with
 * zip, unzip, xmllint and Python.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvUtf8.h"
#include "support/Files.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
namespace fs = std::filesystem;

namespace {

using qvtest::readFile;
using qvtest::writeFile;
std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

// The root's Version stays 1.0 whatever the arguments, so only the metadata numbers can decide the
// outcome. With (1, 7, 0, 1, 7, 0) the open is refused as needing a newer reader although the root
// still says 1.0.
std::string metaDocument(int major, int minor, int patch, int omajor, int ominor, int opatch) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Korveth Version=\"1.0\"><ProjectMetaData MajorVersion=\"" +
         std::to_string(major) + "\" MinorVersion=\"" + std::to_string(minor) + "\" PatchVersion=\"" +
         std::to_string(patch) + "\" OldestCompatibleReaderMajorVersion=\"" + std::to_string(omajor) +
         "\" OldestCompatibleReaderMinorVersion=\"" + std::to_string(ominor) +
         "\" OldestCompatibleReaderPatchVersion=\"" + std::to_string(opatch) + "\"/></Korveth>\n";
}

// Every test gets its own system temporary folder, so that the package's
// temporary folders can be counted and nothing of other tests interferes.
class PackageTest : public ::testing::Test {
 protected:
  // The old value is copied into a string because the pointer from getenv may not outlive the
  // setenv below. hadTmp_ is kept apart from it, since an unset variable and an empty one must be
  // restored differently.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    savedTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    fs::create_directories(tmp_.path());
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  // Runs before the fixture's members are destroyed, so TMPDIR no longer names the scratch folder
  // when that folder goes away.
  void TearDown() override {
    if (hadTmp_) setenv("TMPDIR", savedTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

  // Folders left under <temp>/Korveth/ORVANE.
  size_t temporaryFolders() const {
    fs::path base = tmp_.path() / "Korveth" / "ORVANE";
    // The base folder appears only once something creates it, so its absence counts as zero
    // folders and is no error.
    if (!fs::exists(base)) return 0;
    size_t n = 0;
    for (auto& e : fs::directory_iterator(base)) n += e.is_directory();
    return n;
  }

  // Zips the given files (name -> content) with the zip command line tool.
  fs::path zipWithTool(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    // A source folder named after the archive keeps the files of several archives in one test
    // apart.
    fs::path src = work_ / ("src-" + name);
    fs::create_directories(src);
    std::string list;
    for (auto& [n, c] : files) {
      writeFile(src / n, c);
      // Names are put in single quotes for the shell, so neither they nor the paths may contain a
      // single quote. Each starts with a space, which lets the list follow the archive name
      // directly.
      list += " '" + n + "'";
    }
    fs::path out = work_ / name;
    // zip runs inside the source folder so that the entries get bare names such as doc.xml,
    // without the path leading to them. It would add to an existing archive of the same name, so
    // each call within a test needs its own name.
    auto r = qvtest::runCommand("cd '" + src.string() + "' && zip -q -X '" + out.string() + "'" + list);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. After a failure the path is still handed back.
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  // Closes and deletes the record before returning, whether or not the open succeeded. A caller
  // can therefore expect temporaryFolders() to be 0 straight afterwards; a test that looks into
  // the open document has to manage the record itself.
  QvCode openChecked(const fs::path& package, bool readOnly = false) {
    ProjectPackage* p = makeProjectPackage(w(package));
    p->readOnly = readOnly;
    QvCode code = openProjectPackageChecked(*p);
    closeProjectPackage(*p);
    deleteProjectPackage(p);
    return code;
  }

  // Saves a new document whose root carries `marker` as an unknown attribute.
  QvCode saveWithMarker(const fs::path& package, const std::string& marker) {
    // The order matters: the document must exist before its root can take the attribute, and the
    // preview must lie at its path before the save packs it. The marker makes the packages of
    // successive saves differ in their bytes, which the backup tests rely on.
    ProjectPackage* p = makeProjectPackage(w(package));
    EXPECT_EQ(createProjectDocument(*p), QV_SUCCESS);
    p->document->getRoot()->addAttribute(L"marker", fromUtf8(marker));
    writeFile(fs::path(getPackagePreviewPath(*p)), "jpeg bytes");
    QvCode code = saveProjectPackage(*p);
    deleteProjectPackage(p);
    return code;
  }

  qvtest::ScratchDir tmp_;
  qvtest::ScratchDir workDir_;
  // Initialised from workDir_, so it must stay declared after it; members are initialised in order
  // of declaration.
  fs::path work_ = workDir_.path();
  std::string savedTmp_;
  bool hadTmp_ = false;
};

}  // namespace

TEST_F(PackageTest, SavedPackagePassesIndependentChecks) {
  fs::path package = work_ / "Site.qvp";
  ProjectPackage* p = makeProjectPackage(w(package));
  ASSERT_EQ(createProjectDocument(*p), QV_SUCCESS);
  p->document->getRoot()->addAttribute(L"note", L"a -- b");
  // Copied now because the record is deleted before the archive's entry names are compared with
  // it.
  std::wstring id = p->documentId.str();
  writeFile(fs::path(getPackagePreviewPath(*p)), std::string(5000, 'p'));
  writeFile(fs::path(p->temporaryFolder.str()) / "stale.xml", "<old/>");  // not the current document
  ASSERT_EQ(saveProjectPackage(*p), QV_SUCCESS);
  deleteProjectPackage(p);
  EXPECT_EQ(temporaryFolders(), 0u);

  auto t = qvtest::runCommand("unzip -t '" + package.string() + "'");
  EXPECT_EQ(t.status, 0) << t.output;
  std::string idText = toUtf8(id);
  auto names =
      qvtest::runCommand(qvtest::python() +
                         " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
                         "print(' '.join(sorted(z.namelist())))\" '" +
                         package.string() + "'");
  // Both entries carry the document id as their stem, and the sorted list puts .jpg before .xml.
  // An exact match also proves that stale.xml was left out, although it lay in the same temporary
  // folder.
  EXPECT_EQ(names.output, idText + ".jpg " + idText + ".xml\n");

  fs::path out = work_ / "x";
  ASSERT_EQ(qvtest::runCommand("unzip -q -d '" + out.string() + "' '" + package.string() + "'").status, 0);
  fs::path xml = out / (idText + ".xml");
  auto lint = qvtest::runCommand("xmllint --noout '" + xml.string() + "'");
  EXPECT_EQ(lint.status, 0) << lint.output;
  std::string text = readFile(xml);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n", 0), 0u) << text;
  // The double hyphen in the attribute value "a -- b" is expected to come out as a semicolon.
  EXPECT_NE(text.find("note=\"a ; b\""), std::string::npos) << text;
  // Each line feed must follow a carriage return; a single bare one fails the test.
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) ASSERT_EQ(text[i - 1], '\r');
  // A saved project reads back, and a first save makes no backup.
  EXPECT_EQ(openChecked(package), QV_SUCCESS);
  EXPECT_FALSE(fs::exists(work_ / "Site Support"));
}

TEST_F(PackageTest, HandMadePackageOpensWhateverTheDocumentName) {
  fs::path package = zipWithTool("hand.qvp", {{"a.xml", metaDocument(1, 6, 0, 1, 0, 0)}, {"img.jpg", "x"}});
  ProjectPackage* p = makeProjectPackage(w(package));
  ASSERT_EQ(openProjectPackageChecked(*p), QV_SUCCESS);
  EXPECT_EQ(fs::path(p->documentPath).filename(), "a.xml");
  ASSERT_NE(p->document->typedRoot, nullptr);
  ASSERT_NE(p->document->typedRoot->ProjectMetaData, nullptr);
  EXPECT_EQ(p->document->typedRoot->ProjectMetaData->MinorVersion, 6);
  // An open package keeps its one temporary folder until it is closed, which is why the count
  // falls to 0 only further down.
  EXPECT_EQ(temporaryFolders(), 1u);
  // A reader asking again gets the open document at once.
  EXPECT_EQ(openProjectPackage(*p), QV_SUCCESS);
  closeProjectPackage(*p);
  deleteProjectPackage(p);
  EXPECT_EQ(temporaryFolders(), 0u);
}

// A record the hooks cannot allocate is null, never used.
TEST(ProjectPackageRecord, FailedAllocationGivesNull) {
  // The hooks table is shared by the whole process. It is put back right after the one call and
  // before the first check, so that a failing check cannot leave later code without an allocator.
  GeometryHooksTable saved = GeometryHooks;
  GeometryHooks.allocate = [](size_t) -> void* { return nullptr; };
  ProjectPackage* p = makeProjectPackage(L"/nowhere/a.qvp");
  GeometryHooks = saved;
  EXPECT_EQ(p, nullptr);
  deleteProjectPackage(p);  // accepts null
  p = makeProjectPackage(L"/nowhere/a.qvp");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->packagePath.str(), L"/nowhere/a.qvp");
  deleteProjectPackage(p);
  // The delete takes the caller's pointer by reference and sets it to null.
  EXPECT_EQ(p, nullptr);
}

TEST_F(PackageTest, VersionCheck) {
  struct Case {
    std::string name, xml;
    QvCode code;
  } cases[] = {
      {"v165", "<Korveth Version=\"1.65\"/>", QV_SUCCESS},
      {"v16", "<Korveth Version=\"1.6\"/>", QV_SUCCESS},
      {"v09", "<Korveth Version=\"0.9\"/>", QV_PROJECT_TOO_OLD},
      // Numbers read as the C library's atof reads them, clamped to the int
      // range; without metadata the oldest compatible reader is 1.0.0, so any
      // version from 1.0 on opens.
      {"vHuge", "<Korveth Version=\"1e300\"/>", QV_SUCCESS},
      {"vInf", "<Korveth Version=\"inf\"/>", QV_SUCCESS},
      {"vMinusInf", "<Korveth Version=\"-inf\"/>", QV_PROJECT_TOO_OLD},
      {"vNan", "<Korveth Version=\"nan\"/>", QV_PROJECT_TOO_OLD},
      {"vHugeNegative", "<Korveth Version=\"-1e300\"/>", QV_PROJECT_TOO_OLD},
      {"vHex", "<Korveth Version=\" 0x1.8p0\"/>", QV_SUCCESS},
      {"v25", "<Korveth Version=\"2.5abc\"/>", QV_SUCCESS},
      {"v0999", "<Korveth Version=\"0.999\"/>", QV_PROJECT_TOO_OLD},
      {"vText", "<Korveth Version=\"abc\"/>", QV_PROJECT_TOO_OLD},
      {"v170", metaDocument(1, 7, 0, 1, 7, 0), QV_PROJECT_NEEDS_NEWER_READER},
      {"v161", metaDocument(1, 6, 1, 1, 6, 0), QV_SUCCESS},
      {"v200old", metaDocument(2, 0, 0, 1, 0, 0), QV_SUCCESS},
      {"v099", metaDocument(0, 9, 9, 0, 9, 0), QV_PROJECT_TOO_OLD},
      {"otherRoot", "<ProjectMetaData MajorVersion=\"1\"/>", QV_PROJECT_PACKAGE_UNOPENABLE},
  };
  for (const auto& c : cases) {
    fs::path package = zipWithTool(c.name + ".qvp", {{"doc.xml", c.xml}});
    EXPECT_EQ(openChecked(package), c.code) << c.name;
    EXPECT_EQ(temporaryFolders(), 0u) << c.name;
  }
}

TEST_F(PackageTest, HostilePackagesGiveCodesAndLeaveNothingBehind) {
  fs::path good = zipWithTool("good.qvp", {{"doc.xml", metaDocument(1, 6, 0, 1, 0, 0)}});
  std::string bytes = readFile(good);
  // A zip archive without a comment ends in a 22-byte end record, so cutting 30 bytes removes that
  // record and the last 8 bytes of the directory before it.
  writeFile(work_ / "truncated.qvp", bytes.substr(0, bytes.size() - 30));
  fs::path noXml = zipWithTool("noxml.qvp", {{"img.jpg", "x"}});
  fs::path badXml = zipWithTool("badxml.qvp", {{"doc.xml", "<Korveth><Nodes></Korveth>"}});
  // The second entry's name climbs two levels. From a folder directly under Korveth/ORVANE that
  // leads to Korveth itself, which is where the loop below looks for escaped.xml, and also one
  // level higher.
  fs::path slip = work_ / "slip.qvp";
  auto r = qvtest::runCommand(
      qvtest::python() +
      " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
      "z.writestr('doc.xml','<Korveth/>'); z.writestr('../../escaped.xml','<Korveth/>'); z.close()\" '" +
      slip.string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  // Bytes 24 to 27 of a central directory header hold the uncompressed size. They are overwritten
  // to claim 3,000,000,000 bytes for an entry that really holds 1,000.
  fs::path bomb = work_ / "bomb.qvp";
  r = qvtest::runCommand(
      qvtest::python() +
      " -c \"import zipfile,sys,struct; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); "
      "z.writestr('doc.xml','<Korveth/>'*100); z.close(); b=bytearray(open(sys.argv[1],'rb').read()); "
      "c=b.find(b'PK\\x01\\x02'); b[c+24:c+28]=struct.pack('<I',3000000000); "
      "open(sys.argv[1],'wb').write(b)\" '" +
      bomb.string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;

  struct Case {
    fs::path path;
    QvCode code;
  } cases[] = {
      {work_ / "truncated.qvp", QV_PROJECT_PACKAGE_UNOPENABLE},
      {noXml, QV_PROJECT_PACKAGE_UNOPENABLE},
      {badXml, QV_PROJECT_PACKAGE_UNOPENABLE},
      {slip, QV_PROJECT_PACKAGE_UNOPENABLE},
      {bomb, QV_PROJECT_PACKAGE_UNOPENABLE},
      {work_ / "missing.qvp", QV_PROJECT_PACKAGE_UNOPENABLE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openChecked(c.path), c.code) << c.path;
    EXPECT_EQ(temporaryFolders(), 0u) << c.path;
    EXPECT_FALSE(fs::exists(tmp_.path() / "Korveth" / "escaped.xml"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "escaped.xml"));
  }
  // The detailed codes of the plain open.
  struct Plain {
    fs::path path;
    QvCode code;
  } plain[] = {
      {work_ / "truncated.qvp", QV_FAILURE},
      {noXml, QV_FAILURE},
      {badXml, QV_INVALID_FILE},
      {work_ / "doc.zip", QV_WRONG_FILE_TYPE},
      {fs::path(), QV_WRONG_FILE_TYPE},
  };
  // The plain open tells causes apart that the checked open folds into one: malformed XML is
  // QV_INVALID_FILE here but QV_PROJECT_PACKAGE_UNOPENABLE above. doc.zip is never written, so its
  // extension is judged before its existence. No close precedes the delete, and still no folder
  // may remain.
  for (const auto& c : plain) {
    ProjectPackage* p = makeProjectPackage(c.path.empty() ? L"" : w(c.path));
    EXPECT_EQ(openProjectPackage(*p), c.code) << c.path;
    deleteProjectPackage(p);
    EXPECT_EQ(temporaryFolders(), 0u) << c.path;
  }
}

TEST_F(PackageTest, BackupsRotateOverFourSaves) {
  fs::path package = work_ / "Site.qvp";
  fs::create_directories(work_ / "Site Support");
  std::vector<std::string> before;
  for (int i = 1; i <= 4; ++i) {
    // Read before the save replaces it. The first round finds no package, so four saves collect
    // three earlier states.
    if (fs::exists(package)) before.push_back(readFile(package));
    ASSERT_EQ(saveWithMarker(package, "save" + std::to_string(i)), QV_SUCCESS);
  }
  ASSERT_EQ(before.size(), 3u);
  fs::path prefix = work_ / "Site Support" / "Site.qvp.bk";
  // The highest number is the newest backup: bk1 holds save 1, bk2 save 2 and bk3 save 3, while
  // the package itself holds save 4.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(readFile(prefix.string() + std::to_string(n)), before[n - 1]) << n;
  EXPECT_EQ(temporaryFolders(), 0u);
  // A fifth save drops the oldest.
  std::string fourth = readFile(package);
  ASSERT_EQ(saveWithMarker(package, "save5"), QV_SUCCESS);
  // The backups have moved down by one: bk1 now holds save 2 and bk3 holds save 4.
  EXPECT_EQ(readFile(prefix.string() + "1"), before[1]);
  EXPECT_EQ(readFile(prefix.string() + "3"), fourth);
}

TEST_F(PackageTest, DamagedPackageOpensFromNewestSoundBackup) {
  fs::path package = work_ / "Site.qvp";
  fs::path support = work_ / "Site Support";
  fs::create_directories(support);
  fs::path sound = zipWithTool("sound.qvp", {{"doc.xml", metaDocument(1, 6, 0, 1, 0, 0)}});
  writeFile(package, "this is no archive");
  writeFile(support / "Site.qvp.bk3", "damaged backup");
  fs::copy_file(sound, support / "Site.qvp.bk2");
  fs::copy_file(sound, support / "Site.qvp.bk1");

  // Read-only: the package is not overwritten, the damaged backup still goes.
  EXPECT_EQ(openChecked(package, true), QV_SUCCESS);
  EXPECT_EQ(readFile(package), "this is no archive");
  EXPECT_FALSE(fs::exists(support / "Site.qvp.bk3"));

  // The read-only open removed the damaged backup, so it is put back to give the writable open the
  // same start.
  writeFile(support / "Site.qvp.bk3", "damaged backup");
  EXPECT_EQ(openChecked(package), QV_SUCCESS);
  EXPECT_FALSE(fs::exists(support / "Site.qvp.bk3"));
  // The backup is still there after the package was restored, so restoring copies it and does not
  // move it.
  EXPECT_TRUE(fs::exists(support / "Site.qvp.bk2"));
  EXPECT_EQ(readFile(package), readFile(sound));
  EXPECT_EQ(temporaryFolders(), 0u);
}

TEST_F(PackageTest, BackupSurvivesWhenOurOwnDiskFails) {
  fs::path package = work_ / "Site.qvp";
  fs::path support = work_ / "Site Support";
  fs::create_directories(support);
  // A sound backup larger than what this process may write.
  std::string big;
  // The multiplication scatters the numbers (0, 7919, 15838, and 2944 for i = 13), so the text
  // compresses poorly and the archive stays above the 8192-byte limit set below.
  for (int i = 0; i < 20000; ++i) big += "<Unknown n=\"" + std::to_string(i * 7919 % 100003) + "\"/>";
  fs::path sound = zipWithTool("sound.qvp", {{"doc.xml", "<Korveth Version=\"1.6\">" + big + "</Korveth>"}});
  writeFile(package, "damaged");
  fs::copy_file(sound, support / "Site.qvp.bk3");
  ASSERT_GT(fs::file_size(sound), 8192u);

  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the package code can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, because an unprivileged process could not raise a lowered hard
  // limit again. It is restored before the checks so that it affects nothing but the open.
  small.rlim_cur = 8192;
  setrlimit(RLIMIT_FSIZE, &small);
  QvCode code = openChecked(package);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(code, QV_PROJECT_PACKAGE_UNOPENABLE);
  // A restore that fails on writing must not count as a damaged backup, which would be deleted as
  // in the test before.
  EXPECT_EQ(readFile(support / "Site.qvp.bk3"), readFile(sound));
  EXPECT_EQ(temporaryFolders(), 0u);
  // Once the disk is fine again the backup restores the package.
  EXPECT_EQ(openChecked(package), QV_SUCCESS);
  EXPECT_EQ(readFile(package), readFile(sound));
}

TEST_F(PackageTest, FailedWriteLeavesPackageAndBackupsUntouched) {
  fs::path package = work_ / "Site.qvp";
  fs::create_directories(work_ / "Site Support");
  ASSERT_EQ(saveWithMarker(package, "first"), QV_SUCCESS);
  ASSERT_EQ(saveWithMarker(package, "second"), QV_SUCCESS);
  // At this point the package holds "second" and bk1 holds "first".
  std::string pkg = readFile(package), bk1 = readFile(work_ / "Site Support" / "Site.qvp.bk1");

  // A file-size limit makes every write past 4 KB fail, as a full disk would.
  ProjectPackage* p = makeProjectPackage(w(package));
  ASSERT_EQ(createProjectDocument(*p), QV_SUCCESS);
  p->document->getRoot()->addAttribute(L"big", std::wstring(200000, L'x'));
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  QvCode code = saveProjectPackage(*p);
  setrlimit(RLIMIT_FSIZE, &old);
  deleteProjectPackage(p);
  EXPECT_EQ(code, QV_FAILURE);
  EXPECT_EQ(readFile(package), pkg);
  EXPECT_EQ(readFile(work_ / "Site Support" / "Site.qvp.bk1"), bk1);
  // A completed third save would have made bk2, so its absence shows that the failed save did not
  // rotate the backups.
  EXPECT_FALSE(fs::exists(work_ / "Site Support" / "Site.qvp.bk2"));
  EXPECT_EQ(temporaryFolders(), 0u);
  for (auto& e : fs::directory_iterator(work_))
    EXPECT_EQ(e.path().filename().string().find(".saving"), std::string::npos);
}

TEST_F(PackageTest, SaveAcrossFileSystems) {
  // The temporary folder on a RAM file system, the package on disk.
  struct stat shm {
  }, here{};
  // Differing device numbers mean different file systems, between which a plain rename fails. With
  // only one file system there is nothing to test.
  if (stat("/dev/shm", &shm) != 0 || stat(work_.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system";
  std::string ram = "/dev/shm/qvpkg-" + std::to_string(::getpid());
  fs::create_directories(ram);
  // Replaces the folder chosen by SetUp; TearDown still restores the value from before the test.
  setenv("TMPDIR", ram.c_str(), 1);
  fs::path package = work_ / "Far.qvp";
  fs::create_directories(work_ / "Far Support");
  EXPECT_EQ(saveWithMarker(package, "one"), QV_SUCCESS);
  EXPECT_EQ(saveWithMarker(package, "two"), QV_SUCCESS);
  EXPECT_EQ(openChecked(package), QV_SUCCESS);
  EXPECT_TRUE(fs::exists(work_ / "Far Support" / "Far.qvp.bk1"));
  // The folder lies outside the scratch folders, so nothing else removes it.
  fs::remove_all(ram);
}

TEST(PackageFolders, SupportAndCacheFolderQueries) {
  qvtest::ScratchDir dir;
  QvString out(L"unchanged");
  // An empty project name leaves the output alone, whereas a folder that merely does not exist yet
  // still has its path filled in beside the QV_NOT_A_DIRECTORY code.
  EXPECT_EQ(getProjectSupportFolder(QvString(), out), QV_WRONG_FILE_TYPE);
  EXPECT_EQ(out, QvString(L"unchanged"));
  EXPECT_EQ(getTemporaryCacheFolder(QvString(), out), QV_WRONG_FILE_TYPE);
  QvString project(w(dir / "My Site.qvp"));
  EXPECT_EQ(getProjectSupportFolder(project, out), QV_NOT_A_DIRECTORY);
  EXPECT_EQ(fs::path(toUtf8(out.str())), dir / "My Site Support");
  EXPECT_EQ(getTemporaryCacheFolder(project, out), QV_NOT_A_DIRECTORY);
  EXPECT_EQ(fs::path(toUtf8(out.str())), dir / "My Site Support" / "Temporary Cache Files");
  // The cache folder lies inside the support folder, so this one call creates both and turns both
  // answers into success.
  fs::create_directories(dir / "My Site Support" / "Temporary Cache Files");
  EXPECT_EQ(getProjectSupportFolder(project, out), QV_SUCCESS);
  EXPECT_EQ(getTemporaryCacheFolder(project, out), QV_SUCCESS);
}
