/*
 * Runs the step that renders overview maps on small repositories and checks what it reports and
 * what it leaves on disk. The repository's cache folder must point at a scratch folder before
 * anything is saved or built, so the folder's content is exactly what the test and the step wrote.
 * Records, shots and groups are added next; then the step runs with a Recorder collecting its
 * progress, and the reports are compared exactly or counted. Images are judged through Python,
 * independently of the library that wrote them. Where nothing may change, snapshots of the folder
 * before and after are compared.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "import/DataRepoView.h"
#include "import/OverviewMaps.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/PointCloudProject.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"
#include "support/Files.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using namespace Korveth::Nexmora::ImportExport;
using Impl = QvDataRepository::QvDataRepositoryImpl;
namespace fs = std::filesystem;

namespace {

// The number goes in the last byte and the family in the one before it, so ids of different kinds
// cannot collide: shots use family 0, groups 5 and maps 7. id(3, 5) and id(3, 7) differ although
// both are number 3. Both values must stay within 0 to 255, as the casts keep only the low byte.
QvUUID id(int n, int family = 0) {
  std::array<uint8_t, 16> bytes{};
  bytes[14] = uint8_t(family);
  bytes[15] = uint8_t(n);
  return QvUUID(bytes);
}

QvTransform shift(double x, double y, double z) { return QvTransform(QvRotationMatrix(), {x, y, z}); }

// Fractions are compared exactly, without a tolerance. The expected lists therefore write them as
// float divisions such as 1.0f / 3.0f; a decimal literal or a double could round differently.
struct Report {
  float fraction;
  std::wstring message;
  bool operator==(const Report&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Report. Without it a failed comparison would not show the wide message as readable text.
void PrintTo(const Report& r, std::ostream* os) { *os << r.fraction << " " << toUtf8(r.message); }

// The function handed out captures this object's address, so the recorder must outlive the run and
// must not be moved or copied in between.
struct Recorder {
  std::vector<Report> reports;
  OverviewMapProgress function() {
    return [this](float fraction, const QvString& message) { reports.push_back({fraction, message.str()}); };
  }
};

// Each file of the folder with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keyed by file name, so two snapshots compare equal whatever order the folder is listed in.
  // Added, missing and altered files all show up; a file rewritten with the same bytes does not.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = qvtest::readFile(entry.path());
  return files;
}

std::string mapFile(const fs::path& folder, const QvUUID& mapId, const char* extension) {
  return (folder / (mapId.getString() + extension)).string();
}

// Python's view of a PNG: its size and, for each channel, its smallest and
// largest value.
std::string pngSummary(const std::string& path) {
  // The path reaches Python as one single-quoted shell argument, so it must not contain a single
  // quote. The output ends with the newline of print, which a comparison of the whole text has to
  // include.
  const auto r = qvtest::runCommand(qvtest::python() +
                                    " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]);"
                                    " print(im.size, im.mode, im.getextrema())\" '" +
                                    path + "'");
  return r.output;
}

// The repository's cache folder is a scratch folder of the test.
void useCacheFolder(Impl& r, const fs::path& folder) {
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the folder
  // unset.
  ASSERT_TRUE(r.setCacheDirectory(QvString(fromUtf8(folder.string())), QvString()));
}

QvLaserShot* laser(int n) {
  return new QvLaserShot(id(n), QvString(L"pcp"), QvString(L"/scans/s.qvs"), QvString(L"scan"));
}

QvLaserGroup* groupWithMap(int n, const wchar_t* name, const QvUUID& mapId) {
  auto* group = new QvLaserGroup(id(n, 5), QvString(name));
  group->setGroupMap(QvMap(mapId, QvString(L"m"), {}, {}, QvBox({0, 0, 0}, {1, 1, 1}), QvTransform()));
  return group;
}

}  // namespace

// The total is 2 map records + 2 shots + 1 group = 5. Elements whose image exists count towards it
// but report nothing, so the reports stop at 2 of 5.
TEST(OverviewMapStep, WithEveryImagePresentOnlyTheShotsReport) {
  qvtest::ScratchDir dir;
  QvDataRepository repo;
  Impl& r = repo.impl();
  useCacheFolder(r, dir.path());
  QvImage small(4, 2, true);
  small.at(1, 3) = {1, 2, 3, 4};
  for (int n : {1, 2}) {
    r.maps.push_back(QvMap(id(n, 7), QvString(L"map"), {}, {}, QvBox({0, 0, 0}, {10, 5, 1}), QvTransform()));
    r.saveOverviewMapImage(id(n, 7), small, false);
  }
  r.addShot(laser(1), 0);
  r.addShot(laser(2), 0);
  QvLaserGroup* g = groupWithMap(1, L"G", id(3, 7));
  // The group refers to the two shots already in the repository; they are not counted a second
  // time.
  g->addShot(id(1), QvString());
  g->addShot(id(2), QvString());
  r.addGroup(g);
  r.saveOverviewMapImage(id(3, 7), small, false);
  const auto before = snapshot(dir.path());

  QvProjectData state;
  Recorder recorder;
  buildOverviewMaps(repo, state, recorder.function());
  const std::vector<Report> expected = {{0.0f, L"Analyzing repository..."},
                                        {1.0f / 5.0f, L"Cache element 1 of 5 complete."},
                                        {2.0f / 5.0f, L"Cache element 2 of 5 complete."}};
  EXPECT_EQ(recorder.reports, expected);
  EXPECT_EQ(snapshot(dir.path()), before);

  // Without a progress function nothing is reported and nothing changes.
  buildOverviewMaps(repo, state, OverviewMapProgress());
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(OverviewMapStep, MapRecordsWithoutImagesGetTheProjectOverviewOverTheirBounds) {
  for (bool dirty : {true, false}) {
    SCOPED_TRACE(dirty ? "dirty project" : "clean project");
    qvtest::ScratchDir dir;
    QvDataRepository repo;
    Impl& r = repo.impl();
    useCacheFolder(r, dir.path());
    // A side of 10 becomes 3000 pixels, 300 per unit, so the side of 5 gives 1500. The flat box
    // below has no height and still gets one row of pixels: 3000 by 1.
    r.maps.push_back(QvMap(id(1, 7), QvString(L"site"), {}, {}, QvBox({0, 0, 0}, {10, 5, 2}), QvTransform()));
    r.maps.push_back(QvMap(id(2, 7), QvString(L"empty"), {}, {}, QvBox(), QvTransform()));
    r.maps.push_back(QvMap(id(3, 7), QvString(L"flat"), {}, {}, QvBox({0, 0, 0}, {10, 0, 0}), QvTransform()));
    QvProjectData state;
    state.getPointCloudProject()->setIsProjectDirty(dirty);

    Recorder recorder;
    buildOverviewMaps(repo, state, recorder.function());
    // The record with the empty box is reported as complete like the others, although no image
    // comes of it.
    const std::vector<Report> expected = {{0.0f, L"Analyzing repository..."},
                                          {1.0f / 3.0f, L"Cache element 1 of 3 complete."},
                                          {2.0f / 3.0f, L"Cache element 2 of 3 complete."},
                                          {1.0f, L"Cache element 3 of 3 complete."}};
    EXPECT_EQ(recorder.reports, expected);
    // Only size and mode are compared: the 20 characters end just before the channel values.
    EXPECT_EQ(pngSummary(mapFile(dir.path(), id(1, 7), ".png")).substr(0, 20), "(3000, 1500) RGBA ((");
    EXPECT_EQ(pngSummary(mapFile(dir.path(), id(3, 7), ".png")).substr(0, 17), "(3000, 1) RGBA ((");
    // The empty box gives no image, so nothing is stored for it.
    for (const char* extension : {".png", ".md", ".dt"})
      EXPECT_FALSE(fs::exists(mapFile(dir.path(), id(2, 7), extension))) << extension;
    // The marker says the map was made for a project with unsaved changes.
    EXPECT_EQ(fs::exists(mapFile(dir.path(), id(1, 7), ".dt")), dirty);
    EXPECT_TRUE(r.hasOverviewMapImage(id(1, 7)));

    // The markers go; everything else stays, a name that only differs in case too.
    qvtest::writeFile(dir / "notes.DT", "keep");
    // A folder with the marker's extension must survive, so the removal counts 2 in the dirty
    // pass, for maps 1 and 3, and 0 in the clean one.
    fs::create_directory(dir / "folder.dt");
    EXPECT_EQ(removeOverviewDataFiles(fromUtf8(dir.path().string())), dirty ? 2u : 0u);
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_TRUE(entry.path().extension() != ".dt" || entry.is_directory()) << entry.path();
    EXPECT_TRUE(fs::exists(dir / "notes.DT"));
    EXPECT_TRUE(fs::exists(mapFile(dir.path(), id(1, 7), ".png")));
  }
}

TEST(OverviewMapStep, AMapIdWithoutARecordRendersAndStoresNothing) {
  qvtest::ScratchDir dir;
  QvDataRepository repo;
  Impl& r = repo.impl();
  useCacheFolder(r, dir.path());
  auto view = buildRepositoryView(repo);
  // The id is added to the view alone, after it was built from the empty repository, so the step
  // meets a map id it can find no record for. The project is dirty, so a marker would show up too
  // if anything were stored.
  view->mapIds.push_back(id(9, 7));
  QvProjectData state;
  state.getPointCloudProject()->setIsProjectDirty(true);
  Recorder recorder;
  buildOverviewMaps(repo, state, *view, recorder.function());
  const std::vector<Report> expected = {{0.0f, L"Analyzing repository..."}, {1.0f, L"Cache element 1 of 1 complete."}};
  EXPECT_EQ(recorder.reports, expected);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(r.maps.empty());
}

TEST(OverviewMapStep, GroupsGetAStandardMapAtTheirFirstShotOrTheOrigin) {
  qvtest::ScratchDir dir;
  QvDataRepository repo;
  Impl& r = repo.impl();
  useCacheFolder(r, dir.path());
  r.addShot(laser(1), 0);
  r.addGroup(new QvLaserGroup(id(1, 5), QvString(L"East")));  // no shots, no map
  r.addGroup(new QvLaserGroup(id(2, 5), QvString(L"West")));  // no shots, no map
  auto* south = new QvLaserGroup(id(3, 5), QvString(L"South"));
  QvLaserRegistrationResults placed;
  // The placement belongs to the shot's registration within the group. It moves South's standard
  // box of 25 to each side to 100 ± 25, 200 ± 25 and 5 ± 25.
  placed.setTransform(shift(100, 200, 5));
  south->addShot(id(1), QvString())->getRegistrationInfo().setResults(placed, REG_LEVEL_FINE_ALIGNED);
  r.addGroup(south);

  QvProjectData state;
  Recorder recorder;
  buildOverviewMaps(repo, state, recorder.function());
  ASSERT_EQ(recorder.reports.size(), 5u);  // the start, one shot and three groups
  EXPECT_EQ(recorder.reports.back(), (Report{1.0f, L"Cache element 4 of 4 complete."}));

  struct Expected {
    int group;
    const wchar_t* name;
    QvBox bounds;
    const char* translation;
  };
  const Expected table[] = {
      {1, L"Map East", QvBox({-25, -25, -25}, {25, 25, 25}), "0 0 0"},
      {2, L"Map West", QvBox({-25, -25, -25}, {25, 25, 25}), "0 0 0"},
      {3, L"Map South", QvBox({75, 175, -20}, {125, 225, 30}), "100 200 5"},
  };
  std::vector<QvUUID> mapIds;
  for (const Expected& e : table) {
    SCOPED_TRACE(e.group);
    const QvMap& map = r.getGroup(id(e.group, 5))->getGroupMap();
    EXPECT_FALSE(map.getId().isNil());
    mapIds.push_back(map.getId());
    EXPECT_EQ(map.getName(), QvString(e.name));
    EXPECT_EQ(map.getBounds(), e.bounds);
    // A box 50 wide at a resolution of 0.04 gives 50 / 0.04 = 1250 pixels. With nothing to draw,
    // each channel, alpha included, is 0 throughout.
    EXPECT_EQ(pngSummary(mapFile(dir.path(), map.getId(), ".png")),
              "(1250, 1250) RGBA ((0, 0), (0, 0), (0, 0), (0, 0))\n");
    // The placement file, read by Python: resolution, the translation of the
    // transform (row by row: entries 4, 8 and 12) and the bounds.
    const auto md =
        qvtest::runCommand(qvtest::python() +
                           " -c \"import sys; l=open(sys.argv[1]).read().split(chr(10)); r=float(l[1].split()[1]);"
                           " t=[float(v) for v in l[2].split()[1:]]; b=[float(v) for v in l[3].split()[1:]];"
                           " print(l[0], r, '%g %g %g' % (t[3], t[7], t[11]), b)\" '" +
                           mapFile(dir.path(), map.getId(), ".md") + "'");
    // The file keeps the bounds around the map's own origin and the position in the transform,
    // while the record's bounds are already moved: South has -25 to 25 here with 100 200 5, but 75
    // to 125 in x above.
    EXPECT_EQ(md.output,
              std::string("QvOverviewMap 1 0.04 ") + e.translation + " [-25.0, -25.0, -25.0, 25.0, 25.0, 25.0]\n");
  }
  // Each group has files of its own.
  EXPECT_NE(mapIds[0], mapIds[1]);
  EXPECT_NE(mapIds[1], mapIds[2]);

  // A second run finds every group's image and leaves it alone.
  const auto before = snapshot(dir.path());
  // Runs before the markers are removed, so the comparison covers them as well as the images.
  Recorder again;
  buildOverviewMaps(repo, state, again.function());
  EXPECT_EQ(again.reports.size(), 2u);  // the start and the shot
  EXPECT_EQ(snapshot(dir.path()), before);

  // No marker is left once the step's markers are removed.
  EXPECT_EQ(removeOverviewDataFiles(fromUtf8(dir.path().string())), 3u);
  for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_NE(entry.path().extension(), ".dt");
}

TEST(OverviewMapStep, AGroupTheRepositoryDoesNotHoldIsLeftAlone) {
  qvtest::ScratchDir dir;
  QvDataRepository repo;
  useCacheFolder(repo.impl(), dir.path());
  RepoGroup::GroupImpl missing;
  // The id matches no group of the repository. The call must neither write files nor add the
  // group.
  missing.id = id(7, 5);
  buildGroupOverviewMap(repo, missing);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(repo.impl().groups.empty());
}
