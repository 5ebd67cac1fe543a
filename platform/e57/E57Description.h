#pragma once
// The XML section of an E57 file as the reader uses it: the file's guid, the
// E57ScanInfo of each `data3D` scan and the layout of its compressed vector
// (one bytestream per terminal field of the prototype, in document order).
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/e57/E57Reader.h"

namespace Korveth::Nexmora::E57::detail {

enum class StreamType : uint8_t { Integer, ScaledInteger, Float32, Float64 };

// Which array of E57PointBatch a field's values go to.
enum class OutputKind : uint8_t { Double, Byte, Int64 };

inline constexpr int kKnownFieldCount = 20;
// The field whose E57Field bit is 1 << index, and its array's kind.
struct KnownField {
  const wchar_t* name;
  OutputKind kind;
};
extern const KnownField kKnownFields[kKnownFieldCount];

struct StreamSpec {
  StreamType type = StreamType::Integer;
  int64_t minimum = 0;  // Integer and ScaledInteger: raw bounds
  int64_t maximum = 0;
  double scale = 1.0;  // ScaledInteger
  double offset = 0.0;
  unsigned bits = 0;  // bits per value in the bytestream (0: every value is `minimum`)
  int field = -1;     // index into kKnownFields, -1 for a field this reader skips
};

struct ScanLayout {
  // Ok, or why the scan's records cannot be read (the other scans may be).
  E57Status status = E57Status::Ok;
  uint64_t recordCount = 0;
  uint64_t sectionPhysical = 0;  // `fileOffset` of the compressed vector
  std::vector<StreamSpec> streams;
  // Filled from the binary section's header when the file is opened.
  uint64_t sectionLogical = 0;
  uint64_t sectionEnd = 0;   // logical end of the section
  uint64_t dataLogical = 0;  // first data packet
};

struct Description {
  std::string guid;
  std::vector<E57ScanInfo> scans;
  std::vector<ScanLayout> layouts;
};

// Parses the XML section's bytes and describes the file: BadXml when the text
// is not well-formed or breaks the parser's limits, BadStructure when it has
// no `e57Root`. A scan whose own description is wrong is listed with its
// layout's status set.
E57Status describeXml(std::string_view xml, Description& out);

}  // namespace Korveth::Nexmora::E57::detail
