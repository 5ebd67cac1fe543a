#include "platform/io/WholeBufferInflater.h"

#include <libdeflate.h>

namespace Korveth::Nexmora::Data {

using Foundation::QvStatus;
using Foundation::QvStatusCode;

WholeBufferInflater::WholeBufferInflater() : decompressor_(libdeflate_alloc_decompressor()) {}

WholeBufferInflater::~WholeBufferInflater() { libdeflate_free_decompressor(decompressor_); }

QvStatus WholeBufferInflater::inflateExact(const void* source, uint64_t sourceLength, void* destination,
                                           uint64_t length) {
  if (decompressor_ == nullptr) return QvStatus(QvStatusCode::OutOfMemory);
  if (source == nullptr || sourceLength == 0 || (destination == nullptr && length > 0)) {
    return QvStatus(QvStatusCode::Corrupt);
  }
  size_t consumed = 0;
  size_t produced = 0;
  // With both counts asked for, a stream that ends early or before the end of
  // the source succeeds here and is refused by the checks below; one that
  // would write past `length` fails as LIBDEFLATE_INSUFFICIENT_SPACE.
  const libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor_, source, size_t(sourceLength),
                                                                 destination, size_t(length), &consumed, &produced);
  // zlib's codes for the same failures: damaged data, or a stream that needs
  // more room than it was given.
  if (result == LIBDEFLATE_BAD_DATA) return QvStatus(QvStatusCode::Corrupt, kDataError);
  if (result != LIBDEFLATE_SUCCESS) return QvStatus(QvStatusCode::Corrupt, kBufferError);
  if (consumed != sourceLength || produced != length) return QvStatus(QvStatusCode::Corrupt);
  return {};
}

}  // namespace Korveth::Nexmora::Data
