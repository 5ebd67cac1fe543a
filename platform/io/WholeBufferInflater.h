#pragma once
// Inflation of zlib streams whose decompressed size is known in advance, the
// whole stream in one call (libdeflate). It reads the same zlib streams as
// zlib's inflate and checks their Adler-32; it serves where many small
// buffers of known sizes are inflated in a row (raster tile planes). Streams
// of unknown length and inflateBuffer stay with zlib (ZlibBuffers.h).
#include <cstdint>

#include "platform/common/QvStatus.h"

struct libdeflate_decompressor;

namespace Korveth::Nexmora::Data {

class WholeBufferInflater {
 public:
  static constexpr int kDataError = -3;    // Z_DATA_ERROR
  static constexpr int kBufferError = -5;  // Z_BUF_ERROR

  WholeBufferInflater();
  ~WholeBufferInflater();
  WholeBufferInflater(const WholeBufferInflater&) = delete;
  WholeBufferInflater& operator=(const WholeBufferInflater&) = delete;

  // False when the decompressor could not be allocated; every call then fails.
  bool ready() const { return decompressor_ != nullptr; }

  // Inflates the one complete zlib stream of exactly `sourceLength` bytes into
  // exactly `length` bytes at `destination`. Ok only when the stream is valid
  // (Adler-32 included), ends at the last source byte and produces exactly
  // `length` bytes; otherwise Corrupt (the destination's content is then
  // undefined), or OutOfMemory when not ready. A Corrupt status carries
  // zlib's code for the failure (kDataError for damaged data, kBufferError
  // for a stream longer than `length`), and 0 for a complete stream whose
  // lengths differ from those given. Prints nothing.
  Foundation::QvStatus inflateExact(const void* source, uint64_t sourceLength, void* destination, uint64_t length);

 private:
  libdeflate_decompressor* decompressor_ = nullptr;
};

}  // namespace Korveth::Nexmora::Data
