// The in-memory analytics recorder: every operation keeps its arguments, the
// recorder stays bounded, and calls from many threads all arrive.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/analytics/QvAnalyticsBase.h"

using namespace Korveth::Nexmora::Foundation;

TEST(AnalyticsRecorder, KeepsEveryEventWithItsArguments) {
  // The recorder is one object shared by the tests in this process, so each test clears it before
  // use; events left by another test would shift the indexes checked below.
  QvAnalyticsRecorder& recorder = getAnalyticsRecorder();
  ASSERT_EQ(static_cast<QvAnalyticsBase*>(&recorder), getAnalyticsInstance());
  recorder.clear();
  QvAnalyticsBase* a = getAnalyticsInstance();
  a->logProjectClosed();
  // The point count is above 4,294,967,295, so a field of 32 bits anywhere on the way would change
  // it.
  a->logProjectOpened(QvString(L"{ID}"), QvBox({1, 2, 3}, {4, 5, 6}), 123456789012ull, 3, 2,
                      QvString(L"UNKNOWN_APPLICATION"));
  a->logImportStarted(QvString(L"{ID}"), 7);
  QvAnalyticsProperties props{{QvString(L"annoNoteCount"), QvString(L"1")},
                              {QvString(L"annoDistanceCount"), QvString(L"2")}};
  a->logEvent(QvString(L"annotationStats"), QvString(L"waypoint"), QvString(L""), props, {});
  a->logProjectSaved();

  const std::vector<QvAnalyticsEvent> events = recorder.getRecordedEvents();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, L"projectClosed");
  EXPECT_EQ(events[1].kind, L"projectOpened");
  EXPECT_EQ(events[1].projectId, L"{ID}");
  EXPECT_EQ(events[1].bounds.max, QvVector3T<double>(4, 5, 6));
  EXPECT_EQ(events[1].pointCount, 123456789012ull);
  EXPECT_EQ(events[1].scanCount, 3);
  EXPECT_EQ(events[1].userRegionCount, 2);
  EXPECT_EQ(events[1].application, L"UNKNOWN_APPLICATION");
  EXPECT_EQ(events[2].kind, L"importStarted");
  EXPECT_EQ(events[2].fileCount, 7);
  EXPECT_EQ(events[3].kind, L"event");
  EXPECT_EQ(events[3].name, L"annotationStats");
  EXPECT_EQ(events[3].category, L"waypoint");
  EXPECT_EQ(events[3].label, L"");
  // The map sorts by key, so the comparison does not depend on the order in which the properties
  // were passed.
  const std::map<std::wstring, std::wstring> expected{{L"annoDistanceCount", L"2"}, {L"annoNoteCount", L"1"}};
  EXPECT_EQ(events[3].properties, expected);
  EXPECT_TRUE(events[3].more.empty());
  EXPECT_EQ(events[4].kind, L"projectSaved");
  recorder.clear();
  EXPECT_TRUE(recorder.getRecordedEvents().empty());
}

TEST(AnalyticsRecorder, StaysBoundedAndTakesCallsFromManyThreads) {
  QvAnalyticsRecorder& recorder = getAnalyticsRecorder();
  recorder.clear();
  // The 8,000 calls must be at least kCapacity, or the size check fails and the unsigned
  // subtraction for the dropped count wraps.
  constexpr int kThreads = 8, kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // The thread number travels as project id and the call number as file count, which lets the
      // check below sort the mixed events by thread.
      for (int i = 0; i < kEach; ++i) getAnalyticsInstance()->logImportStarted(QvString(std::to_wstring(t)), i);
    });
  for (auto& th : threads) th.join();
  const auto events = recorder.getRecordedEvents();
  EXPECT_EQ(events.size(), QvAnalyticsRecorder::kCapacity);
  // This is exact only because the drop counter starts from zero after the clear above.
  EXPECT_EQ(recorder.getDroppedCount(), uint64_t(kThreads * kEach) - QvAnalyticsRecorder::kCapacity);
  // Each thread's events arrive in its own order.
  std::map<std::wstring, int> last;
  // Dropped events may leave gaps, so the numbers of one thread must rise but need not be
  // consecutive.
  for (const auto& e : events) {
    auto it = last.find(e.projectId);
    if (it != last.end()) EXPECT_GT(e.fileCount, it->second);
    last[e.projectId] = e.fileCount;
  }
  recorder.clear();
}
