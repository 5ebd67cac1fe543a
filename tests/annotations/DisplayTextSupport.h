#pragma once
// What the display-text tests set process-wide and put back: a C++ locale
// with a decimal comma and digit grouping by threes, as a host might install
// (made from a facet of our own, so it needs no named locale on the
// machine), and the unit service's settings.
#include <cstdint>
#include <locale>
#include <string>

#include "platform/common/QvUnitService.h"

namespace annotationtest {

template <class Char>
class CommaPunct : public std::numpunct<Char> {
 protected:
  Char do_decimal_point() const override { return Char(','); }
  Char do_thousands_sep() const override { return Char('.'); }
  std::string do_grouping() const override { return "\3"; }
};

class ScopedDecimalCommaLocale {
 public:
  ScopedDecimalCommaLocale()
      : previous_(std::locale::global(
            std::locale(std::locale(std::locale::classic(), new CommaPunct<char>()), new CommaPunct<wchar_t>()))) {}
  ~ScopedDecimalCommaLocale() { std::locale::global(previous_); }
  ScopedDecimalCommaLocale(const ScopedDecimalCommaLocale&) = delete;
  ScopedDecimalCommaLocale& operator=(const ScopedDecimalCommaLocale&) = delete;

 private:
  std::locale previous_;
};

// Sets the unit service's type, precision and adaptation; the previous
// settings come back when the object goes.
class ScopedUnitSettings {
 public:
  using Service = Korveth::Nexmora::Foundation::QvUnitService;
  ScopedUnitSettings(Korveth::Nexmora::Foundation::QvUnitType type, int32_t precision, bool adapted = true)
      : type_(Service::getUnitType()), precision_(Service::getUnitPrecision()), adapted_(Service::getUnitAdapted()) {
    Service::setUnitType(type);
    Service::setUnitPrecision(precision);
    Service::setUnitAdapted(adapted);
  }
  ~ScopedUnitSettings() {
    Service::setUnitType(type_);
    Service::setUnitPrecision(precision_);
    Service::setUnitAdapted(adapted_);
  }
  ScopedUnitSettings(const ScopedUnitSettings&) = delete;
  ScopedUnitSettings& operator=(const ScopedUnitSettings&) = delete;

 private:
  Korveth::Nexmora::Foundation::QvUnitType type_;
  int32_t precision_;
  bool adapted_;
};

}  // namespace annotationtest
