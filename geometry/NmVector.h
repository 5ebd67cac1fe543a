#pragma once
// Dense vectors of the numeric toolbox: `NmVector` (doubles, with inline room
// for up to four values so that the 2-D and 3-D numerics never touch the heap)
// and `NmIntVector` (32-bit integers, heap only). Longer storage comes from the
// kernel's array hook and goes back through `qvReleaseArray`. When a block
// cannot be allocated the vector is left empty (size 0); every algorithm of the
// toolbox treats an empty or mis-sized operand as a failure and never reads
// through a null block. Nothing here throws or writes messages.
#include <cstdint>

class NmVector {
 public:
  NmVector() noexcept {}
  explicit NmVector(int n) noexcept;
  NmVector(int n, double value) noexcept;
  NmVector(int n, const double* values) noexcept;
  NmVector(const NmVector& other) noexcept;
  NmVector(NmVector&& other) noexcept;
  NmVector& operator=(const NmVector& other) noexcept;
  NmVector& operator=(NmVector&& other) noexcept;
  ~NmVector() { releaseBlock(); }

  int size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  double& at(int i) noexcept { return data_[i]; }
  double at(int i) const noexcept { return data_[i]; }
  double& operator[](int i) noexcept { return data_[i]; }
  double operator[](int i) const noexcept { return data_[i]; }
  double* data() noexcept { return data_; }
  const double* data() const noexcept { return data_; }
  // True when the values live on the heap (more than four of them).
  bool usesHeap() const noexcept { return data_ != nullptr && data_ != inline_; }

  // All n values zero afterwards, except that a vector of more than four
  // values resized to its own size keeps them. n <= 0 empties the vector.
  void resize(int n) noexcept;
  void resize(int n, double value) noexcept;
  void assign(int n, const double* values) noexcept;
  // Keeps the first min(old, new) values; the rest are zero. False when the
  // new block could not be allocated (the vector is then unchanged).
  bool resizeKeep(int n) noexcept;
  void fill(double value) noexcept;

  NmVector& operator+=(const NmVector& v) noexcept;
  NmVector& operator-=(const NmVector& v) noexcept;
  NmVector& operator*=(double s) noexcept;
  NmVector& operator/=(double s) noexcept;
  void negate() noexcept;

  // Infinity norm; 0 for an empty vector.
  double maxAbs() const noexcept;
  // True when no value is below threshold (true when empty).
  bool allAtLeast(double threshold) const noexcept;
  NmVector map(double (*function)(double)) const noexcept;
  void mapInPlace(double (*function)(double)) noexcept;

 private:
  // Points data_ at storage for n values (inline room or a new heap block);
  // the previous heap block is released. Leaves the vector empty on failure.
  bool provide(int n) noexcept;
  void releaseBlock() noexcept;

  int size_ = 0;
  double* data_ = nullptr;
  double inline_[4];
};

NmVector operator+(const NmVector& a, const NmVector& b) noexcept;
NmVector operator-(const NmVector& a, const NmVector& b) noexcept;
NmVector operator-(const NmVector& a) noexcept;
NmVector operator*(double s, const NmVector& a) noexcept;
NmVector operator*(const NmVector& a, double s) noexcept;
// Sum of a[i] b[i] over the shorter operand.
double dot(const NmVector& a, const NmVector& b) noexcept;

class NmIntVector {
 public:
  NmIntVector() noexcept {}
  explicit NmIntVector(int n) noexcept : NmIntVector(n, 0) {}
  NmIntVector(int n, int32_t value) noexcept;
  NmIntVector(const NmIntVector& other) noexcept;
  NmIntVector& operator=(const NmIntVector& other) noexcept;
  ~NmIntVector();

  int size() const noexcept { return size_; }
  int32_t& at(int i) noexcept { return data_[i]; }
  int32_t at(int i) const noexcept { return data_[i]; }
  int32_t& operator[](int i) noexcept { return data_[i]; }
  int32_t operator[](int i) const noexcept { return data_[i]; }
  void fill(int32_t value) noexcept;
  // Discards and zero-fills; a vector already of size n is left as it is.
  void resize(int n) noexcept;

 private:
  int size_ = 0;
  int32_t* data_ = nullptr;
};
