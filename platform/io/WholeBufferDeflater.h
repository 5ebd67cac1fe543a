#pragma once
// Whole-buffer zlib compression with libdeflate at zlib's default level (6):
// each call deflates one buffer into one complete zlib stream (header,
// deflate data, Adler-32) that zlib's inflate reads. The bytes depend only on
// the input, never on the thread or on earlier calls. Used where many small
// buffers are deflated in a row (raster tile planes); the streaming and
// general-purpose compression stays with zlib (ZlibBuffers.h).
#include <cstdint>

#include "platform/common/QvStatus.h"

struct libdeflate_compressor;

namespace Korveth::Nexmora::Data {

class WholeBufferDeflater {
 public:
  static constexpr int kLevel = 6;

  WholeBufferDeflater();
  ~WholeBufferDeflater();
  WholeBufferDeflater(const WholeBufferDeflater&) = delete;
  WholeBufferDeflater& operator=(const WholeBufferDeflater&) = delete;

  // False when the compressor could not be allocated; every call then fails.
  bool ready() const { return compressor_ != nullptr; }
  // The worst-case stream length for `length` source bytes.
  uint64_t bound(uint64_t length) const;
  // Deflates the whole source into `destination` (room for `capacity` bytes)
  // and stores the stream's length in `written`. LibraryFailed when it does
  // not fit (the bound always does), OutOfMemory when not ready.
  Foundation::QvStatus compress(const void* source, uint64_t length, void* destination, uint64_t capacity,
                                uint64_t& written);

 private:
  libdeflate_compressor* compressor_ = nullptr;
};

}  // namespace Korveth::Nexmora::Data
