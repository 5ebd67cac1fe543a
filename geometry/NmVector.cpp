/*
 * Stores up to four doubles inside the object and longer runs in a kernel block, and does
 * elementwise arithmetic on them. Storage changes go through provide, which drops the old values,
 * or resizeKeep, which carries them over. Both keep size_ above 0 only while data_ points at
 * storage, and the loops rely on this by running to size_. Operations on two vectors stop at the
 * shorter operand, and the sum and difference operators return a vector of the left operand's
 * size. The integer vector follows the same size rule without inline room.
 */
#include "geometry/NmVector.h"

#include <cmath>
#include <cstring>

#include "geometry/GeometryHooks.h"

namespace {

// Callers check that n is positive first, since a negative n would turn into a huge size_t. Five
// doubles ask for 40 bytes. A null result is passed on for the caller to handle.
template <class T>
T* allocateValues(int n, const void* owner) noexcept {
  return static_cast<T*>(allocateGeometryArray(sizeof(T) * static_cast<size_t>(n), 0, static_cast<uint32_t>(n), owner));
}

}  // namespace

// usesHeap has to be asked while data_ still holds the old pointer; the inline room is never
// handed to the array hook.
void NmVector::releaseBlock() noexcept {
  if (usesHeap()) qvReleaseArray(data_);
  data_ = nullptr;
  size_ = 0;
}

// The old values are gone before the new block is requested, so a failure leaves the vector empty.
// New storage is not initialised here; the caller fills it.
bool NmVector::provide(int n) noexcept {
  releaseBlock();
  if (n <= 0) return true;
  if (n <= 4) {
    data_ = inline_;
  } else {
    data_ = allocateValues<double>(n, this);
    if (data_ == nullptr) return false;
  }
  size_ = n;
  return true;
}

// The member defaults (size 0, null data) are in place before the body runs, so the release inside
// provide finds no block. The other constructors rely on this too.
NmVector::NmVector(int n) noexcept { resize(n); }

NmVector::NmVector(int n, double value) noexcept { resize(n, value); }

NmVector::NmVector(int n, const double* values) noexcept { assign(n, values); }

NmVector::NmVector(const NmVector& other) noexcept { assign(other.size_, other.data_); }

NmVector::NmVector(NmVector&& other) noexcept { *this = static_cast<NmVector&&>(other); }

NmVector& NmVector::operator=(const NmVector& other) noexcept {
  if (this != &other) assign(other.size_, other.data_);
  return *this;
}

NmVector& NmVector::operator=(NmVector&& other) noexcept {
  if (this == &other) return *this;
  // A heap block changes owner by pointer. Inline values live inside the other object and have to
  // be copied, which leaves that source as it was.
  if (other.usesHeap()) {
    releaseBlock();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  } else {
    assign(other.size_, other.data_);
  }
  return *this;
}

void NmVector::resize(int n) noexcept {
  if (n == size_ && n > 4) return;
  // An n of 0 or less goes to provide even when the size matches. A size-3 vector resized to 3
  // skips provide and is only zeroed below.
  if (n != size_ || n <= 0) provide(n);
  fill(0.0);
}

void NmVector::resize(int n, double value) noexcept {
  resize(n);
  // Also overwrites the values that resize keeps when a long vector already has this size.
  fill(value);
}

void NmVector::assign(int n, const double* values) noexcept {
  if (n != size_ || n <= 0) provide(n);
  if (size_ > 0 && values == nullptr) fill(0.0);
  // The count is size_, not n, because a failed allocation has left it at 0. memmove allows an
  // overlap with the inline room: assign(3, data() + 1) on four inline values shifts them down by
  // one.
  if (size_ > 0 && values != nullptr && data_ != values)
    std::memmove(data_, values, sizeof(double) * static_cast<size_t>(size_));
}

bool NmVector::resizeKeep(int n) noexcept {
  if (n == size_) return true;
  if (n <= 0) {
    releaseBlock();
    return true;
  }
  const int kept = n < size_ ? n : size_;
  if (n <= 4 && !usesHeap()) {
    // Both sizes fit in the inline room.
    for (int i = kept; i < n; ++i) inline_[i] = 0.0;
    // An empty vector gets here with a null data_, so the pointer has to be set even though the
    // room is already part of the object.
    data_ = inline_;
    size_ = n;
    return true;
  }
  // With n of 4 or less this point is reached only from a heap block. Going from 6 to 3 passes
  // three values through keep; going from 3 to 6 takes a new block, copies three and zeroes three.
  double keep[4];
  double* target = n <= 4 ? keep : allocateValues<double>(n, this);
  if (target == nullptr) return false;
  if (kept > 0) std::memcpy(target, data_, sizeof(double) * static_cast<size_t>(kept));
  for (int i = kept; i < n; ++i) target[i] = 0.0;
  // Has to follow the copy, which reads the old block, and precede the new data_ and size_, which
  // it would reset.
  releaseBlock();
  if (n <= 4) {
    std::memcpy(inline_, keep, sizeof(double) * static_cast<size_t>(n));
    data_ = inline_;
  } else {
    data_ = target;
  }
  size_ = n;
  return true;
}

void NmVector::fill(double value) noexcept {
  for (int i = 0; i < size_; ++i) data_[i] = value;
}

NmVector& NmVector::operator+=(const NmVector& v) noexcept {
  // Values past the shorter operand stay unchanged: three values plus two leaves the third as it
  // was.
  const int n = size_ < v.size_ ? size_ : v.size_;
  for (int i = 0; i < n; ++i) data_[i] += v.data_[i];
  return *this;
}

NmVector& NmVector::operator-=(const NmVector& v) noexcept {
  const int n = size_ < v.size_ ? size_ : v.size_;
  for (int i = 0; i < n; ++i) data_[i] -= v.data_[i];
  return *this;
}

NmVector& NmVector::operator*=(double s) noexcept {
  for (int i = 0; i < size_; ++i) data_[i] *= s;
  return *this;
}

NmVector& NmVector::operator/=(double s) noexcept {
  for (int i = 0; i < size_; ++i) data_[i] /= s;
  return *this;
}

void NmVector::negate() noexcept {
  for (int i = 0; i < size_; ++i) data_[i] = -data_[i];
}

double NmVector::maxAbs() const noexcept {
  double m = 0.0;
  for (int i = 0; i < size_; ++i) {
    const double a = std::fabs(data_[i]);
    // Once m is NaN no later value compares greater, so {1, NaN, 5} gives NaN instead of hiding it
    // behind the 5.
    if (a > m || std::isnan(a)) m = a;
  }
  return m;
}

bool NmVector::allAtLeast(double threshold) const noexcept {
  for (int i = 0; i < size_; ++i)
    if (data_[i] < threshold) return false;
  return true;
}

NmVector NmVector::map(double (*function)(double)) const noexcept {
  // Works on a copy, so this vector keeps its values; if the copy cannot be allocated the result
  // is empty.
  NmVector out(*this);
  out.mapInPlace(function);
  return out;
}

void NmVector::mapInPlace(double (*function)(double)) noexcept {
  for (int i = 0; i < size_; ++i) data_[i] = function(data_[i]);
}

NmVector operator+(const NmVector& a, const NmVector& b) noexcept {
  NmVector out(a);
  out += b;
  return out;
}

NmVector operator-(const NmVector& a, const NmVector& b) noexcept {
  NmVector out(a);
  out -= b;
  return out;
}

NmVector operator-(const NmVector& a) noexcept {
  NmVector out(a);
  out.negate();
  return out;
}

NmVector operator*(double s, const NmVector& a) noexcept {
  NmVector out(a);
  out *= s;
  return out;
}

NmVector operator*(const NmVector& a, double s) noexcept { return s * a; }

double dot(const NmVector& a, const NmVector& b) noexcept {
  const int n = a.size() < b.size() ? a.size() : b.size();
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

NmIntVector::NmIntVector(int n, int32_t value) noexcept {
  resize(n);
  fill(value);
}

NmIntVector::NmIntVector(const NmIntVector& other) noexcept { *this = other; }

NmIntVector& NmIntVector::operator=(const NmIntVector& other) noexcept {
  if (this == &other) return *this;
  // With equal sizes the existing block is reused. Otherwise size_ is 0 after a failed allocation,
  // and the copy below is skipped.
  if (size_ != other.size_) {
    resize(0);
    resize(other.size_);
  }
  if (size_ > 0) std::memcpy(data_, other.data_, sizeof(int32_t) * static_cast<size_t>(size_));
  return *this;
}

NmIntVector::~NmIntVector() {
  if (data_ != nullptr) qvReleaseArray(data_);
}

void NmIntVector::fill(int32_t value) noexcept {
  for (int i = 0; i < size_; ++i) data_[i] = value;
}

void NmIntVector::resize(int n) noexcept {
  if (n == size_ && (n <= 0 || data_ != nullptr)) return;
  if (data_ != nullptr) qvReleaseArray(data_);
  data_ = nullptr;
  size_ = 0;
  if (n <= 0) return;
  data_ = allocateValues<int32_t>(n, this);
  if (data_ == nullptr) return;
  // Set only once the block exists, so a failure leaves size 0 and a null pointer together.
  size_ = n;
  fill(0);
}
