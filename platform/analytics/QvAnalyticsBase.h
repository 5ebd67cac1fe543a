#pragma once
// Usage analytics. QvAnalyticsBase is the interface the library reports
// project events to; getAnalyticsInstance answers the process-wide instance,
// a recorder that keeps the most recent events in memory for the host (and
// for tests) to inspect. Nothing is written to disk or sent anywhere. Every
// operation may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/QvBox.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::Foundation {

using QvAnalyticsProperties = std::map<QvString, QvString>;

class QvAnalyticsBase {
 public:
  virtual ~QvAnalyticsBase() = default;

  virtual void logProjectOpened(const QvString& projectId, const QvBox& bounds, const uint64_t& pointCount,
                                const int& scanCount, const int& userRegionCount, const QvString& application) = 0;
  virtual void logProjectClosed() = 0;
  virtual void logProjectSaved() = 0;
  virtual void logImportStarted(const QvString& projectId, const int& fileCount) = 0;
  virtual void logEvent(const QvString& name, const QvString& category, const QvString& label,
                        const QvAnalyticsProperties& properties, const QvAnalyticsProperties& more) = 0;
};

// One recorded event: its kind ("projectOpened", "projectClosed",
// "projectSaved", "importStarted" or "event") and the arguments it came with.
struct QvAnalyticsEvent {
  std::wstring kind;
  std::wstring projectId;
  QvBox bounds;
  uint64_t pointCount = 0;
  int scanCount = 0;
  int userRegionCount = 0;
  int fileCount = 0;
  std::wstring application;
  std::wstring name;
  std::wstring category;
  std::wstring label;
  std::map<std::wstring, std::wstring> properties;
  std::map<std::wstring, std::wstring> more;
};

// Keeps the last kCapacity events; older ones are dropped (and counted).
class QvAnalyticsRecorder final : public QvAnalyticsBase {
 public:
  static constexpr size_t kCapacity = 4096;

  void logProjectOpened(const QvString& projectId, const QvBox& bounds, const uint64_t& pointCount,
                        const int& scanCount, const int& userRegionCount, const QvString& application) override;
  void logProjectClosed() override;
  void logProjectSaved() override;
  void logImportStarted(const QvString& projectId, const int& fileCount) override;
  void logEvent(const QvString& name, const QvString& category, const QvString& label,
                const QvAnalyticsProperties& properties, const QvAnalyticsProperties& more) override;

  // A copy of the kept events, oldest first.
  std::vector<QvAnalyticsEvent> getRecordedEvents() const;
  // Events dropped because the recorder was full.
  uint64_t getDroppedCount() const;
  void clear();

 private:
  void record(QvAnalyticsEvent&& event);

  mutable std::mutex mutex_;
  std::deque<QvAnalyticsEvent> events_;
  uint64_t dropped_ = 0;
};

// The process-wide instance (never null).
QvAnalyticsBase* getAnalyticsInstance();
// The same instance as its recorder, to read what was reported.
QvAnalyticsRecorder& getAnalyticsRecorder();

}  // namespace Korveth::Nexmora::Foundation
