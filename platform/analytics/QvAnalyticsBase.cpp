/*
 * Turns each reported call into an event record and keeps it in a bounded in-memory queue. The log
 * methods fill an event from their arguments without holding the lock, then move it into one
 * shared routine that locks, evicts if needed and appends. Readers take the same mutex, so they
 * see the queue and the drop count in a consistent state.
 */
#include "platform/analytics/QvAnalyticsBase.h"

#include <utility>

namespace Korveth::Nexmora::Foundation {

namespace {

// Should two keys yield the same text, emplace keeps the first one.
std::map<std::wstring, std::wstring> plain(const QvAnalyticsProperties& properties) {
  std::map<std::wstring, std::wstring> out;
  for (const auto& [key, value] : properties) out.emplace(key.str(), value.str());
  return out;
}

}  // namespace

// Takes the non-recursive mutex itself, so a caller must not already hold it.
void QvAnalyticsRecorder::record(QvAnalyticsEvent&& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Evicting before appending keeps the size within kCapacity: event 4097 pushes out the first one
  // and raises dropped_ to 1.
  if (events_.size() >= kCapacity) {
    events_.pop_front();
    ++dropped_;
  }
  events_.push_back(std::move(event));
}

void QvAnalyticsRecorder::logProjectOpened(const QvString& projectId, const QvBox& bounds, const uint64_t& pointCount,
                                           const int& scanCount, const int& userRegionCount,
                                           const QvString& application) {
  QvAnalyticsEvent e;
  e.kind = L"projectOpened";
  e.projectId = projectId.str();
  e.bounds = bounds;
  e.pointCount = pointCount;
  e.scanCount = scanCount;
  e.userRegionCount = userRegionCount;
  e.application = application.str();
  record(std::move(e));
}

void QvAnalyticsRecorder::logProjectClosed() {
  QvAnalyticsEvent e;
  e.kind = L"projectClosed";
  record(std::move(e));
}

void QvAnalyticsRecorder::logProjectSaved() {
  QvAnalyticsEvent e;
  e.kind = L"projectSaved";
  record(std::move(e));
}

void QvAnalyticsRecorder::logImportStarted(const QvString& projectId, const int& fileCount) {
  QvAnalyticsEvent e;
  e.kind = L"importStarted";
  e.projectId = projectId.str();
  e.fileCount = fileCount;
  record(std::move(e));
}

void QvAnalyticsRecorder::logEvent(const QvString& name, const QvString& category, const QvString& label,
                                   const QvAnalyticsProperties& properties, const QvAnalyticsProperties& more) {
  QvAnalyticsEvent e;
  e.kind = L"event";
  e.name = name.str();
  e.category = category.str();
  e.label = label.str();
  // The two maps stay separate, so a key present in both keeps both values.
  e.properties = plain(properties);
  e.more = plain(more);
  record(std::move(e));
}

std::vector<QvAnalyticsEvent> QvAnalyticsRecorder::getRecordedEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock, so later events or a clear do not affect the caller's vector.
  return {events_.begin(), events_.end()};
}

uint64_t QvAnalyticsRecorder::getDroppedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void QvAnalyticsRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  // Reset with the queue under one lock, so the count covers only drops since the last clear.
  dropped_ = 0;
}

QvAnalyticsRecorder& getAnalyticsRecorder() {
  // Made once (thread-safe) and never destroyed, so events sent while other
  // static objects are torn down at exit still find it.
  static QvAnalyticsRecorder* const recorder = new QvAnalyticsRecorder();
  return *recorder;
}

QvAnalyticsBase* getAnalyticsInstance() { return &getAnalyticsRecorder(); }

}  // namespace Korveth::Nexmora::Foundation
