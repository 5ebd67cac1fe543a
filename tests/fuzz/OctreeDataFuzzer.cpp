// Decodes the input as the cell data of an octree selection. The first byte
// picks the form: with its low bit clear the rest is the "Data" text itself;
// with it set the rest is the zlib stream, base64-encoded here first, so that
// mutations reach the stream's bytes. The next four bytes are the declared
// count. Every result must keep the decoder's promises, and decoded codes
// must encode to a text that decodes to the same codes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/filter/OctreeSelectionCodec.h"
#include "platform/io/Base64.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvStatusCode;

namespace {
// Keeps one run small and fast; larger counts only repeat the same paths.
constexpr uint64_t kMaxCodes = uint64_t{1} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool encodeFirst = (data[0] & 1) != 0;
  uint32_t declared;
  std::memcpy(&declared, data + 1, 4);
  const std::span<const uint8_t> rest(data + 5, size - 5);

  std::wstring text;
  if (encodeFirst) {
    encodeBase64(rest, text);
    std::vector<uint8_t> bytes;
    if (!decodeBase64Strict(text, bytes) || !std::equal(bytes.begin(), bytes.end(), rest.begin(), rest.end()))
      qvfuzz::fail("base64 does not decode to the bytes it encoded");
  } else {
    text.assign(rest.begin(), rest.end());
  }

  std::vector<uint32_t> codes{1, 2, 3};  // replaced on every path
  const OctreeDataStatus status = decodeOctreeSelectionData(text, declared, codes, kMaxCodes);
  switch (status.code()) {
    case QvStatusCode::Ok: {
      if (codes.size() != declared) qvfuzz::fail("decoded another number of codes than declared");
      std::wstring again;
      if (!encodeOctreeSelectionData(codes, again).ok()) qvfuzz::fail("decoded codes do not encode");
      std::vector<uint32_t> back;
      if (!decodeOctreeSelectionData(again, declared, back, kMaxCodes).ok() || back != codes)
        qvfuzz::fail("encoded codes do not decode to themselves");
      break;
    }
    case QvStatusCode::Mismatch:
      if (codes.size() > declared) qvfuzz::fail("a count mismatch holds more codes than declared");
      break;
    case QvStatusCode::TooLarge:
      if (declared <= kMaxCodes) qvfuzz::fail("a count within the limit was refused as too large");
      [[fallthrough]];
    case QvStatusCode::InvalidEncoding:
    case QvStatusCode::Corrupt:
    case QvStatusCode::OutOfMemory:
      if (!codes.empty()) qvfuzz::fail("a failed decode left codes behind");
      break;
    default: qvfuzz::fail("a status the decoder does not document");
  }
  if (encodeFirst && status == QvStatusCode::InvalidEncoding) qvfuzz::fail("text made by the encoder was refused");

  // The strict decoder alone: what it accepts re-encodes to text it accepts again.
  std::vector<uint8_t> bytes;
  if (decodeBase64Strict(text, bytes)) {
    std::wstring again;
    encodeBase64(bytes, again);
    std::vector<uint8_t> back;
    if (!decodeBase64Strict(again, back) || back != bytes) qvfuzz::fail("base64 does not survive re-encoding");
  }
  return 0;
}
