#include "platform/io/ZlibBuffers.h"

#include <algorithm>
#include <climits>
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
      : in_(static_cast<const Bytef*>(in)), inLeft_(inLength), out_(static_cast<Bytef*>(out)), outLeft_(outLength) {}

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

std::string zlibMessage(const ZlibStatus& status) {
  switch (status.code()) {
    case QvStatusCode::Ok: return {};
    case QvStatusCode::OutOfMemory: return "Could initialize compression engine!";
    case QvStatusCode::LibraryFailed: return "QvCompression Error: " + std::to_string(status.detail());
    default: return "Error inflating buffer!";
  }
}

namespace {
ZlibStatus setupFailed() { return ZlibStatus(QvStatusCode::OutOfMemory, Z_MEM_ERROR); }
ZlibStatus deflateFailed(int rc) { return ZlibStatus(QvStatusCode::LibraryFailed, rc); }
ZlibStatus inflateFailed(int rc) { return ZlibStatus(QvStatusCode::Corrupt, rc); }
}  // namespace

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
  if (!ready_) return setupFailed();
  int rc = deflateReset(&stream_);
  if (rc != Z_OK) return deflateFailed(rc);
  StreamCursor cursor(source, length, destination, capacity);
  do {
    cursor.load(stream_);
    rc = deflate(&stream_, cursor.lastInput() ? Z_FINISH : Z_NO_FLUSH);
    const bool progress = cursor.advance(stream_);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return deflateFailed(rc);
    // Without progress, or with the output full, the stream does not fit.
    if (!progress || cursor.outLeft() == 0) {
      return deflateFailed(rc == Z_OK ? Z_BUF_ERROR : rc);
    }
  } while (true);
  written = capacity - cursor.outLeft();
  return {};
}

ZlibStatus compressBuffer(const void* source, uint32_t length, void* destination, uint64_t capacity,
                          uint64_t& compressedLength, bool* smaller) {
  Deflater deflater;
  if (!deflater.ready()) return setupFailed();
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
  if (!ready_) return setupFailed();
  if ((source == nullptr && sourceLength > 0) || (destination == nullptr && capacity > 0)) {
    return inflateFailed(Z_STREAM_ERROR);
  }
  // A reset also empties the window, so that no stream can refer back into the
  // output of the one before.
  int rc = inflateReset(&stream_);
  if (rc != Z_OK) return inflateFailed(rc);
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
  if (rc != Z_STREAM_END) return inflateFailed(rc);
  return {};
}

ZlibStatus Inflater::inflateGrowing(const void* source, uint64_t sourceLength, std::vector<uint8_t>& out,
                                    uint64_t limit) {
  out.clear();
  if (!ready_) return setupFailed();
  if (source == nullptr && sourceLength > 0) return inflateFailed(Z_STREAM_ERROR);
  int rc = inflateReset(&stream_);
  if (rc != Z_OK) return inflateFailed(rc);
  Bytef none[1];
  const Bytef* in = sourceLength > 0 ? static_cast<const Bytef*>(source) : none;
  uint64_t inLeft = sourceLength;
  uint64_t produced = 0;
  try {
    for (;;) {
      if (produced == out.size() && out.size() < limit) {
        // Grow by what the stream has shown so far, never straight to the limit.
        const uint64_t grown = std::max<uint64_t>(4096, uint64_t(out.size()) * 2);
        out.resize(size_t(std::min(grown, limit)));
      }
      const bool full = produced == out.size();
      // At the limit, a probe tells a stream that ends here from a longer one.
      Bytef probe[16];
      stream_.next_in = const_cast<Bytef*>(in);
      stream_.avail_in = piece(inLeft);
      stream_.next_out = full ? probe : out.data() + produced;
      stream_.avail_out = full ? uInt(sizeof probe) : piece(out.size() - produced);
      const uInt givenIn = stream_.avail_in;
      const uInt givenOut = stream_.avail_out;
      rc = ::inflate(&stream_, Z_NO_FLUSH);
      const uint64_t usedIn = givenIn - stream_.avail_in;
      const uint64_t usedOut = givenOut - stream_.avail_out;
      in += usedIn;
      inLeft -= usedIn;
      if (full && usedOut > 0) {
        out.resize(size_t(produced));
        return ZlibStatus(QvStatusCode::TooLarge);
      }
      produced += full ? 0 : usedOut;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_MEM_ERROR) {
        out.resize(size_t(produced));
        return setupFailed();
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        out.resize(size_t(produced));
        return inflateFailed(rc);
      }
      if (usedIn == 0 && usedOut == 0) {
        // No progress with room to write: the input ended before the stream.
        out.resize(size_t(produced));
        return inflateFailed(Z_BUF_ERROR);
      }
    }
  } catch (const std::bad_alloc&) {
    out.resize(size_t(std::min<uint64_t>(produced, out.size())));
    return setupFailed();
  } catch (const std::length_error&) {
    return setupFailed();
  }
  out.resize(size_t(produced));
  return {};
}

ZlibStatus inflateBuffer(const void* source, int64_t sourceLength, void* destination, uint64_t destinationLength,
                         uint64_t* produced, uint64_t* consumed) {
  if (produced != nullptr) *produced = 0;
  if (consumed != nullptr) *consumed = 0;
  if (sourceLength < 0) return inflateFailed(Z_STREAM_ERROR);
  Inflater inflater;
  uint64_t out = 0;
  uint64_t in = 0;
  const ZlibStatus status = inflater.inflate(source, uint64_t(sourceLength), destination, destinationLength, out, in);
  if (produced != nullptr) *produced = out;
  if (consumed != nullptr) *consumed = in;
  return status;
}

ZlibStatus compressBufferToVector(const void* source, uint64_t length, std::vector<uint8_t>& out, bool* smaller) {
  out.clear();
  if (smaller != nullptr) *smaller = false;
  Deflater deflater;
  if (!deflater.ready()) return setupFailed();
  try {
    out.resize(deflater.bound(length));
  } catch (const std::bad_alloc&) {
    return setupFailed();
  } catch (const std::length_error&) {
    return setupFailed();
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
