// Point iterators and scan handles do not keep their project or scan alive,
// and never reach into them once they are gone: an iterator then stands at
// its end, a scan handle answers as one without a scan. Every kind of
// iterator is walked after the last project handle went, after removeScan
// took its scan, and after a scan opened alone was released; scan handles
// made with the public constructor are followed through the same.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "IQvPointBatchIterator.h"
#include "IQvPointIterator.h"
#include "ProjectEditsTestSupport.h"
#include "QvPointIteratorSettings.h"

namespace handletest {
namespace {

// One iterator of either interface.
struct Made {
  QvSharedPtr<IQvPointIterator> points;
  QvSharedPtr<IQvPointBatchIterator> batches;
};

QvPointIteratorSettings settings(double densityMillimetres) {
  QvPointIteratorSettings s;
  s.setDensity(densityMillimetres);
  return s;
}

struct Kind {
  const char* name;
  bool ofScan;  // made by the handle of scan 1, else by the project
  std::function<Made(QvProject&)> make;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"project points", false,
       [](QvProject& p) {
         return Made{p.createPointIterator(settings(-1)), {}};
       }},
      {"project batches", false,
       [](QvProject& p) {
         return Made{{}, p.createPointBatchIterator(settings(-1))};
       }},
      {"project density points", false,
       [](QvProject& p) {
         return Made{p.createPointIterator(settings(1)), {}};
       }},
      {"project density batches", false,
       [](QvProject& p) {
         return Made{{}, p.createPointBatchIterator(settings(1))};
       }},
      {"scan points", true,
       [](QvProject& p) {
         return Made{p.getScanAt(1)->createPointIterator(settings(-1)), {}};
       }},
      {"scan batches", true,
       [](QvProject& p) {
         return Made{{}, p.getScanAt(1)->createPointBatchIterator(settings(-1))};
       }},
      {"scan density points", true,
       [](QvProject& p) {
         return Made{p.getScanAt(1)->createPointIterator(settings(1)), {}};
       }},
      {"scan density batches", true,
       [](QvProject& p) {
         return Made{{}, p.getScanAt(1)->createPointBatchIterator(settings(1))};
       }},
  };
  return all;
}

// Runs `check` on whichever iterator was made, with whether it gives batches.
void visit(const Made& made, const std::function<void(IQvPointIterator*, IQvPointBatchIterator*)>& check) {
  ASSERT_TRUE(made.points || made.batches);
  check(made.points.get(), made.batches.get());
}

template <class Iterator>
uint64_t drainPoints(Iterator& it, bool batches) {
  uint64_t n = 0;
  for (; !it.atEnd(); it.moveToNextPoint()) n += batches ? it.getPoint().getSize() : 1;
  return n;
}

// An iterator whose project or scan is gone: at its end, whatever it is asked.
template <class Iterator>
void expectAtEndForGood(Iterator& it) {
  EXPECT_TRUE(it.atEnd());
  EXPECT_EQ(it.getPoint().getSize(), 0u);
  EXPECT_FALSE(it.moveToNextPoint());
  EXPECT_FALSE(it.moveToPoint(0));
  it.reset();
  EXPECT_TRUE(it.atEnd());
  EXPECT_FALSE(it.moveToNextPoint());
  EXPECT_EQ(drainPoints(it, false), 0u);
}

// Walks a little, keeps the accessor it stood on, lets `release` take the
// project or scan away, and checks that the iterator and the accessor
// touch nothing of it.
template <class Iterator>
void walkThenLose(Iterator& it, const std::function<void()>& release) {
  ASSERT_TRUE(it.moveToPoint(0));
  const IQvPointAccessor& kept = it.getPoint();
  ASSERT_GT(kept.getSize(), 0u);
  release();
  // The accessor answers from the iterator's own copy of the points.
  (void)kept.hasIntensity();
  (void)kept.hasColor();
  (void)kept.getPosition(0);
  expectAtEndForGood(it);
}

class IteratorLifetimeTest : public ProjectEditsFixture {};

TEST_F(IteratorLifetimeTest, AnIteratorMadeBeforeTheLastProjectHandleWentIsAtItsEnd) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    QvSharedPtr<QvProject> project = open(qvp_);
    ASSERT_TRUE(project);
    visit(kind.make(*project), [&](IQvPointIterator* points, IQvPointBatchIterator* batches) {
      // The state, its engine project and its scans go with the last handle.
      const auto release = [&] { project = QvSharedPtr<QvProject>(); };
      if (points != nullptr) walkThenLose(*points, release);
      else walkThenLose(*batches, release);
    });
  }
}

TEST_F(IteratorLifetimeTest, AnIteratorOfAScanOpenedAloneIsAtItsEndOnceTheScanIsReleased) {
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvScan> scan = QvScan::loadFile(QvString(specs_[0].file.wstring()), 1, code);
  ASSERT_EQ(code, QV_SUCCESS);
  QvSharedPtr<IQvPointIterator> points = scan->createPointIterator(settings(-1));
  QvSharedPtr<IQvPointBatchIterator> batches = scan->createPointBatchIterator(settings(1));
  ASSERT_TRUE(points && batches);
  // The handle owns the scan: its last copy takes it along.
  bool once = false;
  const auto release = [&] {
    if (!once) scan = QvSharedPtr<QvScan>();
    once = true;
  };
  ASSERT_TRUE(batches->moveToPoint(0));
  walkThenLose(*points, release);
  expectAtEndForGood(*batches);
}

TEST_F(IteratorLifetimeTest, AnIteratorOnARemovedScanIsAtItsEndAndTheProjectsGoOnWithTheOthers) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    QvSharedPtr<QvProject> project = open(qvp_);
    ASSERT_TRUE(project);
    const QvString removed = project->getScanAt(1)->getScanId();
    visit(kind.make(*project), [&](IQvPointIterator* points, IQvPointBatchIterator* batches) {
      const auto remove = [&] { ASSERT_EQ(project->removeScan(removed), QV_SUCCESS); };
      const auto onScan1 = [](auto& it) {
        while (!it.atEnd() && it.getScanIndex() != 1) it.moveToNextPoint();
      };
      if (kind.ofScan) {
        if (points != nullptr) walkThenLose(*points, remove);
        else walkThenLose(*batches, remove);
        return;
      }
      // A project iterator standing on the removed scan is at its end; a
      // fresh walk gives the scans that remain.
      const bool inBatches = batches != nullptr;
      auto afterRemoval = [&](auto& it) {
        onScan1(it);
        ASSERT_FALSE(it.atEnd());
        remove();
        EXPECT_TRUE(it.atEnd());
        EXPECT_FALSE(it.moveToNextPoint());
        it.reset();
        int lastScan = -1;
        uint64_t n = 0;
        for (; !it.atEnd(); it.moveToNextPoint()) {
          n += inBatches ? it.getPoint().getSize() : 1;
          lastScan = it.getScanIndex();
        }
        EXPECT_EQ(n, 80u);
        EXPECT_EQ(lastScan, 1);  // the third scan is now the second
      };
      if (points != nullptr) afterRemoval(*points);
      else afterRemoval(*batches);
    });
  }
}

TEST_F(IteratorLifetimeTest, AProjectIteratorPassesOverAScanRemovedBeforeItGetsThere) {
  QvSharedPtr<QvProject> project = open(qvp_);
  ASSERT_TRUE(project);
  QvSharedPtr<IQvPointIterator> it = project->createPointIterator(settings(-1));
  QvSharedPtr<IQvPointBatchIterator> batches = project->createPointBatchIterator(settings(-1));
  ASSERT_TRUE(it && batches);
  ASSERT_TRUE(it->moveToPoint(3));
  ASSERT_EQ(it->getScanIndex(), 0);
  ASSERT_EQ(batches->getScanIndex(), 0);
  ASSERT_EQ(project->removeScan(project->getScanAt(1)->getScanId()), QV_SUCCESS);
  EXPECT_EQ(drainPoints(*it, false), 77u);
  EXPECT_FALSE(it->hasSkippedDamagedData());
  EXPECT_EQ(drainPoints(*batches, true), 80u);
}

TEST_F(IteratorLifetimeTest, AScanHandleFromThePublicConstructorIsDetachedWithItsScanAndItsProject) {
  QvSharedPtr<QvProject> project = open(qvp_);
  ASSERT_TRUE(project);
  QvScan first(project.get(), 0, QV_FILE_ACCESS_READ_WRITE);
  QvScan second(project.get(), 1, QV_FILE_ACCESS_READ_WRITE);
  std::optional<QvScan> third;
  {
    // A handle made from a copy of the project handle outlives that copy.
    QvProject copy(*project);
    third.emplace(&copy, 2, QV_FILE_ACCESS_READ_WRITE);
  }
  QvScan beyond(project.get(), 99, QV_FILE_ACCESS_READ_WRITE);
  EXPECT_EQ(beyond.getNumberOfPoints(), 0u);
  EXPECT_TRUE(beyond.createPointIterator(settings(-1))->atEnd());
  EXPECT_TRUE(beyond.createPointBatchIterator(settings(1))->atEnd());
  QvTransform out;
  EXPECT_TRUE(third->getScanToGroupTransform(out));
  EXPECT_EQ(third->getNumberOfPoints(), 40u);
  ASSERT_EQ(first.getNumberOfPoints(), 40u);
  ASSERT_EQ(second.getNumberOfPoints(), 40u);

  // removeScan takes the engine scan of the second.
  ASSERT_EQ(project->removeScan(second.getScanId()), QV_SUCCESS);
  EXPECT_EQ(second.getNumberOfPoints(), 0u);
  EXPECT_TRUE(second.getScanId().isEmpty());
  EXPECT_TRUE(second.createPointIterator(settings(-1))->atEnd());
  EXPECT_EQ(first.getNumberOfPoints(), 40u);

  // The last project handle takes the rest; an iterator made before then
  // goes with them.
  QvSharedPtr<IQvPointIterator> it = first.createPointIterator(settings(-1));
  ASSERT_FALSE(it->atEnd());
  project = QvSharedPtr<QvProject>();
  for (QvScan* handle : {&first, &*third}) {
    EXPECT_EQ(handle->getNumberOfPoints(), 0u);
    EXPECT_TRUE(handle->getName().isEmpty());
    EXPECT_TRUE(handle->getBoundingBox().isEmpty());
    EXPECT_FALSE(handle->getScanToGroupTransform(out));
    EXPECT_FALSE(handle->getFullTransform(out));
    EXPECT_TRUE(handle->createPointIterator(settings(-1))->atEnd());
    // A copy made now shares the detached record.
    QvScan copy(*handle);
    EXPECT_EQ(copy.getNumberOfPoints(), 0u);
  }
  expectAtEndForGood(*it);

  // Without a project, or without a scan at the index, there is nothing to
  // reach.
  QvScan none(nullptr, 0, QV_FILE_ACCESS_READ_WRITE);
  EXPECT_EQ(none.getNumberOfPoints(), 0u);
}

}  // namespace
}  // namespace handletest
