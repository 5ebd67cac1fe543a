/*
 * Checks how a project repository is filled from a packaged XML document, including the defaults
 * and fallbacks for absent, unknown or incomplete parts. Each test writes a small document body,
 * which the fixture wraps in a fixed root element and zips to Site.qvp in a scratch folder. The
 * read helper then opens that package, fills the repository, resolves the virtual scan folders and
 * releases the package, so the assertions see only what the repository kept and what now exists on
 * disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "package/ProjectPackage.h"
#include "platform/common/QvUtf8.h"
#include "project/QvDataRepository.h"
#include "RepositoryTestSupport.h"
#include "support/TestData.h"

using namespace repotest;
namespace fs = std::filesystem;

namespace {

using Impl = QvDataRepository::QvDataRepositoryImpl;

class RepositoryDocumentReader : public ::testing::Test {
 protected:
  // A package at work/Site.qvp holding the given document text (zipped by
  // Python's zipfile).
  fs::path package(const std::string& body) {
    // The root and its metadata are fixed, so an empty body gives a document with no Project
    // element at all. A second call replaces the earlier Site.qvp in the same folder.
    return zipDocument(work_.path(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Korveth Version=\"1.0\">"
                                     "<ProjectMetaData MajorVersion=\"1\" MinorVersion=\"6\" PatchVersion=\"0\"/>" +
                                         body + "</Korveth>\n");
  }
  void read(Impl& r, const fs::path& path, const RepositorySnapshotView* snapshot = nullptr) {
    ProjectPackage* p = makeProjectPackage(fromUtf8(path.string()));
    r.readRepositoryFromDocument(*p, snapshot);
    // Runs after the read, because the virtual scans must be in the repository first, and before
    // the package is deleted, because packagePath lives in it.
    r.resolveVirtualScanFolders(p->packagePath, snapshot);
    closeProjectPackage(*p);
    deleteProjectPackage(p);
  }

  // Declared before work_, so TMPDIR points at a private folder before work_ is built and is
  // restored only after work_ is gone.
  TempDirScope tmp_;
  qvtest::ScratchDir work_;
};

}  // namespace

TEST_F(RepositoryDocumentReader, WithoutProjectElement) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  // A leftover from before the read: reading must replace the contents, not add to them, so this
  // record has to vanish.
  r.attachments.push_back(AttachmentRecord());
  read(r, package(""));
  EXPECT_TRUE(r.laserShots.empty());
  EXPECT_TRUE(r.groups.empty());
  EXPECT_TRUE(r.attachments.empty());
  EXPECT_EQ(r.projectPath.getString(), (work_ / "Site.qvp").string());
  // Without a Project element there is no cache attribute either, so the cache goes to the default
  // place beside the package, and the read creates that folder.
  const fs::path fallback = work_ / "Site Support" / "Temporary Cache Files";
  EXPECT_EQ(r.cacheFolder.getString(), fallback.string());
  EXPECT_TRUE(fs::is_directory(fallback));
}

TEST_F(RepositoryDocumentReader, GroupsAndTheirRegistration) {
  const std::string doc =
      "<Project>"
      "<GroupInfo name=\"Top\" id=\"{00000000-0000-0000-0000-000000000501}\">"
      "<LaserRegInfo level=\"FINE_ALIGNED\" status=\"COULD_NOT_COMPUTE\" overlap=\"0.5\" adjustmentResidual=\"0.25\""
      " isBundleAdjusted=\"1\"/>"
      "<tform><T x=\"1\" y=\"2\" z=\"3\"/></tform>"
      "<GroupInfo name=\"Mid\" id=\"{00000000-0000-0000-0000-000000000502}\">"
      "<LaserRegInfo level=\"BOGUS\" status=\"\"/>"
      "<GroupInfo name=\"s1\" id=\"{00000000-0000-0000-0000-000000000001}\"><LaserRegInfo status=\"OK\" level=\"USER_ALIGNED\"/></GroupInfo>"
      "<GroupInfo name=\"s2\" id=\"{00000000-0000-0000-0000-000000000002}\"><LaserRegInfo status=\"ELSE\"/></GroupInfo>"
      "</GroupInfo>"
      "<GroupInfo name=\"bare\" id=\"{00000000-0000-0000-0000-000000000003}\"/>"
      "</GroupInfo>"
      "<AutoRegInfo Phase=\"3\"/>"
      "</Project>";
  QvDataRepository repo;
  Impl& r = repo.impl();
  read(r, package(doc));
  ASSERT_EQ(r.groups.size(), 1u);
  QvLaserGroup& top = *r.groups[0];
  EXPECT_EQ(top.getName(), QvString(L"Top"));
  // Children keep document order. A GroupInfo with nothing nested in it becomes a shot entry, here
  // id(3), while id(2, 5) is the group whose identifier ends in 0502.
  EXPECT_EQ(top.getChildren(), (std::vector<QvUUID>{id(2, 5), id(3)}));
  struct Case {
    QvUUID node;
    int32_t level;
    int32_t status;
  };
  QvLaserGroup& mid = *top.getChild(id(2, 5));
  EXPECT_EQ(mid.getChildren(), (std::vector<QvUUID>{id(1), id(2)}));
  // Level and status fall back separately: an unknown or absent level reads as 0, and an unknown,
  // empty or absent status reads as 2, the same value COULD_NOT_COMPUTE gives. So s2, with status
  // ELSE and no level, ends as 0 and 2, just like bare, which has no LaserRegInfo.
  for (const Case& c :
       {Case{id(1, 5), 5, 2}, Case{id(2, 5), 0, 2}, Case{id(1), 2, 0}, Case{id(2), 0, 2}, Case{id(3), 0, 2}}) {
    const QvLaserGroup* node = c.node == id(1, 5) ? &top : c.node == id(2, 5) ? &mid : top.getShot(c.node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getRegistrationInfo().getRegistrationLevel(), c.level) << toUtf8(node->getName().str());
    EXPECT_EQ(node->getRegistrationInfo().getResults().getMetrics().status, c.status) << toUtf8(node->getName().str());
  }
  EXPECT_TRUE(top.getRegistrationInfo().getIsBundleAdjusted());
  EXPECT_EQ(top.getRegistrationInfo().getResults().getAdjustmentResidual(), 0.25);
  EXPECT_EQ(top.getRegistrationInfo().getToParentFromGroup(), shift(1, 2, 3));  // kept, not cleared
  EXPECT_TRUE(top.getShot(id(3))->getRegistrationInfo().getToParentFromGroup().isIdentity());
  // Only Top has a tform, so Mid and s1 add nothing and the whole chain from scan 1 is Top's
  // shift.
  EXPECT_EQ(r.getScanToGroupTransform(id(1)), shift(1, 2, 3));
  // Without "PairMatchMap" only the phase is set.
  EXPECT_EQ(r.autoRegInfo.getPhase(), 3);
  EXPECT_EQ(r.autoRegInfo.getNumMatchPairs(), 0);
}

TEST_F(RepositoryDocumentReader, IncompleteElementsAreSkipped) {
  const std::string doc =
      "<Project>"
      "<AutoRegInfo Phase=\"1\"><PairMatchMap>"
      "<PairMatchResult><MatchingScan status=\"4\"/></PairMatchResult>"
      "<PairMatchResult><IdPair leftId=\"2\" rightId=\"5\"/><MatchingScan weight=\"0.5\"/></PairMatchResult>"
      "</PairMatchMap></AutoRegInfo>"
      "<checkerboardobservation><checkerboardorientation nx=\"1\"/></checkerboardobservation>"
      "<sphereobservation radius=\"1\"><extractedobservation/></sphereobservation>"
      "<observation monumentId=\"M\" shotId=\"{00000000-0000-0000-0000-000000000001}\" enabled=\"0\">"
      "<T x=\"1\" y=\"2\" z=\"3\"/></observation>"
      "<Attachment UUID=\"{00000000-0000-0000-0000-000000000601}\" type=\"ATTACHMENT_TYPE_IMAGE\"/>"
      "<Attachment UUID=\"{00000000-0000-0000-0000-000000000602}\" type=\"ATTACHMENT_TYPE_PDF\"/>"
      "<Attachment UUID=\"{00000000-0000-0000-0000-000000000603}\" type=\"ATTACHMENT_TYPE_BINARY\" sourcePath=\"/s\"/>"
      "</Project>";
  QvDataRepository repo;
  Impl& r = repo.impl();
  read(r, package(doc));
  // The first PairMatchResult has no IdPair, hence no key to be stored under; the second is kept
  // under 2 and 5.
  ASSERT_EQ(r.autoRegInfo.getNumMatchPairs(), 1);
  EXPECT_EQ(r.autoRegInfo.getPairTable().at({2, 5}).getWeight(), 0.5);
  // The checkerboard and sphere elements name no monument or shot and add nothing; the plain
  // observation is the one that remains.
  ASSERT_EQ(r.surveyTargets->observations.size(), 1u);
  EXPECT_FALSE(r.surveyTargets->observations[0]->enabled);
  // A disabled observation still creates its target but does not count towards it.
  EXPECT_EQ(r.surveyTargets->targets.at(L"M").observationCount, 0u);
  ASSERT_EQ(r.attachments.size(), 3u);
  // The type names IMAGE, PDF and BINARY read as 0, 1 and 2, and identifiers 601 to 603 are id(1,
  // 6) to id(3, 6). A missing sourcePath does not drop an attachment.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.attachments[i].type, i);
    EXPECT_EQ(r.attachments[i].id, id(i + 1, 6));
    EXPECT_TRUE(r.attachments[i].persisted);
  }
  EXPECT_EQ(r.attachments[2].sourcePath, QvString(L"/s"));
}

TEST_F(RepositoryDocumentReader, VirtualScanFolders) {
  const fs::path search = work_ / "search";
  fs::create_directories(search);
  std::ofstream(search / "Found.qvc") << "c";
  std::ofstream(search / "evil.qvc") << "c";
  const std::string doc = "<Project>"
                          "<VirtualScan name=\"Missing\" id=\"{00000000-0000-0000-0000-000000000801}\"/>"
                          "<VirtualScan name=\"Found\" id=\"{00000000-0000-0000-0000-000000000802}\">"
                          "<camera cameraEyeX=\"4\" cameraUpZ=\"1\"/></VirtualScan>"
                          "<VirtualScan name=\"..\\..\\../x/evil\"/>"
                          "</Project>";
  RepositorySnapshotView snapshot;
  snapshot.projectPath = (work_ / "Site.qvp").wstring();
  snapshot.searchFolders = {fromUtf8(search.string())};
  QvDataRepository repo;
  Impl& r = repo.impl();
  read(r, package(doc), &snapshot);
  ASSERT_EQ(r.virtualScans.size(), 3u);
  const std::string support = (work_ / "Site Support").string();
  EXPECT_EQ(r.virtualScans[0].getFolder().getString(), support);
  EXPECT_EQ(r.virtualScans[1].getFolder().getString(), search.string());
  // Camera attributes left out read as 0, so cameraEyeX alone gives 4, 0, 0.
  EXPECT_EQ(r.virtualScans[1].getCameraEye(), (QvVector3T<double>{4, 0, 0}));
  // Only the name's last component counts: the file of that name is looked
  // for in the Support folder and the search folders, never outside.
  EXPECT_EQ(r.virtualScans[2].getFolder().getString(), search.string());
  EXPECT_EQ(r.virtualScans[2].getName(), QvString(L"..\\..\\../x/evil"));
  // The folder depends on the files present at read time: with this one gone, the same document
  // falls back to the Support folder.
  fs::remove(search / "evil.qvc");
  QvDataRepository again;
  read(again.impl(), package(doc), &snapshot);
  EXPECT_EQ(again.impl().virtualScans[2].getFolder().getString(), support);
}

TEST_F(RepositoryDocumentReader, CacheAttributeOnlyInsideTheProjectFolder) {
  const fs::path outside = fs::temp_directory_path() / ("qv-cache-outside-" + std::to_string(::getpid()));
  const fs::path inside = work_ / "caches" / "mine";
  // Only the parent is made here, so the last case also shows that the read creates an accepted
  // cache folder.
  fs::create_directories(inside.parent_path());
  const fs::path fallback = work_ / "Site Support" / "Temporary Cache Files";
  struct Case {
    std::string cache;
    fs::path expected;
  };
  for (const Case& c : {Case{"relative/x", fallback}, Case{outside.string(), fallback},
                        Case{"..\\..\\escape", fallback}, Case{inside.string(), inside}}) {
    SCOPED_TRACE(c.cache);
    // Clearing the Support folder makes the is_directory check below prove that this read created
    // the fallback, not the case before it.
    fs::remove_all(fallback.parent_path());
    QvDataRepository repo;
    read(repo.impl(), package("<Project cache=\"" + c.cache + "\"/>"));
    EXPECT_EQ(repo.impl().cacheFolder.getString(), c.expected.string());
    EXPECT_TRUE(fs::is_directory(c.expected));
    // A refused path must leave no folder behind, neither at the absolute place nor under the
    // working directory.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
  }
}
