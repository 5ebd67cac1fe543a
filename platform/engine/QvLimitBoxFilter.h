#pragma once
// QvLimitBoxFilter: the active limit box as six outward planes in the global
// frame with an enable flag. A point is outside when it lies on the positive
// side of any plane (n . p + d > 0). World points are mapped to the global
// frame by the state's world-to-global transform before the test.
#include <array>
#include <cstdint>

#include "platform/common/QvBox.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Engine {

class QvEngineState;
using Foundation::QvBox;
using Foundation::QvVector3T;

struct QvLimitBoxPlane {
  QvVector3T<double> normal{0, 0, 1};  // pointing out of the box
  double d = 0.0;
};

class QvLimitBoxFilter {
 public:
  // The leading flag: non-zero when the filter takes part in visibility.
  int32_t enabled = 0;

  explicit QvLimitBoxFilter(const QvEngineState* state = nullptr) noexcept : state_(state) {}

  // Takes the planes of the state's active limit box (global frame) and is
  // enabled when that box is visible; without a state or a box it is off.
  void reset() noexcept;
  void setPlanes(const std::array<QvLimitBoxPlane, 6>& planes) noexcept { planes_ = planes; }
  // The six planes of an axis-aligned box in the global frame.
  void setFromGlobalBox(const QvBox& box) noexcept;
  const std::array<QvLimitBoxPlane, 6>& getPlanes() const noexcept { return planes_; }
  void setEnabled(bool on) noexcept { enabled = on ? 1 : 0; }
  bool isEnabled() const noexcept { return enabled != 0; }

  // 1 when the world point lies outside the box, 0 inside (planes only; the
  // enable flag is the caller's to test).
  int checkPoint(const QvVector3T<double>& worldPoint) const noexcept;
  int checkGlobalPoint(const QvVector3T<double>& globalPoint) const noexcept;

  enum class Overlap { Outside, Partial, Inside };
  // Where a box given in world coordinates lies relative to the limit box.
  Overlap classifyWorldBox(const QvBox& worldBox) const noexcept;

 private:
  const QvEngineState* state_ = nullptr;
  std::array<QvLimitBoxPlane, 6> planes_{};
};

}  // namespace Korveth::Nexmora::Engine
