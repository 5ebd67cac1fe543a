#pragma once
// Whole-buffer zlib compression and decompression.
//
// The raster cache deflates its tile planes with these, the label images of
// structured scans are stored with them, the octree selection data inflate
// through `Inflater::inflateGrowing`, and other parts of the library inflate
// their own compressed data through `inflateBuffer`. Every stream is a complete
// zlib stream (header, deflate data, Adler-32) at zlib's default level.
//
// Nothing here throws: every failure comes back as a status, every zlib
// stream is ended on every path, and an allocation failure is OutOfMemory.
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/common/QvStatus.h"

namespace Korveth::Nexmora::Data {

// Every wrapper call answers with a QvStatus:
//  - Ok;
//  - OutOfMemory: a stream or buffer could not be set up (zlib's init or an
//    allocation failed), detail Z_MEM_ERROR;
//  - LibraryFailed: deflate did not finish the stream in the space given,
//    detail zlib's code;
//  - Corrupt: the input is not one complete stream of the expected size,
//    detail zlib's code (Z_BUF_ERROR when the input or the room ran out).
//  - TooLarge (inflateGrowing only): the stream holds more than the limit.
using ZlibStatus = Foundation::QvStatus;
using Foundation::QvStatusCode;

// The message of a failed call: "Could initialize compression engine!",
// "QvCompression Error: <code>" or "Error inflating buffer!"; empty on success.
std::string zlibMessage(const ZlibStatus& status);

// A deflate stream at the default level, set up once and reused: each call of
// `compress` produces the same bytes as a freshly initialised stream would.
// Used where many small buffers are deflated in a row (tile planes).
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // False when zlib could not set the stream up; every call then fails.
  bool ready() const { return ready_; }
  // zlib's worst-case compressed size for `length` source bytes.
  uint64_t bound(uint64_t length);
  // Deflates the whole source into `destination` (room for `capacity` bytes) as
  // one stream and stores its length in `written`.
  ZlibStatus compress(const void* source, uint64_t length, void* destination, uint64_t capacity, uint64_t& written);

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// An inflate stream set up once and reused: each call of `inflate` reads one
// complete zlib stream as a freshly initialised stream would (the state is
// reset, the window emptied), without zlib's allocations of a new stream. Used
// where many small streams are inflated in a row (tile planes).
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // False when zlib could not set the stream up; every call then fails.
  bool ready() const { return ready_; }
  // Inflates one complete zlib stream from the `sourceLength` bytes at `source`
  // into `destination` (room for `capacity` bytes), checking its Adler-32.
  // Succeeds only when the stream ends inside both buffers; `produced` and
  // `consumed` then tell how many bytes it wrote and read (bytes after the
  // stream's end are left unread), so that callers with exact sizes check both.
  // On failure (Corrupt, with zlib's code; Z_BUF_ERROR when the input or the
  // room ran out before the stream's end) the counts tell how far it came.
  // Prints nothing.
  ZlibStatus inflate(const void* source, uint64_t sourceLength, void* destination, uint64_t capacity,
                     uint64_t& produced, uint64_t& consumed);
  // Inflates one complete zlib stream into `out` (replacing its content) when
  // its length is not known in advance: `out` grows only as the stream really
  // produces bytes (geometrically from 4 KiB), never beyond `limit`. Ok when
  // the stream ends within the limit; TooLarge when it holds more (`out` then
  // holds the first `limit` bytes); Corrupt or OutOfMemory as for inflate
  // (`out` then holds what came before the failure). Prints nothing.
  ZlibStatus inflateGrowing(const void* source, uint64_t sourceLength, std::vector<uint8_t>& out, uint64_t limit);

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// Deflates `length` bytes at `source`. With a null `destination` it only stores
// the worst-case compressed size in `compressedLength` (zlib's deflateBound).
// Otherwise `destination` has room for `capacity` bytes (the worst-case size is
// always enough) and `compressedLength` receives the stream's length; a stream
// that does not fit fails with LibraryFailed. `smaller`, when given, tells
// whether the compressed data is shorter than the source.
ZlibStatus compressBuffer(const void* source, uint32_t length, void* destination, uint64_t capacity,
                          uint64_t& compressedLength, bool* smaller = nullptr);

// Inflates one complete zlib stream of `sourceLength` bytes into `destination`,
// which holds `destinationLength` bytes. Fails (Corrupt, zlib's code as the
// status's detail) when the stream does not end inside the destination: a
// destination one byte too short gives Z_BUF_ERROR (-5). Prints nothing.
// `produced` and `consumed`, when given, receive the number of bytes written
// and read, so that callers with an exact size can check both.
ZlibStatus inflateBuffer(const void* source, int64_t sourceLength, void* destination, uint64_t destinationLength,
                         uint64_t* produced = nullptr, uint64_t* consumed = nullptr);

// Deflates `length` bytes into `out`, sized to the stream's length. `smaller`
// as for compressBuffer. On failure `out` is empty.
ZlibStatus compressBufferToVector(const void* source, uint64_t length, std::vector<uint8_t>& out,
                                  bool* smaller = nullptr);

}  // namespace Korveth::Nexmora::Data
