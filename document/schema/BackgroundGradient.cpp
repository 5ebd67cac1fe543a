#include "document/schema/BackgroundGradient.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "document/CqvpElements.h"

using Korveth::Nexmora::Foundation::QvCode;

namespace {

// Narrows like the hardware conversion does (to the nearest float), without
// the undefined behaviour of casting a double beyond float's range: values
// from half an ulp above FLT_MAX upwards become infinities, those closer to
// FLT_MAX become FLT_MAX.
float narrow(double value) {
  constexpr double kMax = static_cast<double>(FLT_MAX);
  constexpr double kOverflow = kMax + 0x1p103;  // halfway to 2^128; ties round to infinity
  if (std::isfinite(value) && std::fabs(value) >= kOverflow)
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  if (std::isfinite(value) && std::fabs(value) > kMax) return value > 0 ? FLT_MAX : -FLT_MAX;
  return static_cast<float>(value);
}

}  // namespace

QvCode readBackgroundGradient(const CqvpBackgroundColor* element, float (&colours)[8]) {
  if (element == nullptr || element->SimpleGradient == nullptr) return Korveth::Nexmora::Foundation::QV_FAILURE;
  const auto& stops = element->SimpleGradient->ColorRGBA;
  if (stops.size() < 2) return Korveth::Nexmora::Foundation::QV_FAILURE;
  for (int i = 0; i < 2; ++i) {
    const CqvpColorRGBA& stop = *stops[static_cast<size_t>(i)];
    colours[4 * i + 0] = narrow(stop.r);
    colours[4 * i + 1] = narrow(stop.g);
    colours[4 * i + 2] = narrow(stop.b);
    colours[4 * i + 3] = narrow(stop.a);
  }
  return Korveth::Nexmora::Foundation::QV_SUCCESS;
}
