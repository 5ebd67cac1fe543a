#pragma once
// QvIOStatus: the progress record that imports and scan writes hand to the
// host's progress callback: one entry per scan (name and percent), the total
// percent and the state of the operation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KvthQvExport.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvString;

// Progress of one scan.
struct QvIOScanStatus {
  QvString name;
  uint8_t progress = 0;  // percent

  bool operator==(const QvIOScanStatus&) const = default;
};

class KVTHQV_API QvIOStatus {
 public:
  enum State : uint8_t { STATE_NONE = 0, STATE_RUNNING = 1, STATE_FINISHED = 2, STATE_PAUSED = 3 };

  // Total percent.
  void setTotalProgress(uint8_t percent) noexcept { total_ = percent; }
  uint8_t getTotalProgress() const noexcept { return total_; }

  // Appends one scan entry; answers its index.
  size_t addItem(const QvString& name, uint8_t percent);
  size_t addItem(const QvIOScanStatus& item) { return addItem(item.name, item.progress); }
  // Replaces every entry.
  void setAllProgress(std::vector<QvIOScanStatus> items);
  const std::vector<QvIOScanStatus>& getAllProgress() const noexcept { return items_; }
  // Sets the percent of one entry; false for an index past the end.
  bool setProgress(size_t index, uint8_t percent) noexcept;
  size_t size() const noexcept { return items_.size(); }

  void setIOState(uint8_t state) noexcept { state_ = state; }
  uint8_t getIOState() const noexcept { return state_; }

 private:
  std::vector<QvIOScanStatus> items_;
  uint8_t total_ = 0;
  uint8_t state_ = STATE_NONE;
};

}  // namespace Korveth::Nexmora::Data
