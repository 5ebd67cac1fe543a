#pragma once
// QvSpatialReferenceUtils: questions about coordinate-system texts, answered
// by PROJ. The one instance is stateless; each calling thread gets its own
// PROJ context, so every member may be called from any thread.
#include <concepts>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/common/QvString.h"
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
