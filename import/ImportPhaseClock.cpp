/*
 * Keeps the time stamps and preview totals of one import in process-wide atomics, and turns them
 * into seconds on request. startImport has to run first, since it clears what the previous import
 * left; stamps and previews may then come from different threads without a lock. last() only
 * subtracts pairs of stamps, so a phase lacking either of its stamps reads as 0.
 */
#include "import/ImportPhaseClock.h"

namespace Korveth::Nexmora::ImportExport {

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds since the clock's epoch; 0 for a stamp not taken.
std::atomic<int64_t> stamps[ImportPhaseClock::STAMP_COUNT];
std::atomic<int64_t> previewNanos{0};
std::atomic<int64_t> previewAfterNanos{0};

// A steady clock, so a change of the system time during an import cannot distort a phase.
int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// An end stamp not taken is 0 and so lies before `from`, which gives 0 instead of a negative time.
double span(int64_t from, int64_t to) { return from != 0 && to >= from ? double(to - from) * 1e-9 : 0.0; }

}  // namespace

void ImportPhaseClock::startImport() {
  for (std::atomic<int64_t>& s : stamps) s.store(0, std::memory_order_relaxed);
  previewNanos.store(0, std::memory_order_relaxed);
  previewAfterNanos.store(0, std::memory_order_relaxed);
  stamps[IMPORT_START].store(nowNanos(), std::memory_order_release);
}

void ImportPhaseClock::stamp(Stamp which) { stamps[which].store(nowNanos(), std::memory_order_release); }

void ImportPhaseClock::addPreview(Clock::time_point since) {
  const int64_t from = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
  const int64_t to = nowNanos();
  // Durations are summed, so previews rendered at the same time on several threads can add up to
  // more than the elapsed time.
  previewNanos.fetch_add(to - from, std::memory_order_relaxed);
  const int64_t end = stamps[CONVERTER_END].load(std::memory_order_acquire);
  // Only the part after the converter's end counts: with the end at 5 s, a preview from 4 s to 7 s
  // adds 3 s to the total and 2 s here.
  if (end != 0) previewAfterNanos.fetch_add(to - (from > end ? from : end), std::memory_order_relaxed);
}

ImportPhaseTimes ImportPhaseClock::last() {
  int64_t s[STAMP_COUNT];
  // Each stamp is loaded on its own, so a call during a running import can mix finished phases
  // with zeros.
  for (uint32_t k = 0; k < STAMP_COUNT; ++k) s[k] = stamps[k].load(std::memory_order_acquire);
  ImportPhaseTimes t;
  t.preparation = span(s[IMPORT_START], s[CONVERSION_START]);
  t.hostPreparation = span(s[IMPORT_START], s[WORKER_START]);
  t.conversion = span(s[CONVERSION_START], s[CONVERTER_END]);
  t.previews = double(previewNanos.load(std::memory_order_relaxed)) * 1e-9;
  t.previewsAfterConversion = double(previewAfterNanos.load(std::memory_order_relaxed)) * 1e-9;
  t.afterConversion = span(s[CONVERTER_END], s[RUN_LOOP_END]);
  t.save = span(s[SAVE_START], s[SAVE_END]);
  t.total = span(s[IMPORT_START], s[COMPLETION]);
  return t;
}

}  // namespace Korveth::Nexmora::ImportExport
