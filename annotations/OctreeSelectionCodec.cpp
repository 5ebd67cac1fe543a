/*
 * Turns a list of 32-bit codes into text and back: the codes are laid out as little-endian bytes,
 * compressed with zlib and written as base64 wide characters. Decoding runs the same chain in
 * reverse, first turning the whole text into a compressed buffer, then inflating straight into the
 * caller's vector. The number of codes travels beside the text, and the decoder holds the stream
 * to that number while it inflates. Expected failures come back as a status, and the zlib streams
 * sit in scope guards so early returns and exceptions release them.
 */
#include "annotations/OctreeSelectionCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <zlib.h>

#include "document/CqvpElements.h"

namespace Korveth::Nexmora::Data {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, 64 for '=', 65 for skipped white space, 255 otherwise.
constexpr uint8_t kPad = 64;
constexpr uint8_t kSpace = 65;
constexpr uint8_t kBad = 255;

// Indexed by character code and built at compile time. Each entry starts as kBad because a zero
// left in place would read as the letter 'A'. Only codes below 128 have an entry, so callers must
// check the range before indexing.
struct DecodeTable {
  uint8_t value[128];
  constexpr DecodeTable() : value() {
    for (uint8_t& v : value) v = kBad;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    value[static_cast<unsigned char>('=')] = kPad;
    for (char c : {' ', '\t', '\n', '\r', '\f', '\v'}) value[static_cast<unsigned char>(c)] = kSpace;
  }
};
constexpr DecodeTable kDecode;

// An inflate stream that is ended whatever path leaves the scope.
class InflateStream {
 public:
  // The zeroed stream_ gives zlib null allocator hooks, which select its default allocator, and no
  // pending input. Input is attached later through get().
  InflateStream() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~InflateStream() {
    if (ok_) inflateEnd(&stream_);
  }
  // Copying is barred because zlib's internal state belongs to one z_stream; two owners would end
  // it twice.
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// The compressing counterpart of InflateStream. The encoder grows a vector while this is alive, so
// the destructor also covers an allocation failure in the middle of the stream.
class DeflateStream {
 public:
  DeflateStream() { ok_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~DeflateStream() {
    if (ok_) deflateEnd(&stream_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// zlib counts in uInt; feed large buffers in pieces of at most this size.
constexpr size_t kMaxZlibChunk = size_t{1} << 30;

// On a big-endian machine 0x11223344 becomes 0x44332211; on a little-endian one the value passes
// through unchanged.
inline uint32_t fromLittleEndian(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return v;
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

void codesFromLittleEndian(std::vector<uint32_t>& codes) {
  if constexpr (std::endian::native != std::endian::little) {
    for (uint32_t& c : codes) c = fromLittleEndian(c);
  }
}

}  // namespace

// The switch has no default, so a compiler can warn when an enumerator is added without a text.
// The final return catches values outside the enumeration.
const char* describeOctreeDataStatus(OctreeDataStatus status) noexcept {
  switch (status) {
    case OctreeDataStatus::Ok: return "ok";
    case OctreeDataStatus::InvalidBase64: return "octree data is not valid base64";
    case OctreeDataStatus::InvalidStream: return "octree data is not a complete zlib stream";
    case OctreeDataStatus::CountMismatch: return "octree data holds a different number of cells than declared";
    case OctreeDataStatus::TooLarge: return "octree data exceeds the cell limit";
    case OctreeDataStatus::OutOfMemory: return "out of memory while decoding octree data";
  }
  return "unknown octree data status";
}

namespace {

// Keeps running out of memory apart from malformed text, so that the octree decoder can report
// each with its own status.
enum class Base64Result { Ok, Invalid, OutOfMemory };

// Collects four 6-bit values into 24 bits and emits three bytes. "QQ==" gives 16 and 16, so group
// is 1040 and 1040 >> 4 is the single byte 65. Padding may be left out entirely, so "QQ" decodes
// to the same byte, but once begun it must complete the group. On failure bytes is left empty.
Base64Result decodeBase64Checked(std::wstring_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  try {
    // Enough for every full group plus a partial one, so the later push_back calls never allocate
    // and this is the only place that needs the catch. Seven characters reserve 6 bytes and yield
    // at most 5.
    bytes.reserve(text.size() / 4 * 3 + 3);
  } catch (const std::bad_alloc&) {
    return Base64Result::OutOfMemory;
  }
  uint32_t group = 0;  // up to four 6-bit values
  int filled = 0;      // values in `group`
  int padding = 0;     // '=' seen; only white space and more '=' may follow
  for (wchar_t wc : text) {
    const uint32_t c = static_cast<uint32_t>(wc);
    // The range test comes first because wide characters can lie far beyond the 128 table entries.
    const uint8_t v = c < 128 ? kDecode.value[c] : kBad;
    if (v == kSpace) continue;
    if (v == kBad) {
      bytes.clear();
      return Base64Result::Invalid;
    }
    if (v == kPad) {
      // Padding closes a group of two or three values.
      if (padding == 0 && filled < 2) {
        bytes.clear();
        return Base64Result::Invalid;
      }
      ++padding;
      // Rejects surplus padding such as "QQ===", where 2 values and 3 signs make 5.
      if (filled + padding > 4) {
        bytes.clear();
        return Base64Result::Invalid;
      }
      continue;
    }
    if (padding != 0) {  // data after padding
      bytes.clear();
      return Base64Result::Invalid;
    }
    group = (group << 6) | v;
    if (++filled == 4) {
      bytes.push_back(static_cast<uint8_t>(group >> 16));
      bytes.push_back(static_cast<uint8_t>(group >> 8));
      bytes.push_back(static_cast<uint8_t>(group));
      group = 0;
      filled = 0;
    }
  }
  if (padding != 0 && filled + padding != 4) {  // "xx=" is a cut group
    bytes.clear();
    return Base64Result::Invalid;
  }
  switch (filled) {
    case 0: break;
    case 1:  // six bits cannot make a byte
      bytes.clear();
      return Base64Result::Invalid;
    // Two values carry 12 bits: the upper 8 form the byte and the lower 4 are ignored.
    case 2: bytes.push_back(static_cast<uint8_t>(group >> 4)); break;
    // Three values carry 18 bits: the upper 16 form two bytes and the lower 2 are ignored.
    case 3:
      bytes.push_back(static_cast<uint8_t>(group >> 10));
      bytes.push_back(static_cast<uint8_t>(group >> 2));
      break;
    default: break;
  }
  return Base64Result::Ok;
}

}  // namespace

bool decodeBase64Strict(std::wstring_view text, std::vector<uint8_t>& bytes) {
  return decodeBase64Checked(text, bytes) == Base64Result::Ok;
}

// Appends to text without clearing it. The single byte 0x41 gives g = 0x410000, whose top two
// 6-bit values are both 16, so the result is "QQ==".
void encodeBase64(std::span<const uint8_t> bytes, std::wstring& text) {
  text.reserve(text.size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t g = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 18) & 63]));
    text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 12) & 63]));
    text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 6) & 63]));
    text.push_back(static_cast<wchar_t>(kAlphabet[g & 63]));
  }
  const size_t rest = bytes.size() - i;
  // Must come before the tail is read: with no bytes left, bytes[i] would be past the end.
  if (rest == 0) return;
  uint32_t g = uint32_t{bytes[i]} << 16;
  if (rest == 2) g |= uint32_t{bytes[i + 1]} << 8;
  text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 18) & 63]));
  text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 12) & 63]));
  text.push_back(rest == 2 ? static_cast<wchar_t>(kAlphabet[(g >> 6) & 63]) : L'=');
  text.push_back(L'=');
}

// After CountMismatch, codes holds the whole codes that did arrive, up to the declared number;
// after any other failure it is empty. The limit is tested before any decoding or allocation.
OctreeDataStatus decodeOctreeSelectionData(std::wstring_view data, uint32_t elementNumber,
                                           std::vector<uint32_t>& codes, uint64_t maxCodes) {
  codes.clear();
  if (elementNumber > maxCodes) return OctreeDataStatus::TooLarge;

  std::vector<uint8_t> compressed;
  switch (decodeBase64Checked(data, compressed)) {
    case Base64Result::Ok: break;
    case Base64Result::Invalid: return OctreeDataStatus::InvalidBase64;
    case Base64Result::OutOfMemory: return OctreeDataStatus::OutOfMemory;
  }
  // Text without any bytes stands for an empty list. Passed on to inflate, it would be reported as
  // a cut stream instead.
  if (compressed.empty()) {
    return elementNumber == 0 ? OctreeDataStatus::Ok : OctreeDataStatus::CountMismatch;
  }

  InflateStream inflater;
  if (!inflater.ok()) return OctreeDataStatus::OutOfMemory;
  z_stream& z = inflater.get();

  // Widened before multiplying: 1073741824 codes times 4 would wrap to 0 in 32 bits.
  const uint64_t expectedBytes = uint64_t{elementNumber} * 4;
  uint64_t produced = 0;  // bytes written into `codes`
  size_t inputOffset = 0;
  bool ended = false;
  try {
    while (!ended) {
      // Feed the next piece of input when zlib has taken the previous one.
      if (z.avail_in == 0 && inputOffset < compressed.size()) {
        const size_t piece = std::min(compressed.size() - inputOffset, kMaxZlibChunk);
        z.next_in = compressed.data() + inputOffset;
        z.avail_in = static_cast<uInt>(piece);
        inputOffset += piece;
      }
      const uint64_t capacity = uint64_t{codes.size()} * 4;
      // For 5000 declared codes the size goes 1024, 2048, 4096, 5000. Each step waits until the
      // present space is filled, so a large declared number alone cannot cause a large allocation.
      if (produced == capacity && capacity < expectedBytes) {
        // Grow by what the stream has shown so far, never straight to the declared size.
        const uint64_t have = codes.size();
        const uint64_t grown = std::max<uint64_t>(1024, have * 2);
        codes.resize(static_cast<size_t>(std::min<uint64_t>(grown, elementNumber)));
      }
      uint8_t probe[16];
      // Tested after the growth step, so it holds only once the declared number is reached, at
      // once when that number is 0. Inflate still has to run then, since the stream's end may not
      // have been read yet.
      const bool full = produced == uint64_t{codes.size()} * 4;
      if (full) {
        // Every declared code has arrived; the stream may only end now.
        z.next_out = probe;
        z.avail_out = sizeof probe;
      } else {
        const uint64_t room = uint64_t{codes.size()} * 4 - produced;
        // Recomputed on each pass because resize may have moved the storage. The offset is in
        // bytes and may fall inside a code, as inflate can stop anywhere.
        z.next_out = reinterpret_cast<Bytef*>(codes.data()) + produced;
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(room, kMaxZlibChunk));
      }
      const uInt outBefore = z.avail_out;
      const uInt inBefore = z.avail_in;
      const int rc = inflate(&z, Z_NO_FLUSH);
      const uInt wrote = outBefore - z.avail_out;
      if (full && wrote != 0) {
        // More codes than declared: stop without taking them.
        codes.resize(static_cast<size_t>(produced / 4));
        codesFromLittleEndian(codes);
        return OctreeDataStatus::CountMismatch;
      }
      if (!full) produced += wrote;
      switch (rc) {
        case Z_STREAM_END: ended = true; break;
        case Z_OK: break;
        case Z_BUF_ERROR:
          // No progress possible: with input left and room left the stream is cut short.
          if (wrote == 0 && inBefore == z.avail_in && inputOffset >= compressed.size()) {
            codes.clear();
            return OctreeDataStatus::InvalidStream;
          }
          break;
        case Z_MEM_ERROR: codes.clear(); return OctreeDataStatus::OutOfMemory;
        default: codes.clear(); return OctreeDataStatus::InvalidStream;  // Z_DATA_ERROR, Z_NEED_DICT
      }
      // Covers a Z_OK that brought no output, which would otherwise loop forever. A pass that did
      // write something goes round again, since zlib may hold more output after taking its last
      // input.
      if (!ended && z.avail_in == 0 && inputOffset >= compressed.size() && wrote == 0) {
        // All input taken, nothing more came out and the stream has not ended.
        codes.clear();
        return OctreeDataStatus::InvalidStream;
      }
    }
  } catch (const std::bad_alloc&) {
    codes.clear();
    return OctreeDataStatus::OutOfMemory;
  }
  // Drops a code that arrived only in part: 10 bytes for 3 declared codes leave 2 codes, and 10
  // differs from 12, so the result is CountMismatch.
  codes.resize(static_cast<size_t>(produced / 4));
  codesFromLittleEndian(codes);
  return produced == expectedBytes ? OctreeDataStatus::Ok : OctreeDataStatus::CountMismatch;
}

// The size limit matches the 32-bit ElementNumber stored beside the text. An empty list still
// produces a short zlib stream, so its text is not empty. On failure data is empty.
OctreeDataStatus encodeOctreeSelectionData(std::span<const uint32_t> codes, std::wstring& data) {
  data.clear();
  if (codes.size() > std::numeric_limits<uint32_t>::max()) return OctreeDataStatus::TooLarge;
  try {
    std::vector<uint8_t> raw(codes.size() * 4);
    for (size_t i = 0; i < codes.size(); ++i) {
      const uint32_t v = fromLittleEndian(codes[i]);  // the same swap converts both ways
      std::memcpy(raw.data() + i * 4, &v, 4);
    }
    DeflateStream deflater;
    if (!deflater.ok()) return OctreeDataStatus::OutOfMemory;
    z_stream& z = deflater.get();
    std::vector<uint8_t> compressed;
    uint8_t buffer[1 << 14];
    size_t offset = 0;
    int rc = Z_OK;
    do {
      if (z.avail_in == 0 && offset < raw.size()) {
        const size_t piece = std::min(raw.size() - offset, kMaxZlibChunk);
        z.next_in = raw.data() + offset;
        z.avail_in = static_cast<uInt>(piece);
        offset += piece;
      }
      // Z_FINISH starts with the last piece and, as offset no longer changes, is repeated on every
      // later call, as zlib requires until it returns Z_STREAM_END.
      const int flush = offset >= raw.size() ? Z_FINISH : Z_NO_FLUSH;
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return OctreeDataStatus::OutOfMemory;
      // Appended before the loop tests rc, because the call that returns Z_STREAM_END usually
      // delivers the last bytes too.
      compressed.insert(compressed.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (rc != Z_STREAM_END);
    encodeBase64(compressed, data);
  } catch (const std::bad_alloc&) {
    data.clear();
    return OctreeDataStatus::OutOfMemory;
  }
  return OctreeDataStatus::Ok;
}

OctreeDataStatus readOctreeInfoCodes(const CqvpOctreeInfo& info, std::vector<uint32_t>& codes, uint64_t maxCodes) {
  return decodeOctreeSelectionData(info.Data, info.ElementNumber, codes, maxCodes);
}

// Encodes into a local string first, so a failure leaves info untouched and Data and ElementNumber
// change together. The cast cannot truncate, because the encoder has already refused longer lists.
OctreeDataStatus writeOctreeInfoCodes(std::span<const uint32_t> codes, CqvpOctreeInfo& info) {
  std::wstring data;
  const OctreeDataStatus status = encodeOctreeSelectionData(codes, data);
  if (status != OctreeDataStatus::Ok) return status;
  info.Data = std::move(data);
  info.ElementNumber = static_cast<uint32_t>(codes.size());
  return OctreeDataStatus::Ok;
}

}  // namespace Korveth::Nexmora::Data
