/*
 * Keeps the import switches as two independent atomics. The setters store with release and the
 * getters load with acquire, so a thread that sees a new value also sees what the setting thread
 * wrote before it.
 */
#include "platform/config/QvImportSupportConfig.h"

#include <atomic>

namespace Korveth::Nexmora::Config {

namespace {

std::atomic<bool> lasNative{QvImportSupportConfig::kLasNativeSupportDefault};
std::atomic<bool> e57Native{QvImportSupportConfig::kE57NativeSupportDefault};

}  // namespace

bool QvImportSupportConfig::isLasNativeSupportEnabled() noexcept { return lasNative.load(std::memory_order_acquire); }

bool QvImportSupportConfig::isE57NativeSupportEnabled() noexcept { return e57Native.load(std::memory_order_acquire); }

void QvImportSupportConfig::setLasNativeSupportEnabled(bool enabled) noexcept {
  lasNative.store(enabled, std::memory_order_release);
}

void QvImportSupportConfig::setE57NativeSupportEnabled(bool enabled) noexcept {
  e57Native.store(enabled, std::memory_order_release);
}

// These are two separate stores, so another thread may briefly see only the first switch restored.
void QvImportSupportConfig::restoreDefaults() noexcept {
  setLasNativeSupportEnabled(kLasNativeSupportDefault);
  setE57NativeSupportEnabled(kE57NativeSupportDefault);
}

}  // namespace Korveth::Nexmora::Config
