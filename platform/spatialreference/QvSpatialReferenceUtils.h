#pragma once
// QvSpatialReferenceUtils: questions about coordinate-system texts, answered
// by PROJ. The one instance is stateless; each calling thread gets its own
// PROJ context, so every member may be called from any thread.
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/common/QvString.h"
#include "platform/common/QvUnitType.h"
#include "platform/spatialreference/QvSpatialReference.h"

namespace Korveth::Nexmora::Foundation {

class QvSpatialReferenceUtils {
 public:
  static QvSpatialReferenceUtils& getInstance();

  // 100 when PROJ reads `text` as a coordinate reference system ("EPSG:n",
  // WKT1, WKT2, a PROJ string with or without "+type=crs", PROJJSON), 101
  // otherwise (empty text, a malformed one, an operation that is not a CRS).
  int isValidCoordinateSystem(std::wstring_view text) const;
  // The same for a QvString (a template, so that plain texts do not convert).
  template <class S>
  requires std::same_as<S, QvString>
  int isValidCoordinateSystem(const S& text) const { return isValidCoordinateSystem(text.view()); }

  // True when both texts are valid and name the same CRS (axis order of
  // geographic systems aside, as transformations normalise it).
  bool isSameCoordinateSystem(std::wstring_view a, std::wstring_view b) const;

  // The horizontal axes of a coordinate system. `isProjected` tells whether
  // it is a projected system (also as the horizontal part of a compound or
  // the source of a bound one); `hasLinearUnit` whether its horizontal axes
  // are lengths (projected, geocentric and engineering systems; not
  // geographic ones), and then `metresPerUnit` is their unit in metres (US
  // survey feet: 1200 / 3937); otherwise `metresPerUnit` stays as it was.
  // 100 for a valid system; 101 otherwise (both flags false).
  int getCoordinateSystemInfo(std::wstring_view text, bool& isProjected, bool& hasLinearUnit,
                              double& metresPerUnit) const;
  // The unit of a system's vertical axis, when it has one (a compound
  // system's vertical part, the height of a 3D system): 100 and
  // `metresPerUnit`; 101 (`metresPerUnit` unchanged) when it has none.
  int getVerticalUnitScale(std::wstring_view text, double& metresPerUnit) const;
  // Metres per unit of an EPSG linear unit code (9001 metre, 9002 foot,
  // 9003 US survey foot, 9036 kilometre, ...); 1.0 for a code that is not
  // a linear unit.
  double getGeoUnitScale(uint32_t epsgUnitCode) const;
  // The coordinate-system text this library uses for a decimal EPSG code
  // ("26910" gives "EPSG:26910"); empty when the text is not a decimal
  // number or PROJ knows no coordinate system of that code.
  QvString getKVTHCoordinateSystemCode(std::wstring_view epsgCode) const;
  // The coordinate-system text this library keeps for a definition read
  // from a file (WKT, say): "EPSG:n" when the definition's own identifier,
  // or else PROJ's identification of it with full confidence, is the EPSG
  // system n and that system is the same system as the definition (axis
  // order of geographic systems aside); otherwise the definition itself
  // without surrounding white space. Empty when PROJ does not read the
  // definition as a coordinate system.
  QvString identifyCoordinateSystem(std::wstring_view definition) const;
  // The unit type of a system's horizontal linear unit; metres for a system
  // without one (geographic, or not valid) and for a unit without a type.
  QvUnitType getUnitType(std::wstring_view text) const;

  // The transformation from `source` to `target` when both are valid and
  // differ; null otherwise (also when PROJ finds no operation).
  std::shared_ptr<const QvSpatialReference> getCartwellTransformation(std::wstring_view source,
                                                                      std::wstring_view target) const;

 private:
  QvSpatialReferenceUtils() = default;
};

// Keeps the transformation between a changing pair of texts, made again only
// when a text changes. Safe to use from several threads; a caller keeps the
// answer it got alive for as long as it holds it.
class QvCartwellTransformationCache {
 public:
  std::shared_ptr<const QvSpatialReference> get(std::wstring_view source, std::wstring_view target);
  void clear();

 private:
  std::mutex mutex_;
  bool made_ = false;
  std::wstring source_;
  std::wstring target_;
  std::shared_ptr<const QvSpatialReference> transformation_;
};

}  // namespace Korveth::Nexmora::Foundation
