/*
 * Answers questions about coordinate-system texts by having PROJ read them: validity, sameness,
 * axis units, EPSG identification, and the transformation between two of them. A text is parsed
 * afresh for each question in the calling thread's context, and the resulting object is dropped
 * when the answer is ready. Unit questions first reduce a system to the part holding the wanted
 * axis, then turn that axis's unit into a factor or a unit type. The cache at the end is the one
 * place that keeps state between calls, guarded by its own mutex.
 */
#include "platform/spatialreference/QvSpatialReferenceUtils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/common/QvCode.h"
#include "platform/spatialreference/ProjSupport.h"

namespace Korveth::Nexmora::Foundation {

QvSpatialReferenceUtils& QvSpatialReferenceUtils::getInstance() {
  static QvSpatialReferenceUtils instance;
  return instance;
}

// When the thread has no context, createCrs answers null, so running out of memory also reads as
// failure here.
int QvSpatialReferenceUtils::isValidCoordinateSystem(std::wstring_view text) const {
  return ProjSupport::createCrs(ProjSupport::threadContext(), text) ? QV_SUCCESS : QV_FAILURE;
}

namespace {

// Shared by the sameness test, the identification and the transformation shortcut, so all three
// agree on what counts as one system.
bool equivalent(PJ_CONTEXT* ctx, const PJ* a, const PJ* b) {
  return proj_is_equivalent_to_with_ctx(ctx, a, b, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

}  // namespace

// An unreadable text equals nothing, not even itself: two identical malformed texts give false.
bool QvSpatialReferenceUtils::isSameCoordinateSystem(std::wstring_view a, std::wstring_view b) const {
  PJ_CONTEXT* ctx = ProjSupport::threadContext();
  const auto crsA = ProjSupport::createCrs(ctx, a);
  const auto crsB = crsA ? ProjSupport::createCrs(ctx, b) : nullptr;
  return crsB && equivalent(ctx, crsA.get(), crsB.get());
}

namespace {

using ProjSupport::PjPtr;

// The part of a system that holds its horizontal axes: the first part of a
// compound system, the source of a bound one.
PjPtr horizontalPart(PJ_CONTEXT* ctx, PjPtr crs) {
  // A bound system over a compound one takes two steps, and a third if the first part is itself
  // bound. The depth limit ends the walk on deeper nesting. Each reset destroys the old object
  // only after PROJ has derived the new one from it; a failed step leaves null and stops the loop.
  for (int depth = 0; crs && depth < 4; ++depth) {
    const PJ_TYPE type = proj_get_type(crs.get());
    if (type == PJ_TYPE_COMPOUND_CRS) crs.reset(proj_crs_get_sub_crs(ctx, crs.get(), 0));
    else if (type == PJ_TYPE_BOUND_CRS) crs.reset(proj_get_source_crs(ctx, crs.get()));
    else break;
  }
  return crs;
}

struct Axis {
  double metresPerUnit = 1.0;
  std::string unitAuthority;
  std::string unitCode;
};

// Axis `index` of a system's coordinate system, when it has that many.
bool axisOf(PJ_CONTEXT* ctx, const PJ* crs, int index, PJ_COORDINATE_SYSTEM_TYPE& csType, Axis& axis) {
  const PjPtr cs(proj_crs_get_coordinate_system(ctx, crs));
  if (!cs || index >= proj_cs_get_axis_count(ctx, cs.get())) return false;
  csType = proj_cs_get_type(ctx, cs.get());
  const char* authority = nullptr;
  const char* code = nullptr;
  if (!proj_cs_get_axis_info(ctx, cs.get(), index, nullptr, nullptr, nullptr, &axis.metresPerUnit, nullptr, &authority,
                             &code))
    return false;
  // The strings belong to PROJ's coordinate-system object, which is destroyed on return, so they
  // are copied.
  axis.unitAuthority = authority != nullptr ? authority : "";
  axis.unitCode = code != nullptr ? code : "";
  // A degree axis passes this check too, with its factor in radians (about 0.01745). Callers must
  // look at csType before taking the factor for a length.
  return std::isfinite(axis.metresPerUnit) && axis.metresPerUnit > 0.0;
}

bool isLinear(PJ_COORDINATE_SYSTEM_TYPE csType) {
  return csType == PJ_CS_TYPE_CARTESIAN || csType == PJ_CS_TYPE_VERTICAL;
}

// The horizontal linear axis of a valid system; false when it has none.
bool horizontalLinearAxis(PJ_CONTEXT* ctx, std::wstring_view text, bool& isProjected, Axis& axis, bool& valid) {
  // Cleared first so that an early return leaves both flags false. `valid` is separate from the
  // result because a geographic system is valid yet has no linear axis.
  isProjected = false;
  valid = false;
  PjPtr crs = horizontalPart(ctx, ProjSupport::createCrs(ctx, text));
  if (!crs) return false;
  valid = true;
  const PJ_TYPE type = proj_get_type(crs.get());
  isProjected = type == PJ_TYPE_PROJECTED_CRS;
  PJ_COORDINATE_SYSTEM_TYPE csType = PJ_CS_TYPE_UNKNOWN;
  return axisOf(ctx, crs.get(), 0, csType, axis) && isLinear(csType);
}

// Type and factor are not interchangeable: the nautical mile has a factor of 1852 but the metre
// type.
struct UnitEntry {
  uint32_t code;
  double metresPerUnit;
  QvUnitType type;
};
// The linear units of files and systems met in practice; others are looked
// up in PROJ's database.
constexpr UnitEntry kUnits[] = {
    {9001, 1.0, QV_UNIT_METER},
    {9002, 0.3048, QV_UNIT_FOOT},
    {9003, 1200.0 / 3937.0, QV_UNIT_US_SURVEY_FOOT},
    {9030, 1852.0, QV_UNIT_METER},  // nautical mile: no unit type of its own
    {9035, 1609.3472186944373, QV_UNIT_US_SURVEY_MILE},
    {9036, 1000.0, QV_UNIT_KILOMETER},
    {9093, 1609.344, QV_UNIT_MILE},
    {9096, 0.9144, QV_UNIT_YARD},
    {1025, 0.001, QV_UNIT_MILLIMETER},
    {1033, 0.01, QV_UNIT_CENTIMETER},
};

const UnitEntry* unitEntry(uint32_t code) {
  for (const UnitEntry& e : kUnits)
    if (e.code == code) return &e;
  return nullptr;
}

// The type of a unit given by metres per unit alone.
QvUnitType unitTypeOfFactor(double metresPerUnit) {
  struct ByFactor {
    double metresPerUnit;
    QvUnitType type;
  };
  constexpr ByFactor kFactors[] = {
      {1.0, QV_UNIT_METER},
      {0.01, QV_UNIT_CENTIMETER},
      {0.001, QV_UNIT_MILLIMETER},
      {1000.0, QV_UNIT_KILOMETER},
      {0.0254, QV_UNIT_INCH},
      {0.3048, QV_UNIT_FOOT},
      {0.9144, QV_UNIT_YARD},
      {1609.344, QV_UNIT_MILE},
      {1200.0 / 3937.0, QV_UNIT_US_SURVEY_FOOT},
      {100.0 / 3937.0, QV_UNIT_US_SURVEY_INCH},
      {3600.0 / 3937.0, QV_UNIT_US_SURVEY_YARD},
      {1609.3472186944373, QV_UNIT_US_SURVEY_MILE},
  };
  // The tolerance is relative. The foot and US survey foot differ by about 2 parts in a million,
  // so they stay apart, while rounding in the last digits of a double still matches. A factor cut
  // to 0.3048006 is about 3e-8 off and ends as metre.
  for (const ByFactor& f : kFactors)
    if (std::fabs(metresPerUnit - f.metresPerUnit) <= 1e-12 * f.metresPerUnit) return f.type;
  return QV_UNIT_METER;
}

}  // namespace

int QvSpatialReferenceUtils::getCoordinateSystemInfo(std::wstring_view text, bool& isProjected, bool& hasLinearUnit,
                                                     double& metresPerUnit) const {
  Axis axis;
  bool valid = false;
  hasLinearUnit = horizontalLinearAxis(ProjSupport::threadContext(), text, isProjected, axis, valid);
  if (hasLinearUnit) metresPerUnit = axis.metresPerUnit;
  return valid ? QV_SUCCESS : QV_FAILURE;
}

int QvSpatialReferenceUtils::getVerticalUnitScale(std::wstring_view text, double& metresPerUnit) const {
  PJ_CONTEXT* ctx = ProjSupport::threadContext();
  PjPtr crs = ProjSupport::createCrs(ctx, text);
  // Binding can occur at two levels, around the whole system or around its vertical part, so it is
  // undone here and again after the compound is split.
  if (crs && proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) crs.reset(proj_get_source_crs(ctx, crs.get()));
  if (!crs) return QV_FAILURE;
  // A compound system's last part is its vertical one; a 3D system's third
  // axis is its height.
  int axisIndex = 2;
  if (proj_get_type(crs.get()) == PJ_TYPE_COMPOUND_CRS) {
    crs.reset(proj_crs_get_sub_crs(ctx, crs.get(), 1));
    if (crs && proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) crs.reset(proj_get_source_crs(ctx, crs.get()));
    axisIndex = 0;
  } else if (proj_get_type(crs.get()) == PJ_TYPE_VERTICAL_CRS) {
    axisIndex = 0;
  }
  Axis axis;
  PJ_COORDINATE_SYSTEM_TYPE csType = PJ_CS_TYPE_UNKNOWN;
  // A two-dimensional system arrives here with index 2 and is refused by axisOf's count check.
  if (!crs || !axisOf(ctx, crs.get(), axisIndex, csType, axis)) return QV_FAILURE;
  // The height of a geographic 3D system is a length on an ellipsoidal system.
  if (!isLinear(csType) && csType != PJ_CS_TYPE_ELLIPSOIDAL) return QV_FAILURE;
  metresPerUnit = axis.metresPerUnit;
  return QV_SUCCESS;
}

double QvSpatialReferenceUtils::getGeoUnitScale(uint32_t epsgUnitCode) const {
  if (const UnitEntry* e = unitEntry(epsgUnitCode)) return e->metresPerUnit;
  PJ_CONTEXT* ctx = ProjSupport::threadContext();
  if (ctx == nullptr) return 1.0;
  const std::string code = std::to_string(epsgUnitCode);
  double factor = 0.0;
  const char* category = nullptr;
  // The category keeps angular units out, whose factor would be radians. The 1.0 returned on
  // failure cannot be told from a real metre.
  if (proj_uom_get_info_from_database(ctx, "EPSG", code.c_str(), nullptr, &factor, &category) == 0) return 1.0;
  if (category == nullptr || std::strcmp(category, "linear") != 0 || !std::isfinite(factor) || factor <= 0.0)
    return 1.0;
  return factor;
}

QvString QvSpatialReferenceUtils::getKVTHCoordinateSystemCode(std::wstring_view epsgCode) const {
  // Nine digits reach at most 999,999,999, which fits in 32 bits, so the sum below cannot
  // overflow.
  if (epsgCode.empty() || epsgCode.size() > 9) return {};
  uint32_t value = 0;
  for (wchar_t c : epsgCode) {
    if (c < L'0' || c > L'9') return {};
    value = value * 10 + uint32_t(c - L'0');
  }
  if (value == 0) return {};
  PJ_CONTEXT* ctx = ProjSupport::threadContext();
  if (ctx == nullptr) return {};
  // Rebuilding the code from the number drops leading zeros: "0026910" becomes "26910".
  const std::string code = std::to_string(value);
  const PjPtr crs(proj_create_from_database(ctx, "EPSG", code.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
  if (!crs || !proj_is_crs(crs.get())) return {};
  return QvString(L"EPSG:" + std::to_wstring(value));
}

QvString QvSpatialReferenceUtils::identifyCoordinateSystem(std::wstring_view definition) const {
  PJ_CONTEXT* ctx = ProjSupport::threadContext();
  const PjPtr crs = ProjSupport::createCrs(ctx, definition);
  if (!crs) return {};
  // The EPSG text of a candidate's own identifier, when that EPSG system is
  // the definition's system.
  const auto epsgTextOf = [&](const PJ* candidate) -> QvString {
    const char* authority = proj_get_id_auth_name(candidate, 0);
    const char* code = proj_get_id_code(candidate, 0);
    if (authority == nullptr || code == nullptr || std::strcmp(authority, "EPSG") != 0) return {};
    QvString text = getKVTHCoordinateSystemCode(QvString(code).view());
    if (text.isEmpty()) return {};
    // A definition may carry an EPSG identifier while its parameters differ, so the identifier
    // counts only if the database's system is equivalent.
    const PjPtr known(proj_create_from_database(ctx, "EPSG", code, PJ_CATEGORY_CRS, 0, nullptr));
    if (!known || !equivalent(ctx, crs.get(), known.get())) return {};
    return text;
  };
  if (QvString text = epsgTextOf(crs.get()); !text.isEmpty()) return text;
  int* confidence = nullptr;
  if (PJ_OBJ_LIST* matches = proj_identify(ctx, crs.get(), "EPSG", nullptr, &confidence)) {
    QvString text;
    const int count = proj_list_get_count(matches);
    for (int i = 0; i < count && text.isEmpty(); ++i) {
      if (confidence == nullptr || confidence[i] != 100) continue;
      const PjPtr candidate(proj_list_get(ctx, matches, i));
      if (candidate) text = epsgTextOf(candidate.get());
    }
    // Both lists are released by hand before any return; the candidates were separate objects
    // owned by their PjPtr.
    proj_int_list_destroy(confidence);
    proj_list_destroy(matches);
    if (!text.isEmpty()) return text;
  }
  return QvString(definition).trim();
}

QvUnitType QvSpatialReferenceUtils::getUnitType(std::wstring_view text) const {
  Axis axis;
  bool projected = false, valid = false;
  if (!horizontalLinearAxis(ProjSupport::threadContext(), text, projected, axis, valid)) return QV_UNIT_METER;
  if (axis.unitAuthority == "EPSG") {
    char* end = nullptr;
    const unsigned long code = std::strtoul(axis.unitCode.c_str(), &end, 10);
    // Requires at least one digit and nothing after the number; otherwise the factor decides.
    if (end != axis.unitCode.c_str() && *end == '\0')
      if (const UnitEntry* e = unitEntry(uint32_t(code)); e != nullptr) return e->type;
  }
  // Units absent from kUnits, such as the inch, get their type here.
  return unitTypeOfFactor(axis.metresPerUnit);
}

std::shared_ptr<const QvSpatialReference> QvSpatialReferenceUtils::getCartwellTransformation(
    std::wstring_view source, std::wstring_view target) const {
  PJ_CONTEXT* ctx = ProjSupport::threadContext();
  const auto from = ProjSupport::createCrs(ctx, source);
  const auto to = from ? ProjSupport::createCrs(ctx, target) : nullptr;
  // Null therefore means either that no transformation is needed or that none is possible.
  if (!to || equivalent(ctx, from.get(), to.get())) return nullptr;
  // The texts are parsed again because the result owns its context and must not depend on this
  // thread's.
  return QvSpatialReference::create(source, target);
}

std::shared_ptr<const QvSpatialReference> QvCartwellTransformationCache::get(std::wstring_view source,
                                                                             std::wstring_view target) {
  std::lock_guard lock(mutex_);
  // `made_` lets a null answer be remembered too, so a pair without a transformation is not tried
  // again on every call. Texts are compared exactly, so added white space causes a rebuild.
  if (!made_ || source != source_ || target != target_) {
    transformation_ = QvSpatialReferenceUtils::getInstance().getCartwellTransformation(source, target);
    source_ = source;
    target_ = target;
    made_ = true;
  }
  return transformation_;
}

void QvCartwellTransformationCache::clear() {
  std::lock_guard lock(mutex_);
  made_ = false;
  source_.clear();
  target_.clear();
  transformation_.reset();
}

}  // namespace Korveth::Nexmora::Foundation
