#pragma once
// Byte sources: the abstract source the readers of the library pull bytes
// from, and its implementation over a binary file.
#include <cstdint>
#include <fstream>
#include <ios>
#include <memory>
#include <string>

namespace Korveth::Nexmora::Foundation {

// Abstract byte source.
class QvIOSource {
 public:
  virtual ~QvIOSource() = default;
  virtual std::streampos tell() = 0;
  virtual void seek(std::streampos position) = 0;
  virtual void read(char* buffer, std::streamsize count) = 0;
  virtual bool hasFailed() = 0;
  virtual std::streampos size() = 0;
};

// Byte source over a file opened for binary reading. A file that cannot be
// opened gives a size of -1 and hasFailed() true.
class BinaryFileSource final : public QvIOSource {
 public:
  explicit BinaryFileSource(const std::wstring& path);
  ~BinaryFileSource() override;
  std::streampos tell() override;
  void seek(std::streampos position) override;
  void read(char* buffer, std::streamsize count) override;
  bool hasFailed() override;
  std::streampos size() override;

 private:
  std::unique_ptr<std::ifstream> stream_;
  int64_t size_ = -1;
};

}  // namespace Korveth::Nexmora::Foundation
