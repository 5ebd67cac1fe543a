// The scan handle of a project scan: its transforms in the project's frames
// under a geo reference and a UCS, setting the full transform (engine scan,
// repository re-filing, attached measurements), the structured scan found
// through the repository's shot, and a handle kept after its project went.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "annotations/AnnotationObjects.h"
#include "platform/common/QvUtf8.h"
#include "platform/data/QvLaserGroup.h"
#include "platform/data/QvShot.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"
#include "project/QvProjectImpl.h"
#include "project/QvScanImpl.h"
#include "project/SurveyTargets.h"
#include "ProjectHandleTestSupport.h"
#include "QvPointIteratorSettings.h"
#include "QvProject.h"
#include "QvProjectConnector.h"
#include "QvScan.h"
#include "QvStructuredScan.h"
#include "ScanHandleTestSupport.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using Data::QvDataRepository;
using Data::QvProject;
using Data::QvProjectData;
using Data::QvScan;
using Foundation::QvCode;
using Foundation::QvRotationMatrix;
using Foundation::QvSharedPtr;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;
using Foundation::QvVector3T;
using namespace scanhandletest;

// A measurement at one point that records what moved and refreshed it.
class PointMark final : public Data::tyMeasurement {
 public:
  PointMark(Data::QvProjectStateBase* state, QvVector3T<double> at) : tyMeasurement(state), at_(at) {}
  int32_t getAnnotationKind() const override { return Data::kAnnotationKindLabel; }
  Data::AnnotationData& getInfo() override { return info_; }
  const Data::AnnotationData& getInfo() const override { return info_; }
  void loadCommonFields(const Data::MeasurementRecord&) override {}
  void transformBy(const QvTransform& t) override {
    at_ = t * at_;
    ++moves;
  }
  void writeToElement(CqvpMeasurements*) const override {}
  void updateGlobalBoundingBox() override { ++refreshes; }

  QvVector3T<double> at_;
  Data::AnnotationData info_;
  int moves = 0;
  int refreshes = 0;
};

// A project of one scan (optionally structured, with its raster cache) in a
// state with a geo reference and a UCS, and a repository holding its laser
// shot inside an old group, with a project-to-survey transform.
struct ProjectFixture {
  qvtest::ScratchDir dir;
  QvSharedPtr<QvProjectData> state{new QvProjectData()};
  QvSharedPtr<QvDataRepository> repository{new QvDataRepository()};
  Engine::VoxelTreeRunTime* node = nullptr;
  std::shared_ptr<Data::QvShot> shot;
  QvUUID oldGroup;
  QvTransform projectToSurvey = placement({0.0, 0.0, -0.35}, {40.0, -12.0, 3.5});

  explicit ProjectFixture(bool structured = false) {
    const fs::path scan = dir / "station.qvs";
    writeScan(scan, {.structured = structured, .points = 500});
    if (structured) writeRasterCache(scan);
    state->setGeoReference({512000.0, 5400000.0, 250.0});
    state->setToGlobalFromWorld(placement({0.0, 0.0, 0.6}, {15.0, -7.0, 2.0}));
    QvCode code = Foundation::QV_FAILURE;
    node = state->addScanFile(Foundation::fromUtf8(scan.string()), code, true);
    EXPECT_EQ(code, Foundation::QV_SUCCESS);
    if (node == nullptr) return;

    auto& records = repository->impl();
    auto* laser = new Data::QvLaserShot(QvString(node->getId()), QvString(Foundation::fromUtf8(scan.string())),
                                        QvString(L"station"));
    records.addShot(laser, 0);
    shot = records.getShot(laser->getShotId());
    auto* group = new Data::QvLaserGroup(QvUUID(), QvString(L"Old"));
    group->addShot(laser->getShotId(), QvString());
    oldGroup = records.addGroup(group);
    records.surveyTargets = std::make_unique<Data::SurveyTargets>();
    records.surveyTargets->projectToSurvey = projectToSurvey;
  }

  QvSharedPtr<QvProject> project() { return Data::QvProjectConnector::createQvProjectInstance(state, repository); }
};

}  // namespace

TEST(QvScanProject, FullTransformRoundTripsUnderGeoReferenceAndUcs) {
  ProjectFixture f;
  ASSERT_NE(f.node, nullptr);
  QvSharedPtr<QvProject> project = f.project();
  ASSERT_TRUE(project);
  QvScan scan(project.get(), 0, Data::QV_FILE_ACCESS_READ_WRITE);
  ASSERT_EQ(scan.getImpl()->node, f.node);

  // Read: the node's transform into the geo-global frame.
  QvTransform full;
  ASSERT_TRUE(scan.getFullTransform(full));
  expectNear(full, QvTransform(QvRotationMatrix(), f.state->getGeoReference()) * f.node->getTransform(), 1e-6);

  const QvTransform targets[] = {
      placement({0.2, -0.4, 2.5}, {512100.5, 5400321.25, 260.0}),
      placement({0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}),
      placement({-1.1, 0.9, -3.0}, {-12.0, 7.5, -1.0}),
  };
  for (const QvTransform& target : targets) {
    ASSERT_TRUE(scan.setFullTransform(target));
    QvTransform back;
    ASSERT_TRUE(scan.getFullTransform(back));
    expectNear(back, target, 1e-7);
    // The engine scan holds the placement in world coordinates.
    expectNear(f.node->getScanToWorldTransform(), Engine::QvCoordConverter::geoGlobalToWorld(f.state.get(), target),
               1e-7);
  }
}

TEST(QvScanProject, SettingTheFullTransformRefilesTheShotAndMovesItsMeasurements) {
  ProjectFixture f;
  ASSERT_NE(f.node, nullptr);
  QvSharedPtr<QvProject> project = f.project();
  ASSERT_TRUE(project);

  const QvTransform attachedUnder = placement({0.0, 0.0, 0.3}, {1.0, 2.0, 3.0});
  auto* mine = new PointMark(f.state.get(), {4.0, 5.0, 6.0});
  mine->info_.localScanId = f.shot->getShotId();
  mine->info_.localScanTransform = attachedUnder;
  auto* other = new PointMark(f.state.get(), {7.0, 8.0, 9.0});
  other->info_.localScanId = QvUUID();
  other->info_.localScanTransform = attachedUnder;
  f.state->getMeasurements().emplace_back(mine);
  f.state->getMeasurements().emplace_back(other);

  // Read-only handles change nothing.
  QvScan readOnly(project.get(), 0, Data::QV_FILE_ACCESS_READ_ONLY);
  const QvTransform target = placement({0.1, 0.2, -0.8}, {512050.0, 5400010.0, 255.0});
  const QvTransform before = f.node->getScanToWorldTransform();
  EXPECT_FALSE(readOnly.setFullTransform(target));
  EXPECT_EQ(f.node->getScanToWorldTransform(), before);
  EXPECT_EQ(mine->refreshes, 0);

  QvScan scan(project.get(), 0, Data::QV_FILE_ACCESS_READ_WRITE);
  // Before: the shot sits in its old group, with the identity registration.
  QvTransform inGroup = target;
  ASSERT_TRUE(scan.getScanToGroupTransform(inGroup));
  EXPECT_TRUE(inGroup.isIdentity(1e-12));

  f.state->setIsProjectDirty(false);
  ASSERT_TRUE(scan.setFullTransform(target));
  EXPECT_TRUE(f.state->getIsProjectDirty());
  const QvTransform world = Engine::QvCoordConverter::geoGlobalToWorld(f.state.get(), target);
  const QvTransform registration = f.projectToSurvey.getInverse() * world;
  expectNear(f.node->getScanToWorldTransform(), world, 1e-7);

  // The shot alone in a new "Default Group" with the registration.
  auto& records = f.repository->impl();
  // The old group lost its only shot (and with it its place in the tree).
  const Data::QvLaserGroup* old = records.getGroup(f.oldGroup);
  EXPECT_TRUE(old == nullptr || !old->isValidShot(f.shot->getShotId()));
  int holders = 0;
  for (const auto& group : records.groups) {
    if (!group->isValidShot(f.shot->getShotId())) continue;
    ++holders;
    EXPECT_EQ(group->getName().str(), L"Default Group");
    EXPECT_EQ(group->getChildCount(), 1u);
    EXPECT_NE(group->getId(), f.oldGroup);
  }
  EXPECT_EQ(holders, 1);
  ASSERT_TRUE(scan.getScanToGroupTransform(inGroup));
  expectNear(inGroup, registration, 1e-7);

  // The attached measurement moved from its old attachment to the new one.
  EXPECT_EQ(mine->moves, 1);
  const QvVector3T<double> expected = registration * (attachedUnder.getInverse() * QvVector3T<double>{4.0, 5.0, 6.0});
  EXPECT_NEAR(mine->at_.x, expected.x, 1e-6);
  EXPECT_NEAR(mine->at_.y, expected.y, 1e-6);
  EXPECT_NEAR(mine->at_.z, expected.z, 1e-6);
  expectNear(mine->info_.localScanTransform, registration, 1e-9);
  EXPECT_EQ(other->moves, 0);
  EXPECT_EQ(other->info_.localScanTransform, attachedUnder);
  EXPECT_EQ(mine->refreshes, 1);
  EXPECT_EQ(other->refreshes, 1);
}

TEST(QvScanProject, StructuredScanComesFromTheRepositoryShot) {
  ProjectFixture f(true);
  ASSERT_NE(f.node, nullptr);
  QvSharedPtr<QvProject> project = f.project();
  ASSERT_TRUE(project);
  QvScan scan(project.get(), 0, Data::QV_FILE_ACCESS_READ_WRITE);
  EXPECT_TRUE(scan.isStructured());
  QvSharedPtr<Data::QvStructuredScan> handle = scan.getStructuredScan();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle.get(), scan.getStructuredScan().get());
  EXPECT_EQ(handle->getId(), f.shot->getShotId());
  // The shot's file is now its raster cache.
  EXPECT_EQ(f.shot->getFilePath().str(), Foundation::fromUtf8((f.dir / "station.qvc").string()));

  // Without the cache the scan is not structured, also through the project.
  ProjectFixture bare(false);
  QvSharedPtr<QvProject> other = bare.project();
  ASSERT_TRUE(other);
  QvScan plain(other.get(), 0, Data::QV_FILE_ACCESS_READ_WRITE);
  EXPECT_FALSE(plain.isStructured());
  EXPECT_FALSE(plain.getStructuredScan());
}

TEST(QvScanProject, HandleKeptAfterItsProjectIsReleasedAnswersAsWithoutScan) {
  QvSharedPtr<QvScan> kept;
  QvSharedPtr<Data::IQvPointIterator> iterator;
  {
    ProjectFixture f;
    ASSERT_NE(f.node, nullptr);
    QvSharedPtr<QvProject> project = f.project();
    ASSERT_TRUE(project);
    ASSERT_EQ(project->getImpl()->scans.size(), 1u);
    kept = project->getImpl()->scans[0];
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->getNumberOfPoints(), 500u);
    // The fixture and the project let go of the state, its engine scans and
    // the repository here.
  }
  EXPECT_EQ(kept->getImpl()->owner, nullptr);
  EXPECT_EQ(kept->getImpl()->node, nullptr);
  EXPECT_EQ(kept->getImpl()->engineProject, nullptr);
  EXPECT_EQ(kept->getNumberOfPoints(), 0u);
  EXPECT_TRUE(kept->getName().str().empty());
  EXPECT_TRUE(kept->getScanId().str().empty());
  EXPECT_TRUE(kept->getBoundingBox().isEmpty());
  EXPECT_FALSE(kept->isStructured());
  EXPECT_FALSE(kept->getStructuredScan());
  QvTransform out;
  EXPECT_FALSE(kept->getFullTransform(out));
  EXPECT_FALSE(kept->getScanToGroupTransform(out));
  EXPECT_FALSE(kept->setFullTransform(out));
  Data::QvPointIteratorSettings settings;
  EXPECT_EQ(kept->getNumberOfPointsEstimate(settings), 0u);
  iterator = kept->createPointIterator(settings);
  ASSERT_TRUE(iterator);
  EXPECT_TRUE(iterator->atEnd());
}

namespace statetest {
namespace {

class QvScanSavedProjectTest : public ProjectHandleFixture {};

// A scan placed through a project opened from its package is saved with the
// project: reopened, it stands where it was put, its shot in its own group.
TEST_F(QvScanSavedProjectTest, PlacementSurvivesSaveAndReopen) {
  const fs::path qvp = makeProject("Site.qvp", {path("north.qvs"), path("south.qvs")}, {true, false});
  const QvTransform target = scanhandletest::placement({0.05, -0.1, 1.2}, {250.0, -80.0, 12.5});
  QvTransform registration;
  QvTransform otherBefore;
  {
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = open(qvp, code);
    ASSERT_EQ(code, QV_SUCCESS);
    ASSERT_EQ(project->getImpl()->scans.size(), 2u);
    QvSharedPtr<QvScan> scan = project->getImpl()->scans[0];
    ASSERT_TRUE(project->getImpl()->scans[1]->getFullTransform(otherBefore));
    ASSERT_TRUE(scan->setFullTransform(target));
    ASSERT_TRUE(scan->getScanToGroupTransform(registration));
    EXPECT_EQ(project->save(), QV_SUCCESS);
  }
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(qvp, code, 0);
  ASSERT_EQ(code, QV_SUCCESS);
  ASSERT_EQ(project->getImpl()->scans.size(), 2u);
  QvSharedPtr<QvScan> scan = project->getImpl()->scans[0];
  QvTransform full;
  ASSERT_TRUE(scan->getFullTransform(full));
  scanhandletest::expectNear(full, target, 1e-6);
  QvTransform inGroup;
  ASSERT_TRUE(scan->getScanToGroupTransform(inGroup));
  scanhandletest::expectNear(inGroup, registration, 1e-6);
  // The other scan stayed where it was; a read-only project places nothing.
  QvTransform other;
  ASSERT_TRUE(project->getImpl()->scans[1]->getFullTransform(other));
  scanhandletest::expectNear(other, otherBefore, 1e-9);
  EXPECT_FALSE(scan->setFullTransform(QvTransform()));
}

}  // namespace
}  // namespace statetest
