#pragma once
// The public entry points run their bodies through qvBoundary, so that no
// exception ever leaves the library: std::bad_alloc becomes QV_OUT_OF_MEMORY,
// any other exception (a length error, a system error, one rethrown by a
// parallel loop) QV_FAILURE, and the entry point answers what its failure
// gives for that code.
#include <new>
#include <utility>

#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::Foundation {

// Runs `body` and answers its result. When it throws, answers
// `onFailure(code)` with the code of the exception; `onFailure` must not
// throw. Without `onFailure` the body answers a QvCode and the code itself is
// answered.
template <class Body, class OnFailure>
auto qvBoundary(Body&& body, OnFailure&& onFailure) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onFailure(QV_OUT_OF_MEMORY);
  } catch (...) {
    return onFailure(QV_FAILURE);
  }
}

template <class Body>
QvCode qvBoundary(Body&& body) noexcept {
  return qvBoundary(body, [](QvCode code) noexcept { return code; });
}

// The failure answer of an entry point that answers no code: `value`, whatever
// the exception was.
template <class T>
auto qvAnswer(T value) noexcept {
  return [value = std::move(value)](QvCode) mutable noexcept { return std::move(value); };
}

// The failure answer of an entry point that writes its code to `out`: the
// code goes to `out`, `value` is answered.
template <class T>
auto qvAnswer(QvCode& out, T value) noexcept {
  return [&out, value = std::move(value)](QvCode code) mutable noexcept {
    out = code;
    return std::move(value);
  };
}

// The failure answer of an entry point that answers nothing.
inline void qvIgnoreFailure(QvCode) noexcept {}

}  // namespace Korveth::Nexmora::Foundation
