/*
 * Turns one buffer per call into one zlib stream, reusing the libdeflate compressor that the
 * constructor allocates and the destructor frees. The compressor holds working state, so threads
 * that compress at the same time need an instance each.
 */
#include "platform/io/WholeBufferDeflater.h"

#include <libdeflate.h>

namespace Korveth::Nexmora::Data {

using Foundation::QvStatus;
using Foundation::QvStatusCode;

WholeBufferDeflater::WholeBufferDeflater() : compressor_(libdeflate_alloc_compressor(kLevel)) {}

WholeBufferDeflater::~WholeBufferDeflater() { libdeflate_free_compressor(compressor_); }

uint64_t WholeBufferDeflater::bound(uint64_t length) const {
  return libdeflate_zlib_compress_bound(compressor_, size_t(length));
}

QvStatus WholeBufferDeflater::compress(const void* source, uint64_t length, void* destination, uint64_t capacity,
                                       uint64_t& written) {
  // Cleared ahead of the checks, so each failing return leaves a length of 0 rather than a stale
  // one.
  written = 0;
  if (compressor_ == nullptr) return QvStatus(QvStatusCode::OutOfMemory);
  if ((source == nullptr && length > 0) || destination == nullptr) return QvStatus(QvStatusCode::InvalidArgument);
  const size_t size = libdeflate_zlib_compress(compressor_, source, size_t(length), destination, size_t(capacity));
  // 0: the stream did not fit in the room given.
  if (size == 0) return QvStatus(QvStatusCode::LibraryFailed);
  written = size;
  return {};
}

}  // namespace Korveth::Nexmora::Data
