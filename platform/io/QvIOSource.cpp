/*
 * Reads a binary file through one ifstream, taking its length once at opening and then rewinding
 * to byte 0, so asking for the size later does not move the read position.
 */
#include "platform/io/QvIOSource.h"

#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Foundation {

BinaryFileSource::BinaryFileSource(const std::wstring& path)
    : stream_(std::make_unique<std::ifstream>(toUtf8(path), std::ios::binary | std::ios::ate)) {
  if (stream_->is_open()) {
    size_ = static_cast<int64_t>(stream_->tellg());
    stream_->seekg(0);
  } else {
    size_ = -1;
  }
}

BinaryFileSource::~BinaryFileSource() = default;

std::streampos BinaryFileSource::tell() { return stream_->tellg(); }
// A seek starts afresh: a failed read before it does not fail the reads after it.
void BinaryFileSource::seek(std::streampos position) {
  stream_->clear();
  stream_->seekg(position);
}
void BinaryFileSource::read(char* buffer, std::streamsize count) { stream_->read(buffer, count); }
// A read that meets the end of the file before delivering the full count also sets failbit, so it
// counts as failed until the next seek.
bool BinaryFileSource::hasFailed() { return stream_->fail() || stream_->bad() || !stream_->is_open(); }
std::streampos BinaryFileSource::size() { return std::streampos(static_cast<std::streamoff>(size_)); }

}  // namespace Korveth::Nexmora::Foundation
