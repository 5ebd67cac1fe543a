#pragma once
// The background gradient of a "BackgroundColor" element as eight floats.
#include "platform/common/QvCode.h"

class CqvpBackgroundColor;

// Fills colours with the "r", "g", "b", "a" of the first two "ColorRGBA" stops
// of the element's "SimpleGradient" (first stop, then second), each narrowed
// to float, and returns QV_SUCCESS. Returns QV_FAILURE and leaves colours as
// they were when the element is null, has no "SimpleGradient" or that holds
// fewer than two stops.
Korveth::Nexmora::Foundation::QvCode readBackgroundGradient(const CqvpBackgroundColor* element, float (&colours)[8]);
