/*
 * Keeps the shared record and the outcome code of each scan name under one mutex. The two are
 * independent: making a record adds no status entry, and a status can be set for a name without a
 * record. status_ answers by name and order_ by index; addImportStatus extends both together, so
 * they hold the same names.
 */
#include "importlibrary/ImportStatusManager.h"

#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvCode;

ImportStatusManager::ImportStatusManager(const ImportStatusManager& other) {
  std::lock_guard<std::mutex> lock(other.mutex_);
  data_ = other.data_;
  order_ = other.order_;
  status_ = other.status_;
}

ImportStatusManager& ImportStatusManager::operator=(const ImportStatusManager& other) {
  if (this == &other) return *this;
  // The source's lock is released before this object's is taken, so two threads assigning a to b
  // and b to a cannot deadlock.
  ImportStatusManager copy(other);
  std::lock_guard<std::mutex> lock(mutex_);
  data_ = std::move(copy.data_);
  order_ = std::move(copy.order_);
  status_ = std::move(copy.status_);
  return *this;
}

bool ImportStatusManager::isAcceptableScanName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c == L'/' || c == L'\\' || c == L'\0' || (c >= 0 && c < 0x20) || c == 0x7F) return false;
    if (c >= 0x80 && c < 0xA0) return false;  // C1 control characters
  }
  // The 4 bytes are for ".qvs": a name of 251 bytes passes, one of 252 does not.
  return Foundation::toUtf8(name).size() + 4 <= 255;
}

std::shared_ptr<ImportStatusData> ImportStatusManager::getOrCreateImportData(const std::wstring& name) {
  if (!isAcceptableScanName(name)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Lookup and creation share one lock, so callers racing on a new name get the same record.
  auto& slot = data_[name];
  if (!slot) slot = std::make_shared<ImportStatusData>(name);
  return slot;
}

std::shared_ptr<ImportStatusData> ImportStatusManager::getImportData(const std::wstring& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = data_.find(name);
  return it == data_.end() ? nullptr : it->second;
}

void ImportStatusManager::addImportStatus(const std::wstring& name, QvCode code) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [it, inserted] = status_.try_emplace(name, code);
  if (inserted) {
    order_.push_back(name);
  } else {
    it->second = code;
  }
}

size_t ImportStatusManager::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.size();
}

std::wstring ImportStatusManager::getImportScanName(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < order_.size() ? order_[index] : std::wstring();
}

QvCode ImportStatusManager::getImportStatus(const std::wstring& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = status_.find(name);
  // A stored failure looks the same as no entry; hasImportStatus tells them apart.
  return it == status_.end() ? Foundation::QV_FAILURE : it->second;
}

bool ImportStatusManager::hasImportStatus(const std::wstring& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_.count(name) != 0;
}

}  // namespace Korveth::Nexmora::ImportExport
