/*
 * Checks the flat view that is built from a repository's shots, groups and maps. Helpers build
 * laser and unstructured shots with numbered ids and strings, put them into group trees with a
 * registration each, and the tests compare the lists of the view with the expected ids in order.
 * Transforms are checked against the repository's own scan-to-group answer and, where a survey
 * alignment is valid, against that answer carried on into the survey frame. The last test walks a
 * very deep chain of groups.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "import/DataRepoView.h"
#include "project/QvDataRepository.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using Korveth::Nexmora::ImportExport::buildRepositoryView;
using Korveth::Nexmora::ImportExport::RepoShotEntry;
using Vec3 = QvVector3T<double>;
using Impl = QvDataRepository::QvDataRepositoryImpl;

namespace {

// Spreads n over bytes 13 and 15 and puts the family in byte 14, so the same number can serve for
// a shot, a group and a map without a clash: id(1), id(1, 5) and id(1, 7) all differ. Numbers stay
// distinct up to 65535.
QvUUID id(int n, int family = 0) {
  std::array<uint8_t, 16> bytes{};
  bytes[13] = uint8_t(n >> 8);
  bytes[14] = uint8_t(family);
  bytes[15] = uint8_t(n);
  return QvUUID(bytes);
}

QvTransform shift(double x, double y, double z) { return QvTransform(QvRotationMatrix(), {x, y, z}); }
// A quarter turn about z with a translation. Unlike two shifts, it gives a different product when
// the factors are swapped, so a wrong order of multiplication is caught.
QvTransform turn(double x, double y, double z) {
  return QvTransform(QvRotationMatrix({0, -1, 0}, {1, 0, 0}, {0, 0, 1}), {x, y, z});
}

// The number goes into each string, so a value that ends up at the wrong shot can be seen. The raw
// pointer is meant to be handed to addShot at once.
QvLaserShot* laser(int n) {
  auto* shot = new QvLaserShot(id(n), QvString(L"pcp-" + std::to_wstring(n)), QvString(L"/scans/s.qvs"),
                               QvString(L"scan " + std::to_wstring(n)));
  shot->setShotNubraId(QvString(L"shot-" + std::to_wstring(n)));
  shot->setHeaderNubraId(QvString(L"header-" + std::to_wstring(n)));
  return shot;
}
// Has neither of the two ids set on laser shots, so the view must give empty strings for it.
QvUnstructuredShot* cloud(int n) {
  return new QvUnstructuredShot(id(n), QvString(L"pcp-" + std::to_wstring(n)), QvString(L"/scans/u.qvs"),
                                QvString(L"cloud " + std::to_wstring(n)));
}

// A shot node with its registration within the parent.
QvLaserGroup* addRegisteredShot(QvLaserGroup& parent, int n, int32_t level, const QvTransform& toParent,
                                const RegistrationMetrics& metrics = {}, double residual = 0.0, bool bundle = false) {
  // The node belongs to the parent, and the pointer is only lent to the caller. Transform, metrics
  // and residual travel in the results, whereas the level and the bundle flag are set on the
  // registration info itself.
  QvLaserGroup* node = parent.addShot(id(n), QvString());
  QvLaserRegistrationResults results;
  results.setTransform(toParent);
  results.setMetrics(metrics);
  results.setAdjustmentResidual(residual);
  node->getRegistrationInfo().setResults(results, level);
  node->getRegistrationInfo().setIsBundleAdjusted(bundle);
  return node;
}

std::vector<QvUUID> idsOf(const std::vector<RepoShotEntry>& entries) {
  std::vector<QvUUID> ids;
  for (const RepoShotEntry& e : entries) ids.push_back(e.id);
  return ids;
}

// Repository: laser shots 1, 2, 3, 4, 6, unstructured 5 and 7. Group G (id
// 1/5) holds shot 1, subgroup H (2/5, 1 along x in G) holding shots 2 and 3,
// then cloud 5. Group K (3/5) holds shot 4. Shots 6 and 7 are ungrouped.
void buildNestedRepository(QvDataRepository& repo) {
  Impl& r = repo.impl();
  // Here the second argument is 0 for laser shots and 1 for unstructured ones.
  for (int n : {1, 2, 3, 4, 6}) r.addShot(laser(n), 0);
  // Added before cloud 5. That does not affect the grouped order, which follows the children of
  // the groups.
  r.addShot(cloud(7), 1);
  r.addShot(cloud(5), 1);
  auto* g = new QvLaserGroup(id(1, 5), QvString(L"G"));
  // The four numbers, with the residual 0.125 below, all differ, so swapped fields are noticed.
  // They are exact in binary and can be compared with EXPECT_EQ.
  RegistrationMetrics fine{
      .overlap = 0.75, .quality = 0.25, .orthonormality = 0.5, .status = REG_STATUS_QUALITY_WARNING};
  addRegisteredShot(*g, 1, REG_LEVEL_FINE_ALIGNED, shift(0, 0, 5), fine, 0.125, true);
  auto* h = new QvLaserGroup(id(2, 5), QvString(L"H"));
  QvLaserRegistrationResults hResults;
  // H has a transform of its own, which must come in front of those of shots 2 and 3. G has none,
  // so its direct shots keep just their own.
  hResults.setTransform(shift(1, 0, 0));
  h->getRegistrationInfo().setResults(hResults, REG_LEVEL_FINE_ALIGNED);
  addRegisteredShot(*h, 2, REG_LEVEL_COARSE_ALIGNED, turn(0, 2, 0));
  addRegisteredShot(*h, 3, REG_LEVEL_FINE_ALIGNED, shift(0, 3, 0));
  // It must appear in none of the lists, not even as an empty entry.
  h->addShot(id(99), QvString());  // a node whose shot the repository does not hold
  // Attached between shot 1 and shot 5, so the order 1, 2, 3, 5 comes out only if H is entered at
  // its place among the children.
  g->addChild(h);
  addRegisteredShot(*g, 5, REG_LEVEL_FINE_ALIGNED, shift(4, 0, 0));
  r.addGroup(g);
  auto* k = new QvLaserGroup(id(3, 5), QvString(L"K"));
  addRegisteredShot(*k, 4, REG_LEVEL_USER_ALIGNED, shift(7, 7, 7));
  r.addGroup(k);
  // The maps go in with the higher id first, and the view is expected to keep that order and not
  // to sort.
  r.maps.push_back(QvMap(id(2, 7), QvString(L"second"), {}, {}, QvBox(), QvTransform()));
  r.maps.push_back(QvMap(id(1, 7), QvString(L"first"), {}, {}, QvBox(), QvTransform()));
}

}  // namespace

TEST(RepositoryView, WithoutGroupsEveryShotIsUngroupedLaserShotsFirst) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  r.addShot(cloud(1), 1);
  r.addShot(laser(2), 0);
  r.addShot(cloud(3), 1);
  r.addShot(laser(4), 0);
  const auto view = buildRepositoryView(repo);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->groups.empty());
  EXPECT_TRUE(view->groupedShots.empty());
  EXPECT_TRUE(view->otherShots.empty());
  EXPECT_TRUE(view->mapIds.empty());
  // Added as 1, 2, 3, 4 and expected as 2, 4, 1, 3: the laser shots move to the front and each
  // kind keeps its order of adding.
  EXPECT_EQ(idsOf(view->ungroupedShots), (std::vector<QvUUID>{id(2), id(4), id(1), id(3)}));
  for (const RepoShotEntry& e : view->ungroupedShots) {
    const bool isLaser = e.id == id(2) || e.id == id(4);
    EXPECT_EQ(e.structureFlag, isLaser ? 1 : 0);
    EXPECT_EQ(e.pcpIdentifier, r.getShot(e.id)->getPCPGuid());
    // Byte 15 holds the low part of the number given to id(), so laser shot 2 leads back to
    // "shot-2".
    EXPECT_EQ(e.serviceShotId, QvString(isLaser ? L"shot-" + std::to_wstring(e.id.getBytes()[15]) : L""));
    EXPECT_EQ(e.serviceHeaderId, QvString(isLaser ? L"header-" + std::to_wstring(e.id.getBytes()[15]) : L""));
    // Without a group there is no registration to read, so the remaining fields must hold neutral
    // values.
    EXPECT_EQ(e.registered, 0);
    EXPECT_TRUE(e.transform.isIdentity());
    EXPECT_EQ(e.quality, 0.0);
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(e.bundleAdjusted, 0);
  }
}

TEST(RepositoryView, NestedGroupsGiveTheirShotsInChildOrderWithTheirRegistration) {
  QvDataRepository repo;
  buildNestedRepository(repo);
  Impl& r = repo.impl();
  const auto view = buildRepositoryView(repo);

  ASSERT_EQ(view->groups.size(), 2u);
  EXPECT_EQ(view->groups[0]->id, id(1, 5));
  EXPECT_EQ(view->groups[0]->name, QvString(L"G"));
  // H gets no entry of its own in the view; its shots are listed under the top group G.
  EXPECT_EQ(idsOf(view->groups[0]->shots), (std::vector<QvUUID>{id(1), id(2), id(3), id(5)}));
  EXPECT_EQ(view->groups[1]->name, QvString(L"K"));
  EXPECT_EQ(idsOf(view->groups[1]->shots), (std::vector<QvUUID>{id(4)}));
  // The lists of the groups joined in group order, which puts shot 4 last although its number is
  // lower than 5.
  EXPECT_EQ(idsOf(view->groupedShots), (std::vector<QvUUID>{id(1), id(2), id(3), id(5), id(4)}));
  EXPECT_EQ(idsOf(view->ungroupedShots), (std::vector<QvUUID>{id(6), id(7)}));
  EXPECT_EQ(view->mapIds, (std::vector<QvUUID>{id(2, 7), id(1, 7)}));

  struct Expected {
    uint8_t registered;
    uint8_t structureFlag;
    QvTransform transform;
  };
  // Rows follow groupedShots, that is shots 1, 2, 3, 5, 4. The parent's transform stands on the
  // left: shot 3 gets (1, 0, 0) + (0, 3, 0) = (1, 3, 0). Of the levels used, only 5 counts as
  // registered; 4 and 2 do not.
  const Expected expected[] = {
      {1, 1, shift(0, 0, 5)},                   // level 5
      {0, 1, shift(1, 0, 0) * turn(0, 2, 0)},   // level 4, through H
      {1, 1, shift(1, 0, 0) * shift(0, 3, 0)},  // level 5, through H
      {1, 0, shift(4, 0, 0)},                   // an unstructured shot
      {0, 1, shift(7, 7, 7)},                   // level 2
  };
  for (size_t i = 0; i < view->groupedShots.size(); ++i) {
    SCOPED_TRACE(i);
    const RepoShotEntry& e = view->groupedShots[i];
    EXPECT_EQ(e.registered, expected[i].registered);
    EXPECT_EQ(e.structureFlag, expected[i].structureFlag);
    EXPECT_EQ(e.transform, expected[i].transform);
    // Checked twice, against the product written out by hand and against the repository, so the
    // two cannot drift apart together unnoticed.
    EXPECT_EQ(e.transform, r.getScanToGroupTransform(e.id));
    EXPECT_EQ(e.pcpIdentifier, r.getShot(e.id)->getPCPGuid());
  }
  const RepoShotEntry& first = view->groupedShots[0];
  EXPECT_EQ(first.serviceShotId, QvString(L"shot-1"));
  EXPECT_EQ(first.serviceHeaderId, QvString(L"header-1"));
  EXPECT_EQ(first.quality, 0.25);
  EXPECT_EQ(first.overlap, 0.75);
  EXPECT_EQ(first.orthonormality, 0.5);
  EXPECT_EQ(first.status, 1u);
  EXPECT_EQ(first.adjustmentResidual, 0.125);
  EXPECT_EQ(first.bundleAdjusted, 1);
  // Shot 2 was registered with default metrics, so their initial status must come through and not
  // be turned into 0.
  EXPECT_EQ(view->groupedShots[1].status, uint32_t(REG_STATUS_COULD_NOT_COMPUTE));
  EXPECT_EQ(view->groupedShots[1].bundleAdjusted, 0);
  EXPECT_TRUE(view->groupedShots[3].serviceShotId.isEmpty());
}

// The two nodes of shot 1 carry different transforms, (0, 1, 0) in H and (0, 0, 1) in G. The
// repository has one answer per shot id, and both entries must show it and not the transform of
// their own node.
TEST(RepositoryView, AShotHeldTwiceTakesTheRepositoryTransformBothTimes) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  r.addShot(laser(1), 0);
  auto* g = new QvLaserGroup(id(1, 5), QvString(L"G"));
  auto* h = new QvLaserGroup(id(2, 5), QvString(L"H"));
  addRegisteredShot(*h, 1, REG_LEVEL_FINE_ALIGNED, shift(0, 1, 0));
  g->addChild(h);
  addRegisteredShot(*g, 1, REG_LEVEL_FINE_ALIGNED, shift(0, 0, 1));
  r.addGroup(g);
  const auto view = buildRepositoryView(repo);
  ASSERT_EQ(view->groupedShots.size(), 2u);
  for (const RepoShotEntry& e : view->groupedShots) EXPECT_EQ(e.transform, r.getScanToGroupTransform(id(1)));
}

TEST(RepositoryView, AValidSurveyAlignmentCarriesGroupedShotsIntoTheSurveyFrame) {
  for (bool valid : {true, false}) {
    SCOPED_TRACE(valid ? "valid" : "not valid");
    QvDataRepository repo;
    buildNestedRepository(repo);
    Impl& r = repo.impl();
    // Surveyed positions are the measured ones shifted by (1, 2, 3); two
    // targets are too few to align.
    const Vec3 measured[3] = {{0, 0, 0}, {4, 0, 0}, {0, 5, 1}};
    for (int i = 0; i < (valid ? 3 : 2); ++i) {
      const QvString name(std::wstring(1, wchar_t(L'A' + i)));
      r.surveyTargets->fileSurveyedTarget(name, measured[i] + Vec3{1, 2, 3}, true, 4);
      // Shot 1 observes the targets with an identity transform, so the measured positions enter as
      // they are.
      r.surveyTargets->addObservation(name, id(1), QvTransform(), measured[i], 4);
    }
    const auto view = buildRepositoryView(repo);
    EXPECT_EQ(r.surveyTargets->valid, valid);
    // Read after the view is built, so that the transform compared is the one the view had at
    // hand.
    const QvTransform projectToSurvey = r.surveyTargets->projectToSurvey;
    // The alignment is fitted from the targets, so it is compared with a tolerance. The products
    // below use the fitted transform itself and can be compared exactly.
    if (valid) EXPECT_TRUE(projectToSurvey.isEqualTo(shift(1, 2, 3), 1e-9));
    ASSERT_EQ(view->groupedShots.size(), 5u);
    for (const RepoShotEntry& e : view->groupedShots) {
      const QvTransform toGroup = r.getScanToGroupTransform(e.id);
      // The survey transform stands on the left because the scan is first brought into the group
      // and then into the survey frame. For shot 1, (0, 0, 5) becomes about (1, 2, 8).
      EXPECT_EQ(e.transform, valid ? projectToSurvey * toGroup : toGroup);
    }
    // The groups' own lists and the ungrouped shots stay in the project frame.
    for (const RepoShotEntry& e : view->groups[0]->shots) EXPECT_EQ(e.transform, r.getScanToGroupTransform(e.id));
    for (const RepoShotEntry& e : view->ungroupedShots) EXPECT_TRUE(e.transform.isIdentity());
  }
}

// A walk that called itself once per level would need 100000 nested calls and could exhaust the
// stack. The repository with this chain is also destroyed at the end of the test, so the same
// depth applies to its release.
TEST(RepositoryView, AHundredThousandNestedGroupsAreWalked) {
  constexpr int kDepth = 100000;
  QvDataRepository repo;
  Impl& r = repo.impl();
  r.addShot(laser(1), 0);
  r.addShot(laser(2), 0);
  auto* top = new QvLaserGroup(id(1, 5), QvString(L"deep"));
  QvLaserGroup* current = top;
  for (int level = 0; level < kDepth; ++level) {
    auto* inner = new QvLaserGroup(QvUUID(), QvString(L"level"));
    current->addChild(inner);
    current = inner;
  }
  // Shot 1 sits in the innermost group and shot 2 directly in the top one, added after the chain.
  // The order 1, 2 therefore requires the whole chain to be walked before the next child of the
  // top group.
  addRegisteredShot(*current, 1, REG_LEVEL_FINE_ALIGNED, shift(1, 2, 3));
  addRegisteredShot(*top, 2, REG_LEVEL_COARSE_ALIGNED, shift(4, 5, 6));
  r.addGroup(top);

  const auto view = buildRepositoryView(repo);
  ASSERT_EQ(view->groups.size(), 1u);
  EXPECT_EQ(idsOf(view->groupedShots), (std::vector<QvUUID>{id(1), id(2)}));
  // The groups between have no transform set and must leave the shot's own one unchanged through
  // all levels.
  EXPECT_EQ(view->groupedShots[0].transform, shift(1, 2, 3));
  EXPECT_EQ(view->groupedShots[0].registered, 1);
  EXPECT_EQ(view->groupedShots[1].transform, shift(4, 5, 6));
  EXPECT_TRUE(view->ungroupedShots.empty());
}
