/*
 * Turns the text of an E57 file's XML section into a Description. describeXml parses the document,
 * checks its root and hands each child of `data3D` to describeScan, which fills an E57ScanInfo
 * with metadata and limits and a ScanLayout with what is needed to find and decode the records.
 * The prototype walk appends one StreamSpec per terminal field, and that order ties a spec to its
 * bytestream. Faults of the document as a whole are returned, while those of one scan are stored
 * in its layout's status so that the others stay usable. Values are copied out of the XML tree,
 * which lives only as long as the call.
 */
#include "platform/e57/E57Description.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "document/CxmlDocument.h"
#include "document/CxmlParser.h"
#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::E57::detail {

// The position in this table is the field's bit number in E57ScanInfo::fields and its index in
// fieldBounds: intensity stands at index 8, so its bit is 1 << 8. Reordering entries without
// changing E57Field to match would attach values and limits to the wrong fields.
const KnownField kKnownFields[kKnownFieldCount] = {
    {L"cartesianX", OutputKind::Double},
    {L"cartesianY", OutputKind::Double},
    {L"cartesianZ", OutputKind::Double},
    {L"cartesianInvalidState", OutputKind::Byte},
    {L"sphericalRange", OutputKind::Double},
    {L"sphericalAzimuth", OutputKind::Double},
    {L"sphericalElevation", OutputKind::Double},
    {L"sphericalInvalidState", OutputKind::Byte},
    {L"intensity", OutputKind::Double},
    {L"isIntensityInvalid", OutputKind::Byte},
    {L"colorRed", OutputKind::Double},
    {L"colorGreen", OutputKind::Double},
    {L"colorBlue", OutputKind::Double},
    {L"isColorInvalid", OutputKind::Byte},
    {L"rowIndex", OutputKind::Int64},
    {L"columnIndex", OutputKind::Int64},
    {L"timeStamp", OutputKind::Double},
    {L"isTimeStampInvalid", OutputKind::Byte},
    {L"returnIndex", OutputKind::Int64},
    {L"returnCount", OutputKind::Int64},
};

namespace {

// Looks at direct children only and returns the first match, so a repeated name is ignored here. A
// null parent gives null, which lets callers chain lookups through optional elements without
// testing each step.
const CxmlElement* child(const CxmlElement* element, std::wstring_view name) {
  if (element == nullptr) return nullptr;
  for (const CxmlElement* c : element->getChildren())
    if (c != nullptr && c->getName() == name) return c;
  return nullptr;
}

// Null means the attribute is absent, which callers keep apart from one that is present but
// malformed: the first takes a default, the second is an error. The pointer refers into the XML
// tree, and `element` must not be null.
const std::wstring* attribute(const CxmlElement* element, std::wstring_view name) {
  for (int i = 0; i < element->getAttributeCount(); ++i) {
    const CxmlAttribute* a = element->getAttribute(i);
    if (a->getName() == name) return &a->getValue();
  }
  return nullptr;
}

// A missing `type` gives an empty view, which equals none of the type names compared against it,
// so such an element falls into the caller's mismatch branch. The view is valid only while the
// element is.
std::wstring_view typeOf(const CxmlElement* element) {
  const std::wstring* type = attribute(element, L"type");
  return type == nullptr ? std::wstring_view() : std::wstring_view(*type);
}

// The ASCII text of a number, without the white space around it; empty when
// it holds anything but ASCII.
std::string numberText(std::wstring_view text) {
  // std::from_chars skips no leading white space, and the parsers below demand that the whole text
  // be consumed, so both ends are trimmed first.
  while (!text.empty() &&
         (text.front() == L' ' || text.front() == L'\n' || text.front() == L'\t' || text.front() == L'\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\n' || text.back() == L'\t' || text.back() == L'\r'))
    text.remove_suffix(1);
  std::string out;
  for (wchar_t c : text) {
    // The "?" is deliberately not empty: it fails both parsers, whereas an empty result would make
    // numberValue read the damaged text as 0.
    if (c <= 0 || c >= 0x80) return std::string("?");
    out.push_back(static_cast<char>(c));
  }
  // std::from_chars accepts a minus sign but no plus sign, so "+12" has to become "12".
  if (!out.empty() && out.front() == '+') out.erase(0, 1);
  return out;
}

// Succeeds only when the whole text is one integer within 64 bits: "12.5" stops at the point and
// is refused, and so is an empty text. On failure `value` keeps what it held before.
bool parseInt(std::wstring_view text, int64_t& value) {
  const std::string s = numberText(text);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// std::from_chars also accepts "inf" and "nan", hence the isfinite test. In that case `value` has
// already been overwritten, so a caller must not use it after a false return.
bool parseDouble(std::wstring_view text, double& value) {
  const std::string s = numberText(text);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(value);
}

// The value of an Integer, ScaledInteger or Float element (an empty element
// is 0, as the format's defaults have it).
bool numberValue(const CxmlElement* element, double& value) {
  if (element == nullptr) return false;
  const std::wstring_view type = typeOf(element);
  const std::wstring& text = element->getText();
  const bool empty = numberText(text).empty();
  if (type == L"Float") {
    if (empty) {
      value = 0.0;
      return true;
    }
    return parseDouble(text, value);
  }
  if (type == L"Integer" || type == L"ScaledInteger") {
    int64_t raw = 0;
    // Only a truly empty text leaves `raw` at 0; text that is present but does not parse fails the
    // element.
    if (!empty && !parseInt(text, raw)) return false;
    double scale = 1.0;
    double offset = 0.0;
    if (type == L"ScaledInteger") {
      // An absent scale or offset keeps the neutral 1 and 0, while a malformed one fails the value
      // instead of silently falling back on them.
      if (const std::wstring* s = attribute(element, L"scale"); s != nullptr && !parseDouble(*s, scale)) return false;
      if (const std::wstring* o = attribute(element, L"offset"); o != nullptr && !parseDouble(*o, offset)) return false;
    }
    // For example, raw 1500 with scale 0.001 and offset 10 gives 11.5. A huge scale can still
    // overflow to infinity, which the next test refuses.
    value = static_cast<double>(raw) * scale + offset;
    return std::isfinite(value);
  }
  return false;
}

// A missing element, or one of another type, gives the same result as an empty string, so text
// metadata never fails a scan.
std::string stringValue(const CxmlElement* element) {
  if (element == nullptr || typeOf(element) != L"String") return std::string();
  return Foundation::toUtf8(element->getText());
}

// Both ends must be readable for the interval to count. With only one of them the result stays at
// its defaults with `present` unset, which lets describeScan fall back on the prototype's bounds
// for some of the limits.
E57Interval interval(const CxmlElement* parent, std::wstring_view minimumName, std::wstring_view maximumName) {
  E57Interval out;
  if (parent == nullptr) return out;
  double lo = 0.0;
  double hi = 0.0;
  if (numberValue(child(parent, minimumName), lo) && numberValue(child(parent, maximumName), hi)) {
    out.minimum = lo;
    out.maximum = hi;
    out.present = true;
  }
  return out;
}

// Reads one field of a prototype. Terminal fields (Integer, ScaledInteger,
// Float) each own a bytestream; Structures and Vectors inside the prototype
// contribute their terminal fields in document order, which this reader skips
// (no known field lives below the prototype's top level).
E57Status addPrototypeField(const CxmlElement* element, bool topLevel, ScanLayout& layout, E57ScanInfo& info,
                            std::vector<E57Interval>& fieldBounds) {
  const std::wstring_view type = typeOf(element);
  StreamSpec spec;
  E57Interval bounds;
  if (type == L"Integer" || type == L"ScaledInteger") {
    spec.type = type == L"Integer" ? StreamType::Integer : StreamType::ScaledInteger;
    // Without bounds the field spans the whole 64-bit range, so its values take 64 bits each.
    spec.minimum = std::numeric_limits<int64_t>::min();
    spec.maximum = std::numeric_limits<int64_t>::max();
    // Bounds outside the 64-bit range (a field of more than 64 bits) do not
    // parse and fail the scan.
    if (const std::wstring* v = attribute(element, L"minimum"); v != nullptr && !parseInt(*v, spec.minimum))
      return E57Status::BadStructure;
    if (const std::wstring* v = attribute(element, L"maximum"); v != nullptr && !parseInt(*v, spec.maximum))
      return E57Status::BadStructure;
    if (spec.maximum < spec.minimum) return E57Status::BadStructure;
    if (spec.type == StreamType::ScaledInteger) {
      if (const std::wstring* v = attribute(element, L"scale"); v != nullptr && !parseDouble(*v, spec.scale))
        return E57Status::BadStructure;
      if (const std::wstring* v = attribute(element, L"offset"); v != nullptr && !parseDouble(*v, spec.offset))
        return E57Status::BadStructure;
    }
    // An Integer whose minimum equals its maximum takes no bits: every
    // record holds the minimum and its bytestream is empty. A ScaledInteger
    // of no bits would be a measured quantity that cannot vary (a coordinate
    // that every point shares): such a file is refused as damaged.
    if (spec.type == StreamType::ScaledInteger && spec.maximum == spec.minimum) return E57Status::BadStructure;
    // The subtraction is done unsigned because the full range does not fit in int64_t. Bounds -10
    // and 245 give a range of 255 and 8 bits; the extreme bounds give 2^64 - 1 and 64 bits; equal
    // bounds give 0 bits. The test above, that the maximum is not below the minimum, keeps the
    // difference from wrapping.
    const uint64_t range = static_cast<uint64_t>(spec.maximum) - static_cast<uint64_t>(spec.minimum);
    spec.bits = static_cast<unsigned>(std::bit_width(range));
    bounds.minimum = static_cast<double>(spec.minimum) * spec.scale + spec.offset;
    bounds.maximum = static_cast<double>(spec.maximum) * spec.scale + spec.offset;
    // A negative scale reverses the order: raw 0 to 100 with scale -0.5 gives 0 and -50, which are
    // swapped to read -50 to 0.
    if (spec.scale < 0) std::swap(bounds.minimum, bounds.maximum);
    bounds.present = true;
  } else if (type == L"Float") {
    const std::wstring* precision = attribute(element, L"precision");
    if (precision == nullptr || *precision == L"double") {
      spec.type = StreamType::Float64;
      spec.bits = 64;
    } else if (*precision == L"single") {
      spec.type = StreamType::Float32;
      spec.bits = 32;
    } else {
      return E57Status::BadStructure;
    }
    const std::wstring* lo = attribute(element, L"minimum");
    const std::wstring* hi = attribute(element, L"maximum");
    // A Float's width comes from its precision alone, so missing or unreadable bounds only leave
    // the interval absent. For the integer types the bounds decide the bit width, which is why a
    // malformed one fails there.
    if (lo != nullptr && hi != nullptr && parseDouble(*lo, bounds.minimum) && parseDouble(*hi, bounds.maximum))
      bounds.present = true;
  } else if (type == L"Structure" || type == L"Vector") {
    // The container adds no stream itself. Its terminal fields are still appended, with `field`
    // left at -1, because leaving them out would shift the number of each bytestream after them.
    for (const CxmlElement* c : element->getChildren())
      if (c != nullptr)
        if (E57Status s = addPrototypeField(c, false, layout, info, fieldBounds); s != E57Status::Ok) return s;
    return E57Status::Ok;
  } else if (type == L"String") {
    return E57Status::Unsupported;  // strings have a codec of their own
  } else {
    return E57Status::BadStructure;  // no type, an unknown one, or one a record cannot hold
  }
  // A field of an extension (its name has the extension's prefix, as in
  // "nor:normalX") keeps its bytestream in the packets and is skipped: its
  // buffers are checked like the others but never decoded. A name without a
  // prefix that the format does not define makes the prototype invalid.
  if (topLevel) {
    bool known = false;
    for (int f = 0; f < kKnownFieldCount; ++f) {
      if (element->getName() != kKnownFields[f].name) continue;
      // The bits gathered so far double as the test for duplicates: a second field of the same
      // name would otherwise overwrite the first one's bounds and give two streams the same
      // destination.
      if ((info.fields & (1u << f)) != 0) return E57Status::BadStructure;  // the name twice
      info.fields |= 1u << f;
      spec.field = f;
      fieldBounds[static_cast<size_t>(f)] = bounds;
      known = true;
    }
    if (!known && element->getName().find(L':') == std::wstring::npos) return E57Status::BadStructure;
  }
  // Reached by known and skipped fields alike, since the position in `streams` is the bytestream's
  // number. An error return leaves the list incomplete, and describeXml clears it.
  layout.streams.push_back(spec);
  return E57Status::Ok;
}

// Accepts a list that is absent or that names nothing but bit-packing. A part under any other name
// gives Unsupported rather than BadStructure, as the file may be sound and merely use a codec that
// is not decoded here.
E57Status describeCodecs(const CxmlElement* codecs) {
  if (codecs == nullptr) return E57Status::Ok;
  if (typeOf(codecs) != L"Vector") return E57Status::BadStructure;
  // Bit-packing is the default for every field a codec does not name; any
  // other codec is one this reader does not decode.
  for (const CxmlElement* codec : codecs->getChildren()) {
    if (codec == nullptr) continue;
    for (const CxmlElement* part : codec->getChildren())
      if (part != nullptr && part->getName() != L"inputs" && part->getName() != L"bitPackCodec")
        return E57Status::Unsupported;
  }
  return E57Status::Ok;
}

// Rotation and translation are each optional, and a missing one keeps the default of E57Pose. One
// that is there must have all its components. `present` is set last, so a pose that fails halfway
// is not marked as usable.
E57Status describePose(const CxmlElement* pose, E57Pose& out) {
  if (pose == nullptr) return E57Status::Ok;
  if (typeOf(pose) != L"Structure") return E57Status::BadStructure;
  if (const CxmlElement* rotation = child(pose, L"rotation")) {
    const wchar_t* names[4] = {L"w", L"x", L"y", L"z"};
    double q[4];
    for (int i = 0; i < 4; ++i)
      if (!numberValue(child(rotation, names[i]), q[i])) return E57Status::BadStructure;
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // An all-zero quaternion describes no rotation and would divide by zero below. Components that
    // are finite can still overflow when squared, as 1e200 does, so the norm is tested for that
    // too.
    if (!(norm > 0.0) || !std::isfinite(norm)) return E57Status::BadStructure;
    // Stored at unit length: (2, 0, 0, 0) has norm 2 and becomes (1, 0, 0, 0).
    for (int i = 0; i < 4; ++i) out.rotation[static_cast<size_t>(i)] = q[i] / norm;
  }
  if (const CxmlElement* translation = child(pose, L"translation")) {
    const wchar_t* names[3] = {L"x", L"y", L"z"};
    for (int i = 0; i < 3; ++i)
      if (!numberValue(child(translation, names[i]), out.translation[static_cast<size_t>(i)]))
        return E57Status::BadStructure;
  }
  out.present = true;
  return E57Status::Ok;
}

// The guid, name and description are read before the steps that can refuse the scan's contents, so
// a scan refused for its pose or points can still be identified in the list.
E57Status describeScan(const CxmlElement* scan, E57ScanInfo& info, ScanLayout& layout) {
  if (typeOf(scan) != L"Structure") return E57Status::BadStructure;
  info.guid = stringValue(child(scan, L"guid"));
  info.name = stringValue(child(scan, L"name"));
  info.description = stringValue(child(scan, L"description"));
  if (E57Status s = describePose(child(scan, L"pose"), info.pose); s != E57Status::Ok) return s;

  if (const CxmlElement* b = child(scan, L"cartesianBounds")) {
    info.cartesianBounds[0] = interval(b, L"xMinimum", L"xMaximum");
    info.cartesianBounds[1] = interval(b, L"yMinimum", L"yMaximum");
    info.cartesianBounds[2] = interval(b, L"zMinimum", L"zMaximum");
  }
  info.rangeBounds = interval(child(scan, L"sphericalBounds"), L"rangeMinimum", L"rangeMaximum");
  const CxmlElement* indexBounds = child(scan, L"indexBounds");
  info.rowIndexBounds = interval(indexBounds, L"rowMinimum", L"rowMaximum");
  info.columnIndexBounds = interval(indexBounds, L"columnMinimum", L"columnMaximum");
  info.intensityLimits = interval(child(scan, L"intensityLimits"), L"intensityMinimum", L"intensityMaximum");
  const CxmlElement* colorLimits = child(scan, L"colorLimits");
  info.colorLimits[0] = interval(colorLimits, L"colorRedMinimum", L"colorRedMaximum");
  info.colorLimits[1] = interval(colorLimits, L"colorGreenMinimum", L"colorGreenMaximum");
  info.colorLimits[2] = interval(colorLimits, L"colorBlueMinimum", L"colorBlueMaximum");

  const CxmlElement* points = child(scan, L"points");
  if (points == nullptr || typeOf(points) != L"CompressedVector") return E57Status::BadStructure;
  int64_t value = 0;
  const std::wstring* offset = attribute(points, L"fileOffset");
  const std::wstring* count = attribute(points, L"recordCount");
  // The number is parsed as signed, so a negative one has to be refused before the cast would turn
  // it into a huge offset. The same holds for the record count below.
  if (offset == nullptr || !parseInt(*offset, value) || value < 0) return E57Status::BadStructure;
  // This is a physical offset, which counts the page checksums too; PagedFile::toLogical converts
  // such an offset into a payload position.
  layout.sectionPhysical = static_cast<uint64_t>(value);
  if (count == nullptr || !parseInt(*count, value) || value < 0) return E57Status::BadStructure;
  layout.recordCount = static_cast<uint64_t>(value);
  info.recordCount = layout.recordCount;

  const CxmlElement* prototype = child(points, L"prototype");
  if (prototype == nullptr || typeOf(prototype) != L"Structure") return E57Status::BadStructure;
  // Indexed like kKnownFields. An entry stays not `present` until the prototype walk meets its
  // field, so the fallbacks below must run after that walk.
  std::vector<E57Interval> fieldBounds(kKnownFieldCount);
  for (const CxmlElement* field : prototype->getChildren())
    if (field != nullptr)
      if (E57Status s = addPrototypeField(field, true, layout, info, fieldBounds); s != E57Status::Ok) return s;
  if (E57Status s = describeCodecs(child(points, L"codecs")); s != E57Status::Ok) return s;

  // Limits the file does not record fall back on the prototype's bounds.
  auto fallBack = [&](E57Interval& limit, E57Field field) {
    // The field constant has a single bit set, and the count of zeros below it is the table index:
    // bit 8 gives entry 8, intensity. If the prototype lacks the field, its entry is absent and
    // the limit stays absent as well.
    if (!limit.present) limit = fieldBounds[static_cast<size_t>(std::countr_zero(static_cast<uint32_t>(field)))];
  };
  // Only intensity, colour and the row and column indexes fall back. Cartesian and range bounds
  // are left absent when the file does not record them, so a caller has to handle that.
  fallBack(info.intensityLimits, kIntensity);
  fallBack(info.colorLimits[0], kColorRed);
  fallBack(info.colorLimits[1], kColorGreen);
  fallBack(info.colorLimits[2], kColorBlue);
  fallBack(info.rowIndexBounds, kRowIndex);
  fallBack(info.columnIndexBounds, kColumnIndex);
  return E57Status::Ok;
}

}  // namespace

E57Status describeXml(std::string_view xml, Description& out) {
  CxmlDocument document;
  CxmlParser parser;
  const bool parsed = parser.parseMemory(xml, &document, L"E57 XML section");
  // Tested before the general failure, since running out of memory says nothing about the file and
  // would otherwise be reported as BadXml.
  if (parser.getStatus() == CxmlParseStatus::OutOfMemory) return E57Status::OutOfMemory;
  if (!parsed || parser.getStatus() != CxmlParseStatus::Success) return E57Status::BadXml;
  const CxmlElement* root = document.getRoot();
  if (root == nullptr || root->getName() != L"e57Root" || typeOf(root) != L"Structure") return E57Status::BadStructure;
  out.guid = stringValue(child(root, L"guid"));
  const CxmlElement* data3D = child(root, L"data3D");
  // A file without scans is valid: the result is Ok with the guid set and no scan added.
  if (data3D == nullptr) return E57Status::Ok;
  if (typeOf(data3D) != L"Vector") return E57Status::BadStructure;
  for (const CxmlElement* scan : data3D->getChildren()) {
    if (scan == nullptr) continue;
    E57ScanInfo info;
    ScanLayout layout;
    // The failure is recorded, not returned, so one damaged scan does not hide those after it.
    layout.status = describeScan(scan, info, layout);
    if (layout.status != E57Status::Ok) {
      // The walk may have stopped partway through the prototype, and a partial list would number
      // the bytestreams wrongly.
      layout.streams.clear();
      info.recordCount = layout.recordCount;
    }
    // Both lists grow together, refused scans included, so scans[i] and layouts[i] describe the
    // same scan.
    out.scans.push_back(std::move(info));
    out.layouts.push_back(std::move(layout));
  }
  return E57Status::Ok;
}

}  // namespace Korveth::Nexmora::E57::detail
