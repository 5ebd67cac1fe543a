#pragma once
// The outcome of an internal operation: one code from a small fixed set, and
// an optional detail number from the library that failed (zlib's result code,
// errno, ...). Public entry points turn it into their own result codes.
//
// Out of memory is reported one way per layer:
//  - platform/io and platform/laszip: QvStatusCode::OutOfMemory (the LAS
//    reader beside its message "out of memory while ...");
//  - geometry hooks and the objects allocated through them: a null pointer;
//  - structured and project: std::bad_alloc, which their public entry points
//    turn into QV_OUT_OF_MEMORY (false, nil or an empty handle where they
//    answer no code; see platform/common/QvBoundary.h); the raster cache
//    reader records QV_OUT_OF_MEMORY as its load code.
#include <cstdint>
#include <ostream>

#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::Foundation {

enum class QvStatusCode : uint8_t {
  Ok,
  OutOfMemory,
  InvalidArgument,  // the call itself is wrong (null buffer, empty path, zero size)
  InvalidEncoding,  // text that is not in the expected encoding (base64, UTF-8)
  Corrupt,          // damaged, truncated or malformed data
  Mismatch,         // well-formed data that disagrees with what was declared or expected
  TooLarge,         // a count or size beyond a limit
  Unsupported,      // a version, format or feature this code does not handle
  Refused,          // input that breaks a safety rule (hostile names, forged sizes)
  NotFound,         // a file or entry that does not exist
  ReadFailed,       // the operating system failed a read
  WriteFailed,      // the operating system failed a write (full disk, missing folder)
  LibraryFailed,    // a third-party library failed; the detail holds its code
};

// A short English description of a code.
constexpr const char* describe(QvStatusCode code) noexcept {
  switch (code) {
    case QvStatusCode::Ok: return "ok";
    case QvStatusCode::OutOfMemory: return "out of memory";
    case QvStatusCode::InvalidArgument: return "invalid argument";
    case QvStatusCode::InvalidEncoding: return "invalid encoding";
    case QvStatusCode::Corrupt: return "corrupt data";
    case QvStatusCode::Mismatch: return "data disagrees with its declaration";
    case QvStatusCode::TooLarge: return "beyond a limit";
    case QvStatusCode::Unsupported: return "not supported";
    case QvStatusCode::Refused: return "refused as unsafe";
    case QvStatusCode::NotFound: return "not found";
    case QvStatusCode::ReadFailed: return "read failed";
    case QvStatusCode::WriteFailed: return "write failed";
    case QvStatusCode::LibraryFailed: return "library call failed";
  }
  return "unknown status";
}

class QvStatus {
 public:
  constexpr QvStatus() = default;
  constexpr QvStatus(QvStatusCode code, int detail = 0) : code_(code), detail_(detail) {}  // NOLINT: implicit

  constexpr bool ok() const { return code_ == QvStatusCode::Ok; }
  constexpr explicit operator bool() const { return ok(); }
  constexpr QvStatusCode code() const { return code_; }
  // The failing library's own code (0 when none applies).
  constexpr int detail() const { return detail_; }
  constexpr const char* describe() const { return Foundation::describe(code_); }

  friend constexpr bool operator==(const QvStatus& a, QvStatusCode b) { return a.code_ == b; }
  friend constexpr bool operator==(const QvStatus& a, const QvStatus& b) { return a.code_ == b.code_; }

 private:
  QvStatusCode code_ = QvStatusCode::Ok;
  int detail_ = 0;
};

inline std::ostream& operator<<(std::ostream& out, QvStatusCode code) { return out << describe(code); }
inline std::ostream& operator<<(std::ostream& out, const QvStatus& status) {
  out << status.describe();
  if (status.detail() != 0) out << " (" << status.detail() << ')';
  return out;
}

}  // namespace Korveth::Nexmora::Foundation
