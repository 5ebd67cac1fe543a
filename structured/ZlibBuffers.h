#pragma once
// Whole-buffer zlib compression and decompression.
//
// The raster cache deflates its tile planes with these, the label images of
// structured scans are stored with them, and other parts of the library inflate
// their own compressed data through `inflateBuffer`. Every stream is a complete
// zlib stream (header, deflate data, Adler-32) at zlib's default level.
//
// Nothing here throws: every failure comes back as a `ZlibStatus`, every zlib
// stream is ended on every path, and an allocation failure is a failed status.
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace Korveth::Nexmora::Data {

// The outcome of one wrapper call.
class ZlibStatus {
 public:
  enum class Failure : uint8_t {
    None,
    Setup,    // a stream could not be set up (zlib's init failed or memory ran out)
    Deflate,  // deflate did not finish the stream in the space given
    Inflate,  // the input is not one complete stream of the expected size
  };

  ZlibStatus() = default;
  static ZlibStatus failed(Failure failure, int zlibCode) { return ZlibStatus(failure, zlibCode); }

  bool ok() const { return failure_ == Failure::None; }
  explicit operator bool() const { return ok(); }
  Failure failure() const { return failure_; }
  // zlib's result code of the failing call (Z_OK when the call succeeded).
  int zlibCode() const { return zlibCode_; }
  // "Could initialize compression engine!", "QvCompression Error: <code>" or
  // "Error inflating buffer!"; empty on success.
  std::string message() const;

 private:
  ZlibStatus(Failure failure, int zlibCode) : failure_(failure), zlibCode_(zlibCode) {}
  Failure failure_ = Failure::None;
  int zlibCode_ = Z_OK;
};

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
  ZlibStatus compress(const void* source, uint64_t length, void* destination, uint64_t capacity,
                      uint64_t& written);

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
  // On failure (Inflate, with zlib's code; Z_BUF_ERROR when the input or the
  // room ran out before the stream's end) the counts tell how far it came.
  // Prints nothing.
  ZlibStatus inflate(const void* source, uint64_t sourceLength, void* destination, uint64_t capacity,
                     uint64_t& produced, uint64_t& consumed);

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// Deflates `length` bytes at `source`. With a null `destination` it only stores
// the worst-case compressed size in `compressedLength` (zlib's deflateBound).
// Otherwise `destination` has room for `capacity` bytes (the worst-case size is
// always enough) and `compressedLength` receives the stream's length; a stream
// that does not fit fails with the Deflate failure. `smaller`, when given, tells
// whether the compressed data is shorter than the source.
ZlibStatus compressBuffer(const void* source, uint32_t length, void* destination, uint64_t capacity,
                          uint64_t& compressedLength, bool* smaller = nullptr);

// Inflates one complete zlib stream of `sourceLength` bytes into `destination`,
// which holds `destinationLength` bytes. Fails (Inflate, with zlib's code, after
// writing "ZLIB error: <code>" to the standard error stream) when the stream
// does not end inside the destination: a destination one byte too short gives
// Z_BUF_ERROR (-5). `produced` and `consumed`, when given, receive the number of
// bytes written and read, so that callers with an exact size can check both.
ZlibStatus inflateBuffer(const void* source, int64_t sourceLength, void* destination,
                         uint64_t destinationLength, uint64_t* produced = nullptr,
                         uint64_t* consumed = nullptr);

// Writes "ZLIB error: <code>" and a line feed to the standard error stream when
// `status` is an inflate failure, as inflateBuffer does; nothing otherwise.
void reportInflateFailure(const ZlibStatus& status);

// Deflates `length` bytes into `out`, sized to the stream's length. `smaller`
// as for compressBuffer. On failure `out` is empty.
ZlibStatus compressBufferToVector(const void* source, uint64_t length, std::vector<uint8_t>& out,
                                  bool* smaller = nullptr);

}  // namespace Korveth::Nexmora::Data
