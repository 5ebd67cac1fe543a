/*
 * Keeps a list of progress entries, where the index addItem returns is what setProgress takes
 * until setAllProgress replaces the list.
 */
#include "QvIOStatus.h"

#include <utility>

namespace Korveth::Nexmora::Data {

size_t QvIOStatus::addItem(const QvString& name, uint8_t percent) {
  items_.push_back({name, percent});
  return items_.size() - 1;
}

void QvIOStatus::setAllProgress(std::vector<QvIOScanStatus> items) { items_ = std::move(items); }

bool QvIOStatus::setProgress(size_t index, uint8_t percent) noexcept {
  // An index past the end changes nothing.
  if (index >= items_.size()) return false;
  items_[index].progress = percent;
  return true;
}

}  // namespace Korveth::Nexmora::Data
