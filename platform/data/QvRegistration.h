#pragma once
// Registration records of the data library: the registration of a laser group
// (or of a shot entry within its group), the results of automatic pair
// registration, and the queue of pending pair registrations.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"

namespace Korveth::Nexmora::Data {

enum RegistrationLevel : int32_t {
  REG_LEVEL_UNKNOWN = 0,
  REG_LEVEL_NOT_ALIGNED = 1,
  REG_LEVEL_USER_ALIGNED = 2,
  REG_LEVEL_AUTO_ALIGNED = 3,
  REG_LEVEL_COARSE_ALIGNED = 4,
  REG_LEVEL_FINE_ALIGNED = 5,
};

enum RegistrationStatus : int32_t {
  REG_STATUS_OK = 0,
  REG_STATUS_QUALITY_WARNING = 1,
  REG_STATUS_COULD_NOT_COMPUTE = 2,
};

struct RegistrationMetrics {
  double overlap = 0.0;
  double quality = 0.0;
  double orthonormality = 0.0;
  int32_t status = REG_STATUS_COULD_NOT_COMPUTE;
  bool operator==(const RegistrationMetrics&) const = default;
};

class QvLaserRegistrationResults {
 public:
  const Foundation::QvTransform& getTransform() const noexcept { return transform_; }
  void setTransform(const Foundation::QvTransform& t) { transform_ = t; }
  double getAdjustmentResidual() const noexcept { return residual_; }
  void setAdjustmentResidual(double r) { residual_ = r; }
  const RegistrationMetrics& getMetrics() const noexcept { return metrics_; }
  void setMetrics(const RegistrationMetrics& m) { metrics_ = m; }
  bool operator==(const QvLaserRegistrationResults&) const = default;

 private:
  Foundation::QvTransform transform_;
  double residual_ = 0.0;
  RegistrationMetrics metrics_;
};

class QvLaserRegistrationInfo {
 public:
  // Back to "not registered": default results, level unknown, not bundle adjusted.
  void clear() { *this = QvLaserRegistrationInfo(); }
  void setResults(const QvLaserRegistrationResults& results, int32_t level) {
    results_ = results;
    level_ = level;
  }
  const QvLaserRegistrationResults& getResults() const noexcept { return results_; }
  int32_t getRegistrationLevel() const noexcept { return level_; }
  void setRegistrationLevel(int32_t level) { level_ = level; }
  bool getIsBundleAdjusted() const noexcept { return bundleAdjusted_; }
  void setIsBundleAdjusted(bool value) { bundleAdjusted_ = value; }
  // Registered from "user aligned" on.
  bool isRegistered() const noexcept { return level_ >= REG_LEVEL_USER_ALIGNED; }
  // The transform from the group (or shot entry) into its parent.
  const Foundation::QvTransform& getToParentFromGroup() const noexcept { return results_.getTransform(); }
  bool operator==(const QvLaserRegistrationInfo&) const = default;

 private:
  QvLaserRegistrationResults results_;
  int32_t level_ = REG_LEVEL_UNKNOWN;
  bool bundleAdjusted_ = false;
};

struct QvAutoRegMetrics {
  int32_t match = 0;
  int32_t noMatch = 0;
  double overlap = 0.0;
  double balance = 0.0;
  double quality = 0.0;
  bool operator==(const QvAutoRegMetrics&) const = default;
};

class QvAutoRegMatchScan {
 public:
  int32_t getStatus() const noexcept { return status_; }
  void setStatus(int32_t s) { status_ = s; }
  double getWeight() const noexcept { return weight_; }
  void setWeight(double w) { weight_ = w; }
  const QvAutoRegMetrics& getMetrics() const noexcept { return metrics_; }
  void setMetrics(const QvAutoRegMetrics& m) { metrics_ = m; }
  const Foundation::QvTransform& getTransform() const noexcept { return transform_; }
  void setTransform(const Foundation::QvTransform& t) { transform_ = t; }
  const std::vector<std::pair<int32_t, int32_t>>& getPairs() const noexcept { return pairs_; }
  void setPairs(std::vector<std::pair<int32_t, int32_t>> pairs) { pairs_ = std::move(pairs); }
  bool operator==(const QvAutoRegMatchScan&) const = default;

 private:
  int32_t status_ = 0;
  double weight_ = 0.0;
  QvAutoRegMetrics metrics_;
  Foundation::QvTransform transform_;
  std::vector<std::pair<int32_t, int32_t>> pairs_;
};

// Results of automatic registration: a phase and a table from a pair of scan
// numbers (ordered by the first number, then the second) to its match.
class QvAutoRegInfo {
 public:
  using Key = std::pair<int32_t, int32_t>;
  using PairTable = std::map<Key, QvAutoRegMatchScan>;

  int32_t getPhase() const noexcept { return phase_; }
  void setPhase(int32_t phase) { phase_ = phase; }
  // Files the match under the pair, replacing one filed before.
  void addPairMatchingScan(const Key& key, const QvAutoRegMatchScan& scan) { pairs_[key] = scan; }
  int32_t getNumMatchPairs() const noexcept { return static_cast<int32_t>(pairs_.size()); }
  const PairTable& getPairTable() const noexcept { return pairs_; }
  void setPairTable(PairTable table) { pairs_ = std::move(table); }
  void clear() { *this = QvAutoRegInfo(); }
  bool operator==(const QvAutoRegInfo&) const = default;

 private:
  int32_t phase_ = 0;
  PairTable pairs_;
};

// One pending pair registration: two scans by identifier.
struct QvRegistrationQueueItem {
  Foundation::QvUUID id;
  Foundation::QvUUID leftScan = Foundation::QvUUID::nil();
  Foundation::QvUUID rightScan = Foundation::QvUUID::nil();
  bool isLinkedScan = false;
  bool operator==(const QvRegistrationQueueItem&) const = default;
};

class QvRegistrationQueue {
 public:
  void push(const QvRegistrationQueueItem& item) { items_.push_back(item); }
  const std::vector<QvRegistrationQueueItem>& getItems() const noexcept { return items_; }
  size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  void clear() { items_.clear(); }
  // Whether an item names the scan as either of its two scans.
  bool namesScan(const Foundation::QvUUID& scan) const {
    for (const auto& item : items_)
      if (item.leftScan == scan || item.rightScan == scan) return true;
    return false;
  }

 private:
  std::vector<QvRegistrationQueueItem> items_;
};

}  // namespace Korveth::Nexmora::Data
