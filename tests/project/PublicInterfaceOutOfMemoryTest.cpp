// Every call of the public interface with the allocations of the calling
// thread failing from the k-th on, for k = 1, 2, ... until a run needs no
// refused allocation: no exception leaves the call, a call that answers a
// code answers 105 when an allocation it needed was refused (or a failure
// code of its own, where a reader inside reports the failure itself), every
// other call its failure answer, and the last run succeeds as without the
// failures. Handles made under the failures are released under them too.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "annotations/QvProjectInfoMgr.h"
#include "ProjectEditsTestSupport.h"
#include "QvConvexFilter.h"
#include "QvPlaneSlabFilter.h"
#include "QvPointIteratorSettings.h"
#include "QvPolygonPrismFilter.h"
#include "QvProjectConnector.h"
#include "QvProjectLoadUtility.h"
#include "QvSphereFilter.h"
#include "QvStructuredScan.h"
#include "support/FailingAllocations.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_LSAN 1
#endif
#endif
#ifdef QV_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace handletest {
namespace {

using qvtest::FailingAllocations;
using Korveth::Nexmora::Foundation::QV_OUT_OF_MEMORY;

// What a call answered, reduced to a code: its own code, or 100 for its
// success answer and 101 for its failure answer.
using Call = std::function<QvCode()>;

QvCode answered(bool ok) { return ok ? QV_SUCCESS : QV_FAILURE; }

struct Case {
  std::string name;
  Call call;
  // Codes the call may answer when an allocation it needed was refused.
  std::set<int32_t> whenRefused;
  // What it answers with every allocation granted.
  QvCode success = QV_SUCCESS;
  // Runs before each run, with every allocation granted.
  std::function<void()> prepare = {};
  // The coordinate-system library, and the XML library when it reads a
  // document back (a new clip is made of its geometry as read back), keep
  // what they allocated when an allocation of their own fails: those blocks
  // are not this library's leaks.
  bool thirdPartyLeaks = false;
};

// Leak checking off while a call into a library that leaks under failures runs.
struct LeakCheckPause {
  explicit LeakCheckPause(bool pause) : paused(pause) {
#ifdef QV_TEST_LSAN
    if (paused) __lsan_disable();
#endif
  }
  ~LeakCheckPause() {
#ifdef QV_TEST_LSAN
    if (paused) __lsan_enable();
#endif
  }
  LeakCheckPause(const LeakCheckPause&) = delete;
  LeakCheckPause& operator=(const LeakCheckPause&) = delete;
  bool paused;
};

// The codes of calls that answer a code, and of calls that answer none.
const std::set<int32_t> kOutOfMemory{QV_OUT_OF_MEMORY};
const std::set<int32_t> kEither{QV_SUCCESS, QV_FAILURE};

// Runs the case for k = 1 .. 64, then for k growing by a quarter, until a run
// has no allocation refused. Answers the number of runs.
int drive(const Case& c) {
  int runs = 0;
  for (long k = 1;; k = k < 64 ? k + 1 : k + k / 4) {
    if (c.prepare) c.prepare();
    bool threw = false;
    QvCode code = QV_SUCCESS;
    long refused = 0;
    {
      const LeakCheckPause pause(c.thirdPartyLeaks);
      FailingAllocations::arm(k);
      try {
        code = c.call();
      } catch (...) {
        threw = true;
      }
      refused = FailingAllocations::disarm();
    }
    ++runs;
    EXPECT_FALSE(threw) << c.name << ": an exception left the call with allocation " << k << " failing";
    if (refused == 0) {
      EXPECT_EQ(code, c.success) << c.name << " with every allocation granted";
      return runs;
    }
    EXPECT_TRUE(c.whenRefused.count(code) == 1)
        << c.name << " answered " << code << " with allocation " << k << " and later failing";
    if (threw || runs > 400) return runs;
  }
}

class PublicInterfaceOutOfMemoryTest : public ProjectEditsFixture {
 protected:
  void SetUp() override {
    ProjectEditsFixture::SetUp();
    project_ = open(qvp_);
    ASSERT_TRUE(project_);
    ASSERT_EQ(project_->getNumberOfScans(), 3);
  }
  void TearDown() override { project_ = {}; }

  // A project of its own for the calls that change it (opened read-write).
  void reopen() {
    fresh_ = {};
    fresh_ = open(qvp_);
  }

  QvSharedPtr<QvProject> project_;
  QvSharedPtr<QvProject> fresh_;
};

TEST_F(PublicInterfaceOutOfMemoryTest, OpeningAndMakingHandlesAnswerOutOfMemory) {
  const QvString path(qvp_.wstring());
  const QvString scanPath(specs_[1].file.wstring());
  QvSharedPtr<QvProjectData> state(project_->getImpl()->projectState);
  QvSharedPtr<QvDataRepository> repository(project_->getImpl()->repository);
  const std::wstring qvpText = qvp_.wstring();
  const QvString scanText(specs_[1].file.wstring());
  const std::wstring missingScan = (qvp_.parent_path() / "elsewhere" / specs_[1].file.filename()).wstring();

  const std::vector<Case> cases = {
      {"QvProject::loadFromFile",
       [&] {
         QvCode code = QV_FAILURE;
         QvSharedPtr<QvProject> p = QvProject::loadFromFile(path, 1, 1, code);
         return p || code != QV_SUCCESS ? code : QV_FAILURE;
       },
       // The package readers report a document they could not read as such.
       {QV_OUT_OF_MEMORY, QV_FAILURE, QV_INVALID_FILE, QV_PROJECT_PACKAGE_UNOPENABLE}},
      {"QvScan::loadFile",
       [&] {
         QvCode code = QV_FAILURE;
         QvSharedPtr<QvScan> s = QvScan::loadFile(scanPath, 1, code);
         return s || code != QV_SUCCESS ? code : QV_FAILURE;
       },
       {QV_OUT_OF_MEMORY, QV_FAILURE, QV_INVALID_FILE}},
      {"QvProjectLoadUtility::loadPointCloudWorld",
       [&] {
         QvProjectData* loaded = nullptr;
         QvCode code = QV_FAILURE;
         const bool ok = QvProjectLoadUtility::loadPointCloudWorld(qvpText, loaded, code, nullptr, false, false);
         delete loaded;
         return ok ? code : (code == QV_SUCCESS ? QV_FAILURE : code);
       },
       {QV_OUT_OF_MEMORY, QV_FAILURE, QV_INVALID_FILE, QV_PROJECT_PACKAGE_UNOPENABLE}},
      {"QvProjectLoadUtility::resolveScanPath",
       [&] {
         const wchar_t* out = nullptr;
         return QvProjectLoadUtility::resolveScanPath(qvpText.c_str(), missingScan.c_str(), out);
       },
       kOutOfMemory},
      {"QvProjectConnector::createQvProjectInstance",
       [&] { return answered(bool(QvProjectConnector::createQvProjectInstance(state, repository))); }, kEither},
      {"QvScan(QvProject*, index, access)",
       [&] {
         QvScan scan(project_.get(), 0, 1);
         return answered(scan.getNumberOfPoints() == 40);
       },
       kEither},
      {"QvStructuredScan::fromFile", [&] { return answered(bool(QvStructuredScan::fromFile(scanText))); }, kEither},
      {"QvStructuredScan()",
       [&] {
         QvStructuredScan scan;
         return answered(!scan.isLoaded() && !scan.load() && scan.save() == QV_SUCCESS);
       },
       kEither},
      {"QvPointIteratorSettings",
       [&] {
         QvPointIteratorSettings settings;
         settings.setDensity(25.0);
         settings.setIsReadOnly(false);
         QvPointIteratorSettings copy(settings);
         QvPointIteratorSettings assigned;
         assigned = copy;
         return answered(assigned.getDensity() == 25.0 && !assigned.getIsReadOnly());
       },
       kEither},
  };
  for (const Case& c : cases) drive(c);
}

TEST_F(PublicInterfaceOutOfMemoryTest, ProjectCallsAnswerTheirFailure) {
  QvProject& p = *project_;
  QvPointIteratorSettings plain;
  QvPointIteratorSettings sampled;
  sampled.setDensity(2000.0);
  sampled.setIsVisiblePointsOnly(true);
  const QvSharedPtr<QvSpatialFilter> box = lowerHalf(p.getBoundingBox());
  const QvString scanId = p.getScanAt(2)->getScanId();
  const QvString folderPath(qvp_.wstring());
  const QvString mapPath((qvp_.parent_path() / "map").wstring());
  const QvVector4T<unsigned char> colour{};
  const QvString epsg(L"EPSG:32633");
  QvTransform shifted;
  shifted.setTranslation({1.0, 2.0, 3.0});
  const auto walkAll = [](auto iterator) {
    uint64_t steps = 0;
    if (!iterator) return steps;
    while (!iterator->atEnd()) {
      ++steps;
      iterator->moveToNextPoint();
    }
    return steps;
  };
  const auto changed = [this] {
    reopen();
    fresh_->getImpl()->state()->setIsProjectDirty(true);
  };

  const std::vector<Case> cases = {
      {"getProjectName", [&] { return answered(p.getProjectName().str() == L"Site"); }, kEither},
      {"getCoordinateSystem",
       [&] {
         QvString text;
         return answered(p.getCoordinateSystem(text));
       },
       kEither},
      {"getNumberOfPointsEstimate", [&] { return answered(p.getNumberOfPointsEstimate(sampled) > 0); }, kEither},
      {"getBoundingBox", [&] { return answered(!p.getBoundingBox().isEmpty()); }, kEither},
      {"getVisibleBoundingBox", [&] { return answered(!p.getVisibleBoundingBox().isEmpty()); }, kEither},
      {"getIndexOfScan", [&] { return answered(p.getIndexOfScan(scanId) == 2); }, kEither},
      {"getScanById", [&] { return answered(bool(p.getScanById(scanId))); }, kEither},
      {"getMissingScans", [&] { return answered(p.getMissingScans().isEmpty()); }, kEither},
      {"createPointIterator", [&] { return answered(walkAll(p.createPointIterator(plain)) == 120); }, kEither},
      {"createPointIterator (density)", [&] { return answered(walkAll(p.createPointIterator(sampled)) > 0); }, kEither},
      {"createPointBatchIterator", [&] { return answered(walkAll(p.createPointBatchIterator(plain)) > 0); }, kEither},
      {"createPointBatchIterator (density)", [&] { return answered(walkAll(p.createPointBatchIterator(sampled)) > 0); },
       kEither},
      {"setSystemMemoryLimitInMB",
       [&] {
         p.setSystemMemoryLimitInMB(512);
         return answered(p.getSystemMemoryLimitInMB() == 512);
       },
       kEither},
      {"getSupportFolder",
       [&] {
         QvString folder;
         return QvProject::getSupportFolder(folderPath, folder);
       },
       kOutOfMemory},
      {"getCacheFolder",
       [&] {
         QvString folder;
         return QvProject::getCacheFolder(folderPath, folder);
       },
       kOutOfMemory},
      {"temporary spatial filters",
       [&] {
         const QvUUID id = p.addTemporarySpatialFilter(box);
         QvBuffer<QvSharedPtr<QvSpatialFilter>> filters;
         const QvBuffer<QvUUID> ids = p.getTemporarySpatialFilters(filters);
         const QvCode removed = id.isNil() ? QV_OUT_OF_MEMORY : p.removeTemporarySpatialFilter(id);
         const QvCode cleared = p.removeAllTemporarySpatialFilters();
         if (removed != QV_SUCCESS) return removed;
         if (cleared != QV_SUCCESS) return cleared;
         return ids.size() == 1 && filters.size() == 1 ? QV_SUCCESS : QV_OUT_OF_MEMORY;
       },
       kOutOfMemory},
      {"addClip and removeClip",
       [&] {
         QvCode code = QV_FAILURE;
         const QvUUID id = p.addClip(box, false, code);
         if (code != QV_SUCCESS) return code;
         return p.removeClip(id);
       },
       kOutOfMemory,
       QV_SUCCESS,
       {},
       true},
      {"addClip, removeLastClip, removeAllClips",
       [&] {
         const QvUUID id = p.addClip(box, true);
         const QvCode last = p.removeLastClip();
         const QvCode all = p.removeAllClips();
         if (id.isNil()) return QV_OUT_OF_MEMORY;
         return last != QV_SUCCESS ? last : all;
       },
       kOutOfMemory,
       QV_SUCCESS,
       {},
       true},
      {"clearUserEdits",
       [&] {
         p.clearUserEdits();
         return QV_SUCCESS;
       },
       kEither},
      // A map that cannot be written is not reported.
      {"createMap", [&] { return p.createMap(mapPath, QvBox(), 64, 32); }, {QV_OUT_OF_MEMORY, QV_SUCCESS}},
      // The laser shot of the fixture has no raster cache to delete from.
      {"deletePointsFromStructuredScan",
       [&] { return p.deletePointsFromStructuredScan(false, colour, nullptr); },
       {QV_OUT_OF_MEMORY, QV_FAILURE},
       QV_FAILURE},
      {"setUCSTransform", [&] { return answered(fresh_->setUCSTransform(shifted)); }, kEither, QV_SUCCESS,
       [&] { reopen(); }},
      {"setProjectToSurveyPointsTransform",
       [&] { return answered(fresh_->setProjectToSurveyPointsTransform(shifted)); }, kEither, QV_SUCCESS,
       [&] { reopen(); }},
      // The coordinate-system library reports its own failures with 101;
      // once memory is back, the call succeeds again on the same thread.
      {"setCoordinateSystem",
       [&] { return fresh_->setCoordinateSystem(epsg); },
       {QV_OUT_OF_MEMORY, QV_FAILURE},
       QV_SUCCESS,
       [&] { reopen(); },
       true},
      {"removeScan", [&] { return fresh_->removeScan(scanId); }, kOutOfMemory, QV_SUCCESS, [&] { reopen(); }},
      {"permanentlyDeletePoints", [&] { return answered(fresh_->permanentlyDeletePoints()); }, kEither, QV_SUCCESS,
       [&] { reopen(); }},
      {"save", [&] { return fresh_->save(); }, {QV_OUT_OF_MEMORY, QV_SAVE_FAILED}, QV_SUCCESS, changed},
      {"copyScansToProjectFolder", [&] { return fresh_->copyScansToProjectFolder(); }, kOutOfMemory, QV_SUCCESS,
       [&] { reopen(); }},
      {"release of the last handle",
       [&] {
         fresh_ = {};
         return QV_SUCCESS;
       },
       kEither, QV_SUCCESS, [&] { reopen(); }},
  };
  for (const Case& c : cases) drive(c);
  fresh_ = {};
}

TEST_F(PublicInterfaceOutOfMemoryTest, ScanIteratorAndFilterCallsAnswerTheirFailure) {
  QvSharedPtr<QvScan> scan = project_->getScanAt(0);
  ASSERT_TRUE(scan);
  QvScan& s = *scan;
  QvPointIteratorSettings plain;
  QvPointIteratorSettings sampled;
  sampled.setDensity(2000.0);
  const std::vector<QvSharedPtr<QvSpatialFilter>> filters = {
      lowerHalf(project_->getBoundingBox()),
      QvSharedPtr<QvSpatialFilter>(new QvSphereFilter({1, 1, 1}, 2.0)),
      QvSharedPtr<QvSpatialFilter>(
          new QvPolygonPrismFilter({0, 0, 0}, {0, 0, 1}, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, 0, 1)),
      QvSharedPtr<QvSpatialFilter>(new QvPlaneSlabFilter({0, 0, 0}, {0, 0, 1}, 0.5)),
      QvSharedPtr<QvSpatialFilter>(new QvConvexFilter({{{0, 0, 1}, -1}})),
  };
  QvSharedPtr<IQvPointIterator> points = project_->createPointIterator(plain);
  QvSharedPtr<IQvPointBatchIterator> batches = project_->createPointBatchIterator(sampled);
  ASSERT_TRUE(points && batches);

  const std::vector<Case> cases = {
      {"QvScan texts",
       [&] {
         return answered(!s.getName().isEmpty() && !s.getFilePath().isEmpty() && !s.getScanId().isEmpty() &&
                         !s.getScanProvider().isEmpty() && s.getGroupName().length() == s.getGroupName().length() &&
                         s.getOriginalCoordinateSystem().length() == s.getOriginalCoordinateSystem().length());
       },
       kEither},
      {"QvScan::hasSegmentInfo", [&] { return answered(!s.hasSegmentInfo()); }, kEither},
      {"QvScan::isStructured and getStructuredScan",
       [&] { return answered(!s.isStructured() && !s.getStructuredScan()); }, kEither},
      {"QvScan transforms",
       [&] {
         QvTransform group, full;
         return answered(s.getScanToGroupTransform(group) && s.getFullTransform(full));
       },
       kEither},
      {"QvScan::setFullTransform",
       [&] {
         QvTransform full;
         return answered(s.getFullTransform(full) && s.setFullTransform(full));
       },
       kEither},
      {"QvScan iterators",
       [&] {
         QvSharedPtr<IQvPointIterator> one = s.createPointIterator(plain);
         QvSharedPtr<IQvPointBatchIterator> many = s.createPointBatchIterator(sampled);
         return answered(one && many && one->moveToPoint(39) && !one->moveToNextPoint());
       },
       kEither},
      {"QvScan::getNumberOfPointsEstimate", [&] { return answered(s.getNumberOfPointsEstimate(sampled) > 0); },
       kEither},
      {"iterator steps",
       [&] {
         points->reset();
         uint64_t seen = points->atEnd() ? 0 : 1;
         while (points->moveToNextPoint()) ++seen;
         const bool jumped = points->moveToPoint(70) && points->getCurrentIndex() == 70;
         batches->reset();
         const bool batch = batches->moveToPoint(1) || batches->atEnd();
         return answered(seen == 120 && jumped && batch);
       },
       kEither},
      {"filter clones",
       [&] {
         bool all = true;
         for (const auto& f : filters) all = bool(f->clone()) && all;
         return answered(all);
       },
       kEither},
  };
  for (const Case& c : cases) drive(c);
}

}  // namespace
}  // namespace handletest
