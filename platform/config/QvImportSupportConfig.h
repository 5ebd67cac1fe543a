#pragma once
// QvImportSupportConfig: the process-wide switches of the import's own
// readers.
//
// - Native LAS and LAZ reading: on by default (the library reads LAS and LAZ
//   itself).
// - Native E57 reading: on by default (the library reads E57 itself); off,
//   E57 files go to an import plug-in.
//
// The switches are read and set from any thread. Hosts and tests change them
// with the setters (or, for one scope, with QvImportSupportConfigScope);
// restoreDefaults puts both back. Nothing else sets them: no file, no
// environment variable.
namespace Korveth::Nexmora::Config {

class QvImportSupportConfig {
 public:
  QvImportSupportConfig() = delete;

  static constexpr bool kLasNativeSupportDefault = true;
  static constexpr bool kE57NativeSupportDefault = true;

  static bool isLasNativeSupportEnabled() noexcept;
  static bool isE57NativeSupportEnabled() noexcept;
  static void setLasNativeSupportEnabled(bool enabled) noexcept;
  static void setE57NativeSupportEnabled(bool enabled) noexcept;
  static void restoreDefaults() noexcept;
};

// Sets both switches for the lifetime of the scope and puts back the values
// they had before.
class QvImportSupportConfigScope {
 public:
  QvImportSupportConfigScope(bool lasNative, bool e57Native) noexcept
      : lasBefore_(QvImportSupportConfig::isLasNativeSupportEnabled()),
        e57Before_(QvImportSupportConfig::isE57NativeSupportEnabled()) {
    QvImportSupportConfig::setLasNativeSupportEnabled(lasNative);
    QvImportSupportConfig::setE57NativeSupportEnabled(e57Native);
  }
  ~QvImportSupportConfigScope() {
    QvImportSupportConfig::setLasNativeSupportEnabled(lasBefore_);
    QvImportSupportConfig::setE57NativeSupportEnabled(e57Before_);
  }
  QvImportSupportConfigScope(const QvImportSupportConfigScope&) = delete;
  QvImportSupportConfigScope& operator=(const QvImportSupportConfigScope&) = delete;

 private:
  const bool lasBefore_;
  const bool e57Before_;
};

}  // namespace Korveth::Nexmora::Config
