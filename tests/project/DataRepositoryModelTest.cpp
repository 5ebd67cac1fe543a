/*
 * Exercises the repository's model through its Impl, whose lists, index maps, pair table and queue
 * the tests read directly. Index maps turn a shot or group identifier into a list position and the
 * pair table is keyed by shot positions, so removing a shot has to update them together; queue
 * items name shots by identifier instead. Calls that take a kind use 0 for laser shots and 1 for
 * unstructured ones. The last three tests cover the disk side, which is the choice of cache
 * folder, the overview map files and the relocation of scan files, each in a scratch folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/common/QvUtf8.h"
#include "project/QvDataRepository.h"
#include "RepositoryTestSupport.h"
#include "support/TestData.h"

using namespace repotest;
namespace fs = std::filesystem;

namespace {

using Impl = QvDataRepository::QvDataRepositoryImpl;

// Copies the buffer into a vector, so that a test can compare it with a literal list, order
// included.
std::vector<QvUUID> ids(const QvBuffer<QvUUID>& buffer) { return std::vector<QvUUID>(buffer.begin(), buffer.end()); }

// Index maps must equal the list positions.
void expectIndexesConsistent(const Impl& r) {
  // Equal sizes together with the lookups below rule out both missing and leftover entries.
  // Identifiers must be distinct: two shots with the same one would share a single index entry and
  // fail here.
  ASSERT_EQ(r.laserShotIndex.size(), r.laserShots.size());
  for (size_t i = 0; i < r.laserShots.size(); ++i)
    EXPECT_EQ(r.laserShotIndex.at(r.laserShots[i]->getShotId()), int64_t(i));
  ASSERT_EQ(r.groupIndex.size(), r.groups.size());
  for (size_t i = 0; i < r.groups.size(); ++i) EXPECT_EQ(r.groupIndex.at(r.groups[i]->getId()), int64_t(i));
}

// group G (top) holding shot 1 and a child group H holding shots 2, 3.
QvUUID buildNested(Impl& r) {
  // Shots 1, 2 and 3 take list positions 0, 1 and 2, which are the numbers that pair keys in the
  // tests refer to.
  for (int n = 1; n <= 3; ++n) r.addShot(laser(n), 0);
  auto* g = new QvLaserGroup(id(1, 5), QvString(L"G"));
  g->addShot(id(1), QvString());
  auto* h = new QvLaserGroup(id(2, 5), QvString(L"H"));
  h->addShot(id(2), QvString());
  h->addShot(id(3), QvString());
  // Gives H a registration level of its own, so that the later check for REG_LEVEL_UNKNOWN shows a
  // lift really clearing it.
  h->getRegistrationInfo().setResults(QvLaserRegistrationResults(), REG_LEVEL_COARSE_ALIGNED);
  g->addChild(h);
  return r.addGroup(g);
}

}  // namespace

// A group left with a single child group gives way to it, and an empty group disappears. Removing
// shot 1 leaves G with only H, so H becomes the top group. Removing shot 2 leaves G with shot 1
// and H, so G stays. Removing 1, 2 and 3 in turn first lifts H and then empties it, leaving no
// group.
TEST(DataRepositoryModel, RemovingShotsCollapsesGroups) {
  struct Case {
    const char* name;
    std::vector<int> removed;
    std::vector<QvUUID> topGroups;   // after the removals
    bool liftedRegistrationCleared;  // H at the top with its registration cleared
  };
  const std::vector<Case> table = {
      {"other child is a group: it is lifted", {1}, {id(2, 5)}, true},
      {"one of two shots in the child group", {2}, {id(1, 5)}, false},
      {"every shot", {1, 2, 3}, {}, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    QvDataRepository repo;
    Impl& r = repo.impl();
    buildNested(r);
    for (int n : c.removed) r.removeShot(id(n), 0);
    EXPECT_EQ(ids(r.getGroupIds()), c.topGroups);
    expectIndexesConsistent(r);
    if (c.liftedRegistrationCleared) {
      // H must be the same group with its shots in order; only its parent and its registration
      // change with the lift.
      QvLaserGroup* h = r.getGroup(id(2, 5));
      ASSERT_NE(h, nullptr);
      EXPECT_TRUE(h->getParentId().isNil());
      EXPECT_EQ(h->getRegistrationInfo().getRegistrationLevel(), REG_LEVEL_UNKNOWN);
      EXPECT_EQ(h->getChildren(), (std::vector<QvUUID>{id(2), id(3)}));
    }
    for (int n : c.removed) {
      EXPECT_FALSE(r.hasShot(id(n)));
      EXPECT_FALSE(r.getShot(id(n)));
    }
  }
}

TEST(DataRepositoryModel, NestedGroupLiftedIntoItsParent) {
  // T (top) > G > {shot 1, H > {2, 3}}; removing shot 1 lifts H into T.
  QvDataRepository repo;
  Impl& r = repo.impl();
  for (int n = 1; n <= 4; ++n) r.addShot(laser(n), 0);
  auto* t = new QvLaserGroup(id(9, 5), QvString(L"T"));
  auto* g = new QvLaserGroup(id(1, 5), QvString(L"G"));
  g->addShot(id(1), QvString());
  auto* h = new QvLaserGroup(id(2, 5), QvString(L"H"));
  h->addShot(id(2), QvString());
  h->addShot(id(3), QvString());
  g->addChild(h);
  t->addChild(g);
  // Shot 4 is added after G, so the order of T's children later shows where the lifted group was
  // put.
  t->addShot(id(4), QvString());
  r.addGroup(t);
  r.removeShot(id(1), 0);
  QvLaserGroup* top = r.getGroup(id(9, 5));
  ASSERT_NE(top, nullptr);
  // H is appended behind shot 4 and does not take G's former first place.
  EXPECT_EQ(top->getChildren(), (std::vector<QvUUID>{id(4), id(2, 5)}));
  // The parent must now be T, since an identifier naming the removed G would lead nowhere.
  EXPECT_EQ(top->getChild(id(2, 5))->getParentId(), id(9, 5));
  EXPECT_FALSE(r.hasGroup(id(1, 5)));
}

// Pair keys are list positions, so they shift when a shot goes. Removing position 1 drops {1, 2},
// turns {2, 3} into {1, 2} and {0, 3} into {0, 2}. The weights tell the matches apart, because the
// key {1, 2} exists both before and after.
TEST(DataRepositoryModel, RemoveShotRenumbersLaterPositionsAndPairs) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  // Counting from 0 makes each shot's number equal to its position at the start.
  for (int n = 0; n < 4; ++n) r.addShot(laser(n), 0);
  QvAutoRegMatchScan m12, m23, m03;
  m12.setWeight(12);
  m23.setWeight(23);
  m03.setWeight(3);
  r.autoRegInfo.addPairMatchingScan({1, 2}, m12);
  r.autoRegInfo.addPairMatchingScan({2, 3}, m23);
  r.autoRegInfo.addPairMatchingScan({0, 3}, m03);
  // The item names shots 3 and 0 by identifier, so renumbering does not affect it and it must
  // survive the removal of shot 1.
  r.registrationQueue.push({QvUUID(), id(3), id(0), false});
  r.removeShot(id(1), 0);
  expectIndexesConsistent(r);
  EXPECT_EQ(r.laserShotIndex.at(id(3)), 2);
  const auto& table = r.autoRegInfo.getPairTable();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at({1, 2}).getWeight(), 23);  // each match stays with its pair
  EXPECT_EQ(table.at({0, 2}).getWeight(), 3);
  EXPECT_EQ(r.registrationQueue.size(), 1u);  // no item names shot 1
  r.removeShot(id(7), 0);                     // unknown: nothing
  r.removeShot(id(0), 1);                     // wrong kind: nothing
  EXPECT_EQ(r.laserShots.size(), 3u);
}

// Moving a shot between groups leaves the shot list alone, so no position changes. What was
// matched or queued for the moved shot is dropped, and the shot lands in a newly made top group.
TEST(DataRepositoryModel, AddShotToGroupMakesDefaultGroupsWithoutRenumbering) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  buildNested(r);
  QvAutoRegMatchScan m;
  r.autoRegInfo.addPairMatchingScan({0, 1}, m);
  r.autoRegInfo.addPairMatchingScan({0, 2}, m);
  r.autoRegInfo.addPairMatchingScan({1, 2}, m);
  r.registrationQueue.push({QvUUID(), id(2), id(3), false});

  // No shot 8 exists, so the call fails; the checks further down also rely on these two failed
  // calls having made no group.
  EXPECT_FALSE(r.addShotToGroup(id(8), shift(1, 0, 0), 0));
  EXPECT_FALSE(r.addShotToGroup(id(2), shift(1, 0, 0), 1));  // wrong kind
  ASSERT_TRUE(r.addShotToGroup(id(2), shift(1, 0, 0), 0));
  // Shot 2 (position 1) leaves H; its pairs go, the others keep their numbers.
  EXPECT_EQ(r.autoRegInfo.getPairTable().size(), 1u);
  // Pairs {0, 1} and {1, 2} involve position 1 and are gone. The remaining key is still {0, 2},
  // where a removal from the list would have made it {0, 1}.
  EXPECT_EQ(r.autoRegInfo.getPairTable().count({0, 2}), 1u);
  // The queued item named shot 2, so it goes as well.
  EXPECT_TRUE(r.registrationQueue.empty());
  ASSERT_EQ(r.groups.size(), 2u);
  QvLaserGroup& made = *r.groups[1];
  EXPECT_EQ(made.getName(), QvString(L"Default Group"));
  EXPECT_EQ(made.getChildren(), std::vector<QvUUID>{id(2)});
  const QvLaserRegistrationInfo& entry = made.getChild(id(2))->getRegistrationInfo();
  EXPECT_EQ(entry.getRegistrationLevel(), REG_LEVEL_FINE_ALIGNED);
  EXPECT_EQ(entry.getResults().getMetrics().status, REG_STATUS_OK);
  // The transform given to the call comes back unchanged as the shot's whole path to its group.
  EXPECT_EQ(r.getScanToGroupTransform(id(2)), shift(1, 0, 0));
  // Copied now because the reference made points to a group that the next call removes; it must
  // not be used after that.
  const QvUUID firstDefault = made.getId();

  // Again: the first default group empties and goes.
  ASSERT_TRUE(r.addShotToGroup(id(2), shift(2, 0, 0), 0));
  // Still two groups: the emptied default group went and another was made for the shot.
  ASSERT_EQ(r.groups.size(), 2u);
  EXPECT_FALSE(r.hasGroup(firstDefault));
  EXPECT_EQ(r.getScanToGroupTransform(id(2)), shift(2, 0, 0));
  expectIndexesConsistent(r);
}

// A shot's transform combines its own entry with every group above it. Shot 1 gets 100 in x from G
// and 1 in y from its entry, giving (100, 1, 0). Shot 3 gets 100 from G, then 10 from H and 1 from
// its entry in z, giving (100, 0, 11). All are translations, so the order does not affect the
// sums.
TEST(DataRepositoryModel, ScanToGroupTransformAndLookups) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  buildNested(r);
  r.addShot(laser(4), 0);
  QvLaserGroup* g = r.getGroup(id(1, 5));
  QvLaserRegistrationResults top, entry, nested, nestedEntry;
  top.setTransform(shift(100, 0, 0));
  entry.setTransform(shift(0, 1, 0));
  nested.setTransform(shift(0, 0, 10));
  nestedEntry.setTransform(shift(0, 0, 1));
  g->getRegistrationInfo().setResults(top, 5);
  g->getChild(id(1))->getRegistrationInfo().setResults(entry, 5);
  g->getChild(id(2, 5))->getRegistrationInfo().setResults(nested, 5);
  g->getChild(id(2, 5))->getChild(id(3))->getRegistrationInfo().setResults(nestedEntry, 5);
  EXPECT_EQ(r.getScanToGroupTransform(id(1)), shift(100, 1, 0));
  EXPECT_EQ(r.getScanToGroupTransform(id(3)), shift(100, 0, 11));
  // Shot 4 is in no group and shot 77 does not exist; both give the identity instead of an error.
  EXPECT_TRUE(r.getScanToGroupTransform(id(4)).isIdentity());
  EXPECT_TRUE(r.getScanToGroupTransform(id(77)).isIdentity());

  // Lookup by identifier reaches nested groups too, although only top groups stand in the groups
  // list.
  EXPECT_TRUE(r.hasGroup(id(2, 5)));
  EXPECT_EQ(r.getGroup(id(2, 5))->getName(), QvString(L"H"));
  EXPECT_EQ(r.getGroup(id(3, 5)), nullptr);
  QvBuffer<QvUUID> ungrouped;
  r.getUngroupedShotIds(ungrouped, 0);
  EXPECT_EQ(ids(ungrouped), std::vector<QvUUID>{id(4)});

  r.addShot(unstructured(5), 1);
  EXPECT_EQ(ids(repo.getAllShotIds()), (std::vector<QvUUID>{id(1), id(2), id(3), id(4), id(5)}));
  bool found = false;
  EXPECT_EQ(repo.findShotByName(QvString(L"cloud 5"), found)->getShotId(), id(5));
  EXPECT_TRUE(found);
  // The flag is still true from the search before, so this shows that a failed search resets it.
  EXPECT_FALSE(repo.findShotByName(QvString(L"nothing"), found));
  EXPECT_FALSE(found);
}

TEST(DataRepositoryModel, FindByPointCloudIdentifier) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  auto* l = laser(1);
  auto* u = unstructured(2);
  u->setPCPGuid(l->getPCPGuid());
  // The unstructured shot goes in first, so the laser shot's precedence cannot come from the order
  // of adding.
  r.addShot(u, 1);
  r.addShot(l, 0);
  // Both carry the text: the laser shot wins.
  EXPECT_EQ(repo.findShotByPcpGuid(l->getPCPGuid())->getShotId(), id(1));
  // The same identifier in lower case without braces.
  EXPECT_EQ(repo.findShotByPcpGuid(QvString(id(1, 9).getWString()))->getShotId(), id(1));
  EXPECT_FALSE(repo.findShotByPcpGuid(QvString(L"{00000000-0000-0000-0000-000000000001}")));
  // Texts that are no identifiers compare without regard to case.
  r.getShot(id(2))->setPCPGuid(QvString(L"Scan-A"));
  // This search stays within one kind, here the unstructured shots.
  EXPECT_EQ(r.findShotByPcpGuidOfKind(QvString(L"scan-a"), 1)->getShotId(), id(2));
}

// A second shot with a known identifier still joins the list, but lookups keep answering with the
// first. List and index sizes then differ, which is why expectIndexesConsistent is not used here.
TEST(DataRepositoryModel, DuplicateIdentifierKeepsTheEarlierIndex) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  r.addShot(laser(1, L"/first.qvs"), 0);
  r.addShot(laser(1, L"/second.qvs"), 0);
  EXPECT_EQ(r.laserShots.size(), 2u);
  EXPECT_EQ(r.getShot(id(1))->getFilePath(), QvString(L"/first.qvs"));
}

// A cache folder is accepted if it is absolute, lies inside the project file's folder and exists
// or can be made. Otherwise the folder "Site Support/Temporary Cache Files" beside Site.qvp is
// used, and the call still returns true.
TEST(DataRepositoryModel, CacheFolderChoice) {
  qvtest::ScratchDir dir;
  const fs::path project = dir / "Site.qvp";
  const fs::path fallback = dir / "Site Support" / "Temporary Cache Files";
  // The process id keeps test runs going on at the same time from sharing this name.
  const fs::path outside = fs::temp_directory_path() / ("qv-outside-" + std::to_string(::getpid()));
  fs::create_directories(dir / "existing");
  std::ofstream(dir / "blocker").put('x');  // a file where a folder's parent should be
  struct Case {
    std::string name;
    std::wstring folder;
    fs::path expected;
    // Set where a refused folder must not have been created on the way to the fallback.
    bool mustNotExist;
  };
  const std::wstring base = fromUtf8(dir.path().string());
  // The dot-dot row starts with the project folder's own text, so comparing prefixes without
  // resolving the path would wrongly accept it.
  const std::vector<Case> table = {
      {"existing folder inside", base + L"/existing", dir / "existing", false},
      {"new folder inside", base + L"/cache", dir / "cache", false},
      {"cannot be made", base + L"/blocker/cache", fallback, false},
      {"relative", L"relative/x", fallback, false},
      {"absolute outside", fromUtf8(outside.string()), fallback, true},
      {"dot-dot out of the project", base + L"/../escaped", fallback, true},
      {"empty", L"", fallback, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Clears the fallback left by the row before, which would otherwise satisfy the directory
    // check on its own.
    fs::remove_all(fallback.parent_path());
    QvDataRepository repo;
    Impl& r = repo.impl();
    r.addShot(laser(1), 0);
    r.addShot(unstructured(2), 1);
    ASSERT_TRUE(r.setCacheDirectory(QvString(c.folder), QvString(fromUtf8(project.string()))));
    EXPECT_EQ(r.cacheFolder.getString(), c.expected.string());
    EXPECT_TRUE(fs::is_directory(c.expected));
    EXPECT_EQ(r.getShot(id(1))->getCacheDir(), r.cacheFolder);
    EXPECT_EQ(r.getShot(id(2))->getCacheDir(), r.cacheFolder);
    if (c.mustNotExist) {
      EXPECT_FALSE(fs::exists(outside));
      EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped"));
    }
    // A relative folder must not be created under the working directory either.
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
  }
  // Neither the folder nor the fallback can be made: false, shots untouched.
  QvDataRepository repo;
  Impl& r = repo.impl();
  r.addShot(laser(1), 0);
  // For Blocked.qvp the fallback would lie under "Blocked Support", and a plain file of that name
  // prevents it from being made.
  std::ofstream(dir / "Blocked Support").put('x');
  EXPECT_FALSE(r.setCacheDirectory(QvString(L"relative"), QvString(fromUtf8((dir / "Blocked.qvp").string()))));
  // The requested text stays in cacheFolder even though the call failed.
  EXPECT_EQ(r.cacheFolder, QvString(L"relative"));
  EXPECT_TRUE(r.getShot(id(1))->getCacheDir().isEmpty());
}

TEST(DataRepositoryModel, OverviewMapFiles) {
  qvtest::ScratchDir dir;
  QvDataRepository repo;
  Impl& r = repo.impl();
  const QvUUID mapId = id(1, 7);
  QvImage image(4, 3, true);
  image.at(1, 2) = {10, 20, 30, 255};
  // Without a cache folder nothing is written.
  r.saveOverviewMapImage(mapId, image, true);
  EXPECT_FALSE(r.hasOverviewMapImage(mapId));
  r.cacheFolder = QvString(fromUtf8(dir.path().string()));
  // A map's files are named after its identifier, directly in the cache folder.
  const std::string stem = (dir / toUtf8(mapId.getWString())).string();
  std::ofstream(stem + ".md") << "stale";
  r.saveOverviewMapImage(mapId, image, true);
  EXPECT_TRUE(r.hasOverviewMapImage(mapId));
  // ID.md holds an image's placement, so one left from an earlier image must not survive a new
  // save.
  EXPECT_FALSE(fs::exists(stem + ".md"));
  EXPECT_TRUE(fs::exists(stem + ".dt"));
  EXPECT_EQ(fs::file_size(stem + ".dt"), 0u);

  // Without ID.md: the map's own placement at 0.01 per pixel.
  QvMap map(mapId, QvString(L"m"), {}, {}, QvBox({0, 0, 0}, {4, 3, 1}), shift(5, 0, 0));
  QvOverviewMap* loaded = nullptr;
  ASSERT_TRUE(r.loadOverviewMap(map, loaded));
  // The loaded map belongs to the caller, so it is held here to be deleted.
  std::unique_ptr<QvOverviewMap> owned(loaded);
  EXPECT_EQ(loaded->getResolution(), 0.01);
  EXPECT_EQ(loaded->getTransform(), shift(5, 0, 0));
  EXPECT_EQ(loaded->getImage(), image);

  // A group's overview map: bounds, name and identity transform on the map.
  auto* g = new QvLaserGroup(id(1, 5), QvString(L"North"));
  g->addShot(id(1), QvString());
  g->setGroupMap(map);
  r.addGroup(g);
  QvOverviewMap overview(image, shift(1, 1, 0), QvBox({0, 0, 0}, {2, 2, 0}), 0.5);
  repo.updateGroupOverviewMap(id(1, 5), overview);
  const QvMap& updated = r.getGroup(id(1, 5))->getGroupMap();
  EXPECT_EQ(updated.getName(), QvString(L"Map North"));
  // The overview's transform is folded into the bounds: (0, 0, 0)-(2, 2, 0) moved by (1, 1, 0)
  // gives (1, 1, 0)-(3, 3, 0). That is why the map's own transform is the identity.
  EXPECT_EQ(updated.getBounds(), QvBox({1, 1, 0}, {3, 3, 0}));
  EXPECT_TRUE(updated.getTransform().isIdentity());
  EXPECT_TRUE(fs::exists(stem + ".md"));
  ASSERT_TRUE(r.loadOverviewMap(updated, loaded));
  // The second load has put a new object into loaded; this deletes the first and takes over the
  // second.
  owned.reset(loaded);
  // The resolution now comes from the written ID.md and no longer from the 0.01 default.
  EXPECT_EQ(loaded->getResolution(), 0.5);
  EXPECT_EQ(loaded->getAlignedBounds(), QvBox({1, 1, 0}, {3, 3, 0}));

  // A nested or unknown group: nothing.
  auto* nested = new QvLaserGroup(id(3, 5), QvString(L"inner"));
  nested->addShot(id(2), QvString());
  r.getGroup(id(1, 5))->addChild(nested);
  repo.updateGroupOverviewMap(id(3, 5), overview);
  repo.updateGroupOverviewMap(id(9, 5), overview);
  EXPECT_EQ(r.getGroup(id(3, 5))->getGroupMap(), QvMap());

  QvOverviewMap* none = nullptr;
  // No image was saved for this identifier, so loading fails and leaves the pointer as it was.
  EXPECT_FALSE(r.loadOverviewMap(QvMap(id(8, 7), {}, {}, {}, {}, {}), none));
  EXPECT_EQ(none, nullptr);
}

TEST(DataRepositoryModel, RelocatingScanFiles) {
  qvtest::ScratchDir dir;
  fs::create_directories(dir / "copies" / "a");
  fs::create_directories(dir / "copies" / "b");
  std::ofstream(dir / "copies" / "a" / "scan.qvs") << "a";
  std::ofstream(dir / "copies" / "b" / "scan.qvs") << "b";
  std::ofstream(dir / "copies" / "other.qvs") << "o";
  QvDataRepository repo;
  Impl& r = repo.impl();
  // Relative paths are worked out from the project file's folder, so this must be set before
  // relocating.
  r.projectPath = QvString(fromUtf8((dir / "P.qvp").string()));
  r.addShot(laser(1, L"/one/scan.qvs"), 0);
  r.addShot(laser(2, L"/two/scan.qvs"), 0);
  r.addShot(unstructured(3, L"/three/missing.qvs"), 1);
  const std::wstring a = fromUtf8((dir / "copies" / "a" / "scan.qvs").string());
  const std::wstring b = fromUtf8((dir / "copies" / "b" / "scan.qvs").string());
  // Both old files are called scan.qvs, so they can only be told apart by full path. Shot 3 is not
  // in the map and keeps its path.
  repo.relocateScanFiles({{L"/one/scan.qvs", a}, {L"/two/scan.qvs", b}});
  EXPECT_EQ(r.getShot(id(1))->getFilePath(), QvString(a));
  EXPECT_EQ(r.getShot(id(2))->getFilePath(), QvString(b));
  EXPECT_EQ(r.getShot(id(2))->getRelativeFilePath(), QvString(L"copies/b/scan.qvs"));
  EXPECT_EQ(r.getShot(id(3))->getFilePath(), QvString(L"/three/missing.qvs"));

  // By file name in one folder.
  r.getShot(id(3))->setFilePath(QvString(L"/elsewhere/other.qvs"));
  // This form takes a folder and matches by file name among the files directly in it, without
  // searching a and b.
  repo.relocateScanFiles(fromUtf8((dir / "copies").string()));
  EXPECT_EQ(r.getShot(id(3))->getRelativeFilePath(), QvString(L"copies/other.qvs"));
  EXPECT_EQ(r.getShot(id(1))->getFilePath(), QvString(a));  // no scan.qvs directly in copies
}
