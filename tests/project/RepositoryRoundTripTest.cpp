/*
 * Saves a filled repository into a package, reads it back into a second one and compares the two,
 * so that a field lost or altered by either the writer or the reader shows up. One builder fills
 * the original with records of many kinds, and the expectSame helpers compare shots, registrations
 * and group trees. The fixture's save and read each use a package object of their own, so data
 * passes between repositories only through the file. Other tests cover the auto-registration
 * phase, the order and identity of written elements, and the save history, for which the fixture
 * fixes the saving identity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvUtf8.h"
#include "project/QvDataRepository.h"
#include "RepositoryTestSupport.h"
#include "support/TestData.h"

using namespace repotest;
using Vec3d = QvVector3T<double>;
namespace fs = std::filesystem;
namespace Engine = Korveth::Nexmora::Engine;

namespace {

using Impl = QvDataRepository::QvDataRepositoryImpl;

// The three vectors have length 1 (0.1296 + 0.2304 + 0.64 for the first) and are perpendicular to
// each other, so this is a true rotation. None of them is symmetric to another, so swapped rows
// and columns would be noticed in a comparison.
QvTransform rotated(double x, double y, double z) {
  // An exactly representable rotation (a 3-4-5 family), so that 15 digits keep it.
  return QvTransform(QvRotationMatrix({0.36, 0.48, -0.8}, {-0.8, 0.6, 0.0}, {0.48, 0.64, 0.6}), {x, y, z});
}

// Derives the values from n, so that two shots mixed up on the way through the file compare as
// different.
void fillShot(QvShot& s, int n) {
  s.setRelativeFilePath(QvString(L"rel/" + std::to_wstring(n) + L".qvs"));
  s.setRawFilePath(QvString(L"/raw/" + std::to_wstring(n) + L".e57"));
  s.setRelativeRawFilePath(QvString(L"../raw/" + std::to_wstring(n) + L".e57"));
  // The two flags are opposites: shot 1 has intensity only and shot 2 has RGB only, so a swap of
  // the attributes cannot pass.
  s.setHasRGB(n % 2 == 0);
  s.setHasIntensity(n % 2 == 1);
  s.setOriginalTransform(rotated(n, 2.5, -3));
  s.setOrientedBBox(QvOrientedBoundingBox(rotated(1, 2, 3), {4.5, 5.25, 6}));
  // The numbers have few decimal digits, so they survive being written as text and can be compared
  // for exact equality.
  Korveth::Nexmora::ImportExport::ScanImportSettings settings;
  settings.unitScale = 0.001;
  settings.skipLines = n;
  settings.separator = L";";
  settings.importColumns = {1, 2, 3};
  settings.noiseLevel = 2;
  settings.rangeMax = 250.5;
  settings.rangeMin = 0.5;
  settings.intensityMax = 2047.0f;
  settings.upDirection = 1;
  settings.originalCS = L"EPSG:25832";
  s.setImportSettings(settings);
}

// Every field of a filled repository; `out` holds the package path.
void buildFullRepository(Impl& r, const fs::path& folder) {
  // Only the first laser shot gets the Nubra fields and a hash; the second leaves them at their
  // defaults, so both filled and unset values make the trip.
  auto* l1 = laser(1, L"/scans/one.qvs");
  fillShot(*l1, 1);
  l1->setShotNubraId(QvString(L"shot-id"));
  l1->setShotNubraVer(QvString(L"3"));
  l1->setThumbnailNubraId(QvString(L"thumb-id"));
  l1->setThumbnailNubraVer(QvString(L"4"));
  l1->setHeaderNubraId(QvString(L"header-id"));
  l1->setHeaderNubraVer(QvString(L"5"));
  l1->setHash(QvString(L"abcdef0123"));
  r.addShot(l1, 0);
  auto* l2 = laser(2, L"/scans/two.qvs");
  fillShot(*l2, 2);
  r.addShot(l2, 0);
  auto* u1 = unstructured(3, L"/scans/three.e57");
  fillShot(*u1, 3);
  // Zero is a real value here and must come back as zero; the other unstructured shot keeps the
  // default.
  u1->setScaleAdjustment(0);
  r.addShot(u1, 1);
  auto* u2 = unstructured(4, L"/scans/four.e57");
  fillShot(*u2, 4);
  u2->setOrientedBBox(QvOrientedBoundingBox());  // the default box still round-trips
  r.addShot(u2, 1);

  // The tree is Site with scan 1 and the nested group Floor 2, which holds scans 2 and 3. It is
  // complete before addGroup is called on the root.
  auto* g = new QvLaserGroup(id(1, 5), QvString(L"Site"));
  g->addShot(id(1), QvString(L"entry one"));
  auto* h = new QvLaserGroup(id(2, 5), QvString(L"Floor 2"));
  h->addShot(id(2), QvString());
  h->addShot(id(3), QvString());
  g->addChild(h);
  r.addGroup(g);
  QvLaserRegistrationResults results;
  results.setTransform(rotated(7, 8, 9));
  results.setAdjustmentResidual(0.125);
  // Fractions such as 0.5, 0.75 and 0.875 are exact in binary, which lets expectSameRegistration
  // compare the metrics without a tolerance.
  results.setMetrics({0.5, 0.75, 0.875, REG_STATUS_QUALITY_WARNING});
  g->getRegistrationInfo().setResults(results, REG_LEVEL_COARSE_ALIGNED);
  g->getRegistrationInfo().setIsBundleAdjusted(true);
  h->getRegistrationInfo().setResults(results, REG_LEVEL_USER_ALIGNED);
  QvLaserRegistrationResults entry;
  entry.setTransform(shift(1, 0, 0));
  entry.setMetrics({0, 0, 0, REG_STATUS_OK});
  // A shot entry in the tree carries registration of its own, apart from that of the group around
  // it.
  h->getChild(id(3))->getRegistrationInfo().setResults(entry, REG_LEVEL_FINE_ALIGNED);
  g->setGroupMap(QvMap(id(4, 7), QvString(L"group map"), QvString(L"gm"), QvString(L"1"), QvBox({0, 0, 0}, {1, 2, 3}),
                       shift(1, 2, 3)));
  // A second root group, so that the order of the roots and the group index are tested with more
  // than one tree.
  auto* solo = new QvLaserGroup(id(3, 5), QvString(L"Solo"));
  solo->addShot(id(4), QvString());
  r.addGroup(solo);

  // The phase must not be zero here, or the match pairs below would not come back;
  // PhaseZeroDropsAutoRegistration covers that case.
  r.autoRegInfo.setPhase(2);
  QvAutoRegMatchScan match;
  match.setStatus(1);
  match.setWeight(0.625);
  match.setMetrics({120, 7, 0.5, 0.25, 0.875});
  match.setTransform(rotated(0.5, 0.25, 0));
  match.setPairs({{1, 2}, {3, 4}});
  // The pair keys are ordered: 1, 0 and 0, 1 are two separate entries. The second holds a default
  // match, so an unfilled record is tested as well.
  r.autoRegInfo.addPairMatchingScan({1, 0}, match);
  r.autoRegInfo.addPairMatchingScan({0, 1}, QvAutoRegMatchScan());
  r.registrationQueue.push({QvUUID(), id(1), id(2), false});

  r.maps.emplace_back(id(1, 7), QvString(L"Ground"), QvString(L"nubra-map"), QvString(L"2"),
                      QvBox({-1, -2, -3}, {4, 5, 6}), rotated(1, 1, 1));
  r.virtualScans.emplace_back(id(1, 8), QvString(L"View A"), QvString(L"vs"), QvString(L"9"), Vec3d{1, 2, 3},
                              Vec3d{0, 0, 1}, Vec3d{4, 5, 6});
  // One record with each field filled and one with little more than the user name, added in
  // reverse order of the names.
  r.setPublishInfo(QvString(L"user-b"), {QvString(L"user-b"), QvString(L"pf"), QvString(L"parent"),
                                         QvString(L"/cloud/file"), QvString(L"/cloud"), QvString(L"2026-12-01"), true});
  r.setPublishInfo(QvString(L"user-a"), {QvString(L"user-a"), {}, {}, {}, {}, {}, false});
  // One attachment for each of the types 0, 1 and 2, each with its own paths.
  for (int type = 0; type < 3; ++type) {
    AttachmentRecord a;
    a.id = id(type, 6);
    a.type = type;
    a.sourcePath = QvString(L"/src/" + std::to_wstring(type));
    a.projectPath = QvString(L"/proj/" + std::to_wstring(type));
    a.projectRelativePath = QvString(L"att/" + std::to_wstring(type));
    a.nubraId = QvString(L"att-id");
    a.nubraVer = QvString(L"7");
    a.persisted = true;
    r.attachments.push_back(a);
  }
  AttachmentRecord transient;
  transient.id = id(9, 6);
  r.attachments.push_back(transient);  // not persisted: not saved

  r.metadata.customerKey = L"customer-42";
  SurveyTargets& t = *r.surveyTargets;
  // Three surveyed points on different axes do not lie on one line, so they can fix a rotation as
  // well as a shift. Each has a different marker type.
  t.fileSurveyedTarget(QvString(L"M1"), {10, 0, 0}, true, 4);
  t.fileSurveyedTarget(QvString(L"M2"), {0, 10, 0}, true, 3);
  t.fileSurveyedTarget(QvString(L"M3"), {0, 0, 10}, true, 2);
  // The scan's transform is taken from the group tree, so the groups and their registration must
  // already be set up at this point.
  t.addObservation(QvString(L"M1"), id(1), r.getScanToGroupTransform(id(1)), {1, 0, 0}, 4);
  Engine::SphereObservation sphere;
  sphere.position = {0, 1, 0};
  sphere.radius = 0.0725;
  sphere.radialResidual = 0.001;
  // A single entry off the diagonal: if the matrix were written by rows and read by columns, the
  // value would come back at 1, 0.
  sphere.pose(0, 1) = 0.5;
  t.fileObservation(QvString(L"M2"), id(2), r.getScanToGroupTransform(id(2)), sphere, 3);
  Engine::CheckerboardObservation board;
  board.position = {0, 0, 1};
  board.normal = {0, 0, 1};
  board.up = {0, 1, 0};
  board.pose(2, 0) = 0.25;
  // Covers the disabled state, which has to survive together with the rest of the observation.
  board.enabled = false;
  t.fileObservation(QvString(L"M3"), id(4), QvTransform(), board, 2);
  t.addObservation(QvString(L"Free"), id(1), QvTransform(), {3, 3, 3}, 4);  // no ground truth: not saved
  // Comes last, since it works from the targets and observations filed above.
  t.computeProjectToSurveyTransform();
  (void)folder;
}

// Takes both kinds of shot through the base class: the common fields first, then those of the
// concrete type. Transforms are compared within 1e-12, because their numbers pass through decimal
// text; the other fields must be equal.
void expectSameShot(const QvShot& a, const QvShot& b) {
  EXPECT_EQ(a.getShotId(), b.getShotId());
  EXPECT_EQ(a.getShotName(), b.getShotName());
  EXPECT_EQ(a.getPCPGuid(), b.getPCPGuid());
  EXPECT_EQ(a.getFilePath(), b.getFilePath());
  EXPECT_EQ(a.getRelativeFilePath(), b.getRelativeFilePath());
  EXPECT_EQ(a.getRawFilePath(), b.getRawFilePath());
  EXPECT_EQ(a.getRelativeRawFilePath(), b.getRelativeRawFilePath());
  EXPECT_EQ(a.getHasRGB(), b.getHasRGB());
  EXPECT_EQ(a.getHasIntensity(), b.getHasIntensity());
  EXPECT_TRUE(a.getOriginalTransform().isEqualTo(b.getOriginalTransform(), 1e-12));
  EXPECT_TRUE(a.getOrientedBBox().getTransform().isEqualTo(b.getOrientedBBox().getTransform(), 1e-12));
  EXPECT_EQ(a.getOrientedBBox().getSize(), b.getOrientedBBox().getSize());
  EXPECT_EQ(a.getImportSettings(), b.getImportSettings());
  EXPECT_EQ(a.getStructureType(), b.getStructureType());
  if (auto* la = dynamic_cast<const QvLaserShot*>(&a)) {
    auto* lb = dynamic_cast<const QvLaserShot*>(&b);
    // Ends this helper at once if the shot came back as another type, as the lines below
    // dereference the pointer.
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(la->getShotNubraId(), lb->getShotNubraId());
    EXPECT_EQ(la->getShotNubraVer(), lb->getShotNubraVer());
    EXPECT_EQ(la->getThumbnailNubraId(), lb->getThumbnailNubraId());
    EXPECT_EQ(la->getThumbnailNubraVer(), lb->getThumbnailNubraVer());
    EXPECT_EQ(la->getHeaderNubraId(), lb->getHeaderNubraId());
    EXPECT_EQ(la->getHeaderNubraVer(), lb->getHeaderNubraVer());
    EXPECT_EQ(la->getHash(), lb->getHash());
  } else {
    EXPECT_EQ(static_cast<const QvUnstructuredShot&>(a).getScaleAdjustment(),
              static_cast<const QvUnstructuredShot&>(b).getScaleAdjustment());
  }
}

void expectSameRegistration(const QvLaserRegistrationInfo& a, const QvLaserRegistrationInfo& b) {
  EXPECT_EQ(a.getRegistrationLevel(), b.getRegistrationLevel());
  EXPECT_EQ(a.getIsBundleAdjusted(), b.getIsBundleAdjusted());
  EXPECT_EQ(a.getResults().getMetrics(), b.getResults().getMetrics());
  EXPECT_EQ(a.getResults().getAdjustmentResidual(), b.getResults().getAdjustmentResidual());
  EXPECT_TRUE(a.getResults().getTransform().isEqualTo(b.getResults().getTransform(), 1e-12));
}

// Walks both trees together, depth first, through groups and shot entries alike, since both are
// QvLaserGroup nodes.
void expectSameTree(const QvLaserGroup& a, const QvLaserGroup& b) {
  EXPECT_EQ(a.getId(), b.getId());
  EXPECT_EQ(a.getName(), b.getName());
  EXPECT_EQ(a.getParentId(), b.getParentId());
  expectSameRegistration(a.getRegistrationInfo(), b.getRegistrationInfo());
  EXPECT_EQ(a.getGroupMap().getId(), b.getGroupMap().getId());
  EXPECT_EQ(a.getGroupMap().getBounds(), b.getGroupMap().getBounds());
  // Must stop on a difference: the loop looks up a's child identifiers in b and dereferences the
  // results. The comparison also covers the order of the children.
  ASSERT_EQ(a.getChildren(), b.getChildren());
  for (const QvUUID& child : a.getChildren()) expectSameTree(*a.getChild(child), *b.getChild(child));
}

class RepositoryRoundTrip : public ::testing::Test {
 protected:
  // Makes the recorded identity the same on every machine. The override is a pointer to a member
  // of the fixture, so TearDown has to reset it before the fixture is destroyed.
  void SetUp() override { setSaveIdentityOverride(&identity_); }
  void TearDown() override { setSaveIdentityOverride(nullptr); }

  // Writes the repository into a new package at `path`.
  void save(Impl& r, const fs::path& path) {
    ProjectPackage* p = makeProjectPackage(fromUtf8(path.string()));
    // Creates the document whose typedRoot the next call fills; the package is written to disk
    // only after that.
    ASSERT_EQ(createProjectDocument(*p), QV_SUCCESS);
    r.writeRepositoryToDocument(p->document->typedRoot);
    ASSERT_EQ(saveProjectPackage(*p), QV_SUCCESS);
    deleteProjectPackage(p);
  }
  // Reads a package into the repository (no snapshot).
  void read(Impl& r, const fs::path& path) {
    ProjectPackage* p = makeProjectPackage(fromUtf8(path.string()));
    // Unlike a read with a snapshot, this does no search for virtual scan folders, so those stay
    // empty.
    r.readRepositoryFromDocument(*p, nullptr);
    closeProjectPackage(*p);
    deleteProjectPackage(p);
  }

  TempDirScope tmp_;
  qvtest::ScratchDir work_;
  SaveIdentity identity_{L"TestHost", L"1.2.3.4", L"surveyor"};
};

}  // namespace

TEST_F(RepositoryRoundTrip, EveryRecordComesBack) {
  const fs::path package = work_ / "Site.qvp";
  const fs::path cache = work_ / "cache";
  QvDataRepository original;
  Impl& a = original.impl();
  buildFullRepository(a, work_.path());
  // The cache lies inside the package's folder, because a cache path elsewhere would be replaced
  // by the default on reading.
  ASSERT_TRUE(a.setCacheDirectory(QvString(fromUtf8(cache.string())), QvString(fromUtf8(package.string()))));
  // Set by hand to match the reopened repository, whose path comes from the package it was read
  // from.
  a.projectPath = QvString(fromUtf8(package.string()));
  save(a, package);

  // Independent checks of the saved package.
  auto check = qvtest::runCommand("unzip -p '" + package.string() + "' '*.xml' | xmllint --noout -");
  EXPECT_EQ(check.status, 0) << check.output;

  QvDataRepository reopened;
  Impl& b = reopened.impl();
  read(b, package);

  EXPECT_EQ(b.projectPath, a.projectPath);
  EXPECT_EQ(b.cacheFolder, a.cacheFolder);
  // This equality also shows that saving updates the history in the repository being saved, not
  // just in the file: nothing else gave the original its two entries.
  EXPECT_EQ(b.metadata, a.metadata);  // the two entries of the first save
  ASSERT_EQ(b.metadata.saveHistory.size(), 2u);
  ASSERT_EQ(b.laserShots.size(), 2u);
  ASSERT_EQ(b.unstructuredShots.size(), 2u);
  // Compares by position, so the order of the shots in each list must be kept too.
  for (size_t i = 0; i < 2; ++i) {
    expectSameShot(*a.laserShots[i], *b.laserShots[i]);
    expectSameShot(*a.unstructuredShots[i], *b.unstructuredShots[i]);
  }
  // The cache folder is handed on to the shots as they are read, rather than being left on the
  // repository alone.
  EXPECT_EQ(b.laserShots[0]->getCacheDir(), b.cacheFolder);
  EXPECT_EQ(b.laserShotIndex, a.laserShotIndex);
  EXPECT_EQ(b.unstructuredShotIndex, a.unstructuredShotIndex);
  ASSERT_EQ(b.groups.size(), a.groups.size());
  for (size_t i = 0; i < a.groups.size(); ++i) expectSameTree(*a.groups[i], *b.groups[i]);
  EXPECT_EQ(b.groupIndex, a.groupIndex);

  EXPECT_EQ(b.autoRegInfo.getPhase(), 2);
  ASSERT_EQ(b.autoRegInfo.getNumMatchPairs(), 2);
  const QvAutoRegMatchScan& m = b.autoRegInfo.getPairTable().at({1, 0});
  const QvAutoRegMatchScan& original10 = a.autoRegInfo.getPairTable().at({1, 0});
  EXPECT_EQ(m.getStatus(), original10.getStatus());
  EXPECT_EQ(m.getWeight(), original10.getWeight());
  EXPECT_EQ(m.getMetrics(), original10.getMetrics());
  EXPECT_EQ(m.getPairs(), original10.getPairs());
  EXPECT_TRUE(m.getTransform().isEqualTo(original10.getTransform(), 1e-12));
  EXPECT_TRUE(b.registrationQueue.empty());  // the queue is not saved

  ASSERT_EQ(b.maps.size(), 1u);
  EXPECT_EQ(b.maps[0].getId(), a.maps[0].getId());
  EXPECT_EQ(b.maps[0].getName(), a.maps[0].getName());
  EXPECT_EQ(b.maps[0].getNubraId(), a.maps[0].getNubraId());
  EXPECT_EQ(b.maps[0].getNubraVer(), a.maps[0].getNubraVer());
  EXPECT_EQ(b.maps[0].getBounds(), a.maps[0].getBounds());
  EXPECT_TRUE(b.maps[0].getTransform().isEqualTo(a.maps[0].getTransform(), 1e-12));
  EXPECT_EQ(b.virtualScans, a.virtualScans);  // the folder is derived at load, empty on both here
  EXPECT_EQ(b.publishInfos, a.publishInfos);
  ASSERT_EQ(b.attachments.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(b.attachments[i], a.attachments[i]);

  // Survey targets: the ground-truth monuments; the free target only comes
  // back through its observation, without ground truth.
  const SurveyTargets& ta = *a.surveyTargets;
  const SurveyTargets& tb = *b.surveyTargets;
  for (const wchar_t* name : {L"M1", L"M2", L"M3"}) {
    SCOPED_TRACE(toUtf8(name));
    const SurveyTarget& x = ta.targets.at(name);
    const SurveyTarget& y = tb.targets.at(name);
    EXPECT_TRUE(y.groundTruth);
    EXPECT_EQ(y.surveyedPosition, x.surveyedPosition);
    EXPECT_EQ(y.markerType, x.markerType);
    EXPECT_EQ(y.enabled, x.enabled);
    EXPECT_EQ(y.observationCount, x.observationCount);
  }
  // The observation names a target, and that is enough to create it again on reading.
  EXPECT_FALSE(tb.targets.at(L"Free").groundTruth);
  // Equal counts, together with the search by name below, rule out both lost and added
  // observations.
  ASSERT_EQ(tb.observations.size(), ta.observations.size());
  for (const auto& o : ta.observations) {
    bool matched = false;
    for (const auto& q : tb.observations) {
      // Matching by target name makes the order of the observations irrelevant. It is unambiguous
      // because each target in this data has exactly one observation.
      if (q->targetName.str() != o->targetName.str()) continue;
      matched = true;
      EXPECT_EQ(q->kind(), o->kind());
      EXPECT_EQ(q->scanId, o->scanId);
      EXPECT_EQ(q->position, o->position);
      EXPECT_EQ(q->enabled, o->enabled);
      if (auto* s = dynamic_cast<const Engine::SphereObservation*>(o.get())) {
        auto* t = dynamic_cast<const Engine::SphereObservation*>(q.get());
        // The cast gives null if the sphere came back as a plain observation, losing its extra
        // fields, and the test stops before using it.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->radius, s->radius);
        EXPECT_EQ(t->radialResidual, s->radialResidual);
        EXPECT_EQ(t->pose, s->pose);
      }
      if (auto* c = dynamic_cast<const Engine::CheckerboardObservation*>(o.get())) {
        auto* d = dynamic_cast<const Engine::CheckerboardObservation*>(q.get());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->normal, c->normal);
        EXPECT_EQ(d->up, c->up);
        EXPECT_EQ(d->pose, c->pose);
      }
    }
    EXPECT_TRUE(matched) << toUtf8(o->targetName.str());
  }
  EXPECT_EQ(tb.valid, ta.valid);
  // The tolerance is wider than the 1e-12 used for the other transforms, as this one is the
  // outcome of a fit over the targets.
  EXPECT_TRUE(tb.projectToSurvey.isEqualTo(ta.projectToSurvey, 1e-9));
}

// The phase stays at its default of zero while a pair is present. After the round trip the pair is
// gone, so the phase decides whether the pairs are kept.
TEST_F(RepositoryRoundTrip, PhaseZeroDropsAutoRegistration) {
  const fs::path package = work_ / "P.qvp";
  QvDataRepository original;
  Impl& a = original.impl();
  a.autoRegInfo.addPairMatchingScan({0, 1}, QvAutoRegMatchScan());
  save(a, package);
  QvDataRepository reopened;
  read(reopened.impl(), package);
  EXPECT_EQ(reopened.impl().autoRegInfo.getNumMatchPairs(), 0);
}

// Works on the document tree in memory, without a package, to look at the elements the writer
// produces.
TEST(RepositoryWriter, EveryListEntryIsWrittenItself) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  // Both shots share one identifier, and so do both groups below. A writer that looked records up
  // by identifier would put the same one out twice; the differing paths and names reveal which
  // record was written.
  r.addShot(laser(1, L"/first.qvs"), 0);
  r.addShot(laser(1, L"/second.qvs"), 0);
  r.addGroup(new QvLaserGroup(id(1, 5), QvString(L"first")));
  r.addGroup(new QvLaserGroup(id(1, 5), QvString(L"second")));
  CqvpDocument document;
  auto* root = new CqvpKorveth();
  ASSERT_TRUE(document.setRoot(root));
  r.writeRepositoryToDocument(root);
  ASSERT_NE(root->Project, nullptr);
  ASSERT_EQ(root->Project->ShotInfo.size(), 2u);
  EXPECT_EQ(root->Project->ShotInfo[0]->path, L"/first.qvs");
  EXPECT_EQ(root->Project->ShotInfo[1]->path, L"/second.qvs");
  ASSERT_EQ(root->Project->GroupInfo.size(), 2u);
  EXPECT_EQ(root->Project->GroupInfo[0]->name, L"first");
  EXPECT_EQ(root->Project->GroupInfo[1]->name, L"second");
  // Order of the sections under "Project".
  std::vector<std::wstring> names;
  for (const CxmlElement* child : root->Project->getChildren()) names.push_back(child->getName());
  // Entries of one kind stay together in list order, and GridTransform is written even though no
  // survey targets were added.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"ShotInfo", L"ShotInfo", L"GroupInfo", L"GroupInfo", L"GridTransform"}));
  // The metadata element comes first under the root, ahead of Project.
  EXPECT_EQ(root->getChild(0)->getName(), L"ProjectMetaData");
  r.writeRepositoryToDocument(nullptr);  // nothing, no crash
}

TEST_F(RepositoryRoundTrip, SaveHistoryThroughThePackage) {
  const fs::path package = work_ / "H.qvp";
  // Reads the counts through a fresh repository each time, so they reflect the file and not the
  // state of the one that saved it.
  auto lastCounts = [&](const fs::path& path) {
    QvDataRepository reopened;
    read(reopened.impl(), path);
    std::vector<uint32_t> counts;
    for (const SaveHistoryEntry& e : reopened.impl().metadata.saveHistory) counts.push_back(e.count);
    return counts;
  };
  QvDataRepository repo;
  save(repo.impl(), package);
  // The very first save already leaves two entries, both with count 0.
  EXPECT_EQ(lastCounts(package), (std::vector<uint32_t>{0, 0}));
  save(repo.impl(), package);
  save(repo.impl(), package);
  // The count is not the number of saves: after three saves from the same repository the last
  // entry stands at 1, and the first entry is untouched.
  EXPECT_EQ(lastCounts(package), (std::vector<uint32_t>{0, 1}));
  QvDataRepository reopened;
  read(reopened.impl(), package);
  save(reopened.impl(), package);
  // A save after reopening under the same identity continues the last entry, from 1 to 2, instead
  // of adding one.
  EXPECT_EQ(lastCounts(package), (std::vector<uint32_t>{0, 2}));
  SaveIdentity other{L"TestHost", L"9.9.9.9", L"surveyor"};
  // Only the version differs from the fixture's identity. The override points at a local object,
  // which therefore has to live until the last save of this test.
  setSaveIdentityOverride(&other);
  QvDataRepository third;
  read(third.impl(), package);
  save(third.impl(), package);
  // The changed identity starts a new entry at 0 and leaves the earlier counts 0 and 2 as they
  // were.
  EXPECT_EQ(lastCounts(package), (std::vector<uint32_t>{0, 2, 0}));
}
