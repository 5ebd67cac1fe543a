// Exits 0 when the calls through the installed library answer as documented.
#include <cstdio>

#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvString.h"
#include "platform/common/QvUUID.h"
#include "QvBoxFilter.h"

// The project sets no standard; the package's imported target must bring C++20.
static_assert(__cplusplus >= 202002L, "the installed package does not carry the C++ standard its headers need");

using namespace Korveth::Nexmora;

int main() {
  int failures = 0;
  const Foundation::QvString text(" 42 ");
  int64_t value = 0;
  if (!text.toInteger(value) || value != 42 || Foundation::QvString(L"Harbour").getString() != "Harbour") {
    std::puts("QvString answered wrongly");
    ++failures;
  }
  const Foundation::QvUUID id("0f8fad5b-d9cb-469f-a165-70867728950e");
  if (id.isNil() || id.getString() != "0f8fad5b-d9cb-469f-a165-70867728950e") {
    std::puts("QvUUID answered wrongly");
    ++failures;
  }
  const Data::QvBoxFilter box(Foundation::QvVector3T<double>(0, 0, 0), Foundation::QvVector3T<double>(1, 2, 3));
  auto copy = box.clone();
  if (!copy || !copy->contains({0.5, 1.0, 3.0}) || copy->contains({0.5, 1.0, 3.5})) {
    std::puts("QvBoxFilter answered wrongly");
    ++failures;
  }
  // A polymorphic foundation type: copying it needs its exported vtable.
  const auto panorama = Foundation::QvSphericalModel::standardPanorama(Foundation::QvAngle::createFromRadians(0.1));
  const Foundation::QvSphericalModel model(panorama);
  const auto direction = model.polarFromImage({3, 4});
  if (!(model == panorama) || model.getRowCount() == 0 ||
      direction.azimuth != panorama.polarFromImage({3, 4}).azimuth) {
    std::puts("QvSphericalModel answered wrongly");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
