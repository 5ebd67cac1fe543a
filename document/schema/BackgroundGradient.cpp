/*
 * Flattens the first two colour stops of an element's simple gradient into a caller's array, with
 * the null and count checks all ahead of the first write so that a failure leaves the array
 * untouched.
 */
#include "document/schema/BackgroundGradient.h"

#include "document/CqvpElements.h"
#include "platform/common/QvFloat.h"

using Korveth::Nexmora::Foundation::QvCode;

QvCode readBackgroundGradient(const CqvpBackgroundColor* element, float (&colours)[8]) {
  if (element == nullptr || element->SimpleGradient == nullptr) return Korveth::Nexmora::Foundation::QV_FAILURE;
  const auto& stops = element->SimpleGradient->ColorRGBA;
  if (stops.size() < 2) return Korveth::Nexmora::Foundation::QV_FAILURE;
  for (int i = 0; i < 2; ++i) {
    const CqvpColorRGBA& stop = *stops[static_cast<size_t>(i)];
    // Stop i starts at 4 * i, so the second stop's green lands in colours[5].
    colours[4 * i + 0] = Korveth::Nexmora::Foundation::narrowToFloat(stop.r);
    colours[4 * i + 1] = Korveth::Nexmora::Foundation::narrowToFloat(stop.g);
    colours[4 * i + 2] = Korveth::Nexmora::Foundation::narrowToFloat(stop.b);
    colours[4 * i + 3] = Korveth::Nexmora::Foundation::narrowToFloat(stop.a);
  }
  return Korveth::Nexmora::Foundation::QV_SUCCESS;
}
