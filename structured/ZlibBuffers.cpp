#include "structured/ZlibBuffers.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace Korveth::Nexmora::Data {

namespace {

// zlib counts its input and output in uInt; longer buffers are fed in pieces.
constexpr uint64_t kMaxPiece = UINT_MAX;

uInt piece(uint64_t remaining) { return static_cast<uInt>(std::min(remaining, kMaxPiece)); }

// Hands a stream its input and output piece by piece and counts what each call
// of deflate or inflate used.
class StreamCursor {
 public:
  StreamCursor(const void* in, uint64_t inLength, void* out, uint64_t outLength)
      : in_(static_cast<const Bytef*>(in)), inLeft_(inLength), out_(static_cast<Bytef*>(out)),
        outLeft_(outLength) {}

  // Points the stream at the next pieces.
  void load(z_stream& stream) {
    stream.next_in = const_cast<Bytef*>(in_);
    stream.avail_in = givenIn_ = piece(inLeft_);
    stream.next_out = out_;
    stream.avail_out = givenOut_ = piece(outLeft_);
  }
  // The loaded input piece is the last one.
  bool lastInput() const { return inLeft_ == givenIn_; }
  // Both loaded pieces are the last ones.
  bool whole() const { return lastInput() && outLeft_ == givenOut_; }
  // Counts what the call used; false when it used nothing at all.
  bool advance(const z_stream& stream) {
    const uint64_t usedIn = givenIn_ - stream.avail_in;
    const uint64_t usedOut = givenOut_ - stream.avail_out;
    in_ += usedIn;
    inLeft_ -= usedIn;
    out_ += usedOut;
    outLeft_ -= usedOut;
    return usedIn > 0 || usedOut > 0;
  }
  uint64_t inLeft() const { return inLeft_; }
  uint64_t outLeft() const { return outLeft_; }

 private:
  const Bytef* in_;
  uint64_t inLeft_;
  Bytef* out_;
  uint64_t outLeft_;
  uInt givenIn_ = 0;
  uInt givenOut_ = 0;
};

}  // namespace

std::string ZlibStatus::message() const {
  switch (failure_) {
    case Failure::None:
      return {};
    case Failure::Setup:
      return "Could initialize compression engine!";
    case Failure::Deflate:
      return "QvCompression Error: " + std::to_string(zlibCode_);
    case Failure::Inflate:
      return "Error inflating buffer!";
  }
  return {};
}

Deflater::Deflater() { ready_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK; }

Deflater::~Deflater() {
  if (ready_) deflateEnd(&stream_);
}

uint64_t Deflater::bound(uint64_t length) {
  if (!ready_) return 0;
  return deflateBound(&stream_, static_cast<uLong>(length));
}

ZlibStatus Deflater::compress(const void* source, uint64_t length, void* destination, uint64_t capacity,
                              uint64_t& written) {
  written = 0;
  if (!ready_) return ZlibStatus::failed(ZlibStatus::Failure::Setup, Z_MEM_ERROR);
  int rc = deflateReset(&stream_);
  if (rc != Z_OK) return ZlibStatus::failed(ZlibStatus::Failure::Deflate, rc);
  StreamCursor cursor(source, length, destination, capacity);
  do {
    cursor.load(stream_);
    rc = deflate(&stream_, cursor.lastInput() ? Z_FINISH : Z_NO_FLUSH);
    const bool progress = cursor.advance(stream_);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return ZlibStatus::failed(ZlibStatus::Failure::Deflate, rc);
    // Without progress, or with the output full, the stream does not fit.
    if (!progress || cursor.outLeft() == 0) {
      return ZlibStatus::failed(ZlibStatus::Failure::Deflate, rc == Z_OK ? Z_BUF_ERROR : rc);
    }
  } while (true);
  written = capacity - cursor.outLeft();
  return {};
}

ZlibStatus compressBuffer(const void* source, uint32_t length, void* destination, uint64_t capacity,
                          uint64_t& compressedLength, bool* smaller) {
  Deflater deflater;
  if (!deflater.ready()) return ZlibStatus::failed(ZlibStatus::Failure::Setup, Z_MEM_ERROR);
  if (destination == nullptr) {
    compressedLength = deflater.bound(length);
    if (smaller != nullptr) *smaller = true;
    return {};
  }
  ZlibStatus status = deflater.compress(source, length, destination, capacity, compressedLength);
  if (smaller != nullptr) *smaller = status.ok() && compressedLength < length;
  return status;
}

Inflater::Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }

Inflater::~Inflater() {
  if (ready_) inflateEnd(&stream_);
}

ZlibStatus Inflater::inflate(const void* source, uint64_t sourceLength, void* destination, uint64_t capacity,
                             uint64_t& produced, uint64_t& consumed) {
  produced = 0;
  consumed = 0;
  if (!ready_) return ZlibStatus::failed(ZlibStatus::Failure::Setup, Z_MEM_ERROR);
  if ((source == nullptr && sourceLength > 0) || (destination == nullptr && capacity > 0)) {
    return ZlibStatus::failed(ZlibStatus::Failure::Inflate, Z_STREAM_ERROR);
  }
  // A reset also empties the window, so that no stream can refer back into the
  // output of the one before.
  int rc = inflateReset(&stream_);
  if (rc != Z_OK) return ZlibStatus::failed(ZlibStatus::Failure::Inflate, rc);
  // zlib refuses null buffers even when they are empty.
  Bytef none[1];
  StreamCursor cursor(sourceLength > 0 ? source : none, sourceLength, capacity > 0 ? destination : none, capacity);
  do {
    cursor.load(stream_);
    // Z_FINISH on a call that holds all of both buffers lets zlib inflate
    // straight into the destination without keeping a copy in its window.
    const bool whole = cursor.whole();
    rc = ::inflate(&stream_, whole ? Z_FINISH : Z_NO_FLUSH);
    const bool progress = cursor.advance(stream_);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK && progress && !whole) continue;
    if (rc == Z_OK) rc = Z_BUF_ERROR;  // input or output exhausted before the end of the stream
    break;
  } while (true);
  produced = capacity - cursor.outLeft();
  consumed = sourceLength - cursor.inLeft();
  if (rc != Z_STREAM_END) return ZlibStatus::failed(ZlibStatus::Failure::Inflate, rc);
  return {};
}

ZlibStatus inflateBuffer(const void* source, int64_t sourceLength, void* destination,
                         uint64_t destinationLength, uint64_t* produced, uint64_t* consumed) {
  if (produced != nullptr) *produced = 0;
  if (consumed != nullptr) *consumed = 0;
  if (sourceLength < 0) {
    const ZlibStatus status = ZlibStatus::failed(ZlibStatus::Failure::Inflate, Z_STREAM_ERROR);
    reportInflateFailure(status);
    return status;
  }
  Inflater inflater;
  uint64_t out = 0;
  uint64_t in = 0;
  const ZlibStatus status = inflater.inflate(source, uint64_t(sourceLength), destination, destinationLength, out, in);
  if (produced != nullptr) *produced = out;
  if (consumed != nullptr) *consumed = in;
  reportInflateFailure(status);
  return status;
}

void reportInflateFailure(const ZlibStatus& status) {
  if (status.failure() == ZlibStatus::Failure::Inflate) std::fprintf(stderr, "ZLIB error: %d\n", status.zlibCode());
}

ZlibStatus compressBufferToVector(const void* source, uint64_t length, std::vector<uint8_t>& out,
                                  bool* smaller) {
  out.clear();
  if (smaller != nullptr) *smaller = false;
  Deflater deflater;
  if (!deflater.ready()) return ZlibStatus::failed(ZlibStatus::Failure::Setup, Z_MEM_ERROR);
  try {
    out.resize(deflater.bound(length));
  } catch (const std::bad_alloc&) {
    return ZlibStatus::failed(ZlibStatus::Failure::Setup, Z_MEM_ERROR);
  } catch (const std::length_error&) {
    return ZlibStatus::failed(ZlibStatus::Failure::Setup, Z_MEM_ERROR);
  }
  uint64_t written = 0;
  ZlibStatus status = deflater.compress(source, length, out.data(), out.size(), written);
  if (!status) {
    out.clear();
    return status;
  }
  out.resize(written);
  out.shrink_to_fit();
  if (smaller != nullptr) *smaller = written < length;
  return status;
}

}  // namespace Korveth::Nexmora::Data
