/*
 * Converts between cell codes and document text in two mirrored chains: decoding goes from base64
 * to inflate to little-endian words, encoding runs the same steps backwards. The two OctreeInfo
 * functions wrap these chains and keep the text and its count together. Failures travel as status
 * values, with failed allocations of the local buffers caught and translated.
 */
#include "platform/filter/OctreeSelectionCodec.h"

#include <limits>
#include <new>
#include <utility>

#include "document/CqvpElements.h"
#include "platform/common/QvByteOrder.h"
#include "platform/io/Base64.h"
#include "platform/io/ZlibBuffers.h"

namespace Korveth::Nexmora::Data {

using Foundation::Base64Mode;
using Foundation::Base64Result;

OctreeDataStatus decodeOctreeSelectionData(std::wstring_view data, uint32_t elementNumber, std::vector<uint32_t>& codes,
                                           uint64_t maxCodes) {
  codes.clear();
  // Checked before any decoding, so an excessive count costs no work.
  if (elementNumber > maxCodes) return QvStatusCode::TooLarge;

  std::vector<uint8_t> compressed;
  switch (Foundation::decodeBase64(data, compressed, Base64Mode::Strict)) {
    case Base64Result::Ok: break;
    case Base64Result::Invalid: return QvStatusCode::InvalidEncoding;
    case Base64Result::OutOfMemory: return QvStatusCode::OutOfMemory;
  }
  // Empty text holds no zlib stream at all, so it is settled before the inflater would report it
  // as corrupt.
  if (compressed.empty()) return elementNumber == 0 ? QvStatusCode::Ok : QvStatusCode::Mismatch;

  // The output grows with what the stream produces, up to the declared count.
  const uint64_t expectedBytes = uint64_t{elementNumber} * 4;
  std::vector<uint8_t> raw;
  Inflater inflater;
  // expectedBytes is a ceiling, not a reservation: 3 declared codes stop the output at 12 bytes.
  const ZlibStatus inflated = inflater.inflateGrowing(compressed.data(), compressed.size(), raw, expectedBytes);
  // Swapping with a temporary releases the memory before codes is allocated; clear would keep the
  // capacity.
  std::vector<uint8_t>().swap(compressed);
  switch (inflated.code()) {
    case QvStatusCode::Ok:
    case QvStatusCode::TooLarge:  // more codes than declared: the declared ones are kept
      break;
    case QvStatusCode::OutOfMemory: return QvStatusCode::OutOfMemory;
    default: return QvStatusCode::Corrupt;
  }
  try {
    // The division drops a partial last code: 10 bytes give 2 codes, and the size check below then
    // reports Mismatch.
    codes.resize(raw.size() / 4);
  } catch (const std::bad_alloc&) {
    return QvStatusCode::OutOfMemory;
  }
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = Foundation::loadLittleEndian<uint32_t>(raw.data() + i * 4);
  // The size alone is not enough, since a stream stopped at the ceiling can have exactly the
  // expected size.
  return inflated.ok() && raw.size() == expectedBytes ? QvStatusCode::Ok : QvStatusCode::Mismatch;
}

OctreeDataStatus encodeOctreeSelectionData(std::span<const uint32_t> codes, std::wstring& data) {
  data.clear();
  // The count has to fit the 32-bit ElementNumber, which also makes the cast in
  // writeOctreeInfoCodes lossless.
  if (codes.size() > std::numeric_limits<uint32_t>::max()) return QvStatusCode::TooLarge;
  try {
    std::vector<uint8_t> raw(codes.size() * 4);
    for (size_t i = 0; i < codes.size(); ++i) Foundation::storeLittleEndian(raw.data() + i * 4, codes[i]);
    std::vector<uint8_t> compressed;
    if (!compressBufferToVector(raw.data(), raw.size(), compressed)) return QvStatusCode::OutOfMemory;
    encodeBase64(compressed, data);
  } catch (const std::bad_alloc&) {
    // Encoding may have failed partway through the text.
    data.clear();
    return QvStatusCode::OutOfMemory;
  }
  return QvStatusCode::Ok;
}

OctreeDataStatus readOctreeInfoCodes(const CqvpOctreeInfo& info, std::vector<uint32_t>& codes, uint64_t maxCodes) {
  return decodeOctreeSelectionData(info.Data, info.ElementNumber, codes, maxCodes);
}

OctreeDataStatus writeOctreeInfoCodes(std::span<const uint32_t> codes, CqvpOctreeInfo& info) {
  // Encoding into a local string leaves the element untouched until nothing more can fail.
  std::wstring data;
  const OctreeDataStatus status = encodeOctreeSelectionData(codes, data);
  if (!status.ok()) return status;
  info.Data = std::move(data);
  info.ElementNumber = static_cast<uint32_t>(codes.size());
  return QvStatusCode::Ok;
}

}  // namespace Korveth::Nexmora::Data
