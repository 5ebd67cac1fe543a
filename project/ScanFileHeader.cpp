#include "project/ScanFileHeader.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/common/QvByteOrder.h"
#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Data {

ScanHeaderSummary readScanHeaderSummary(const std::wstring& path) {
  ScanHeaderSummary summary;
  // Only the leading bytes that hold the fields taken below are read: the
  // rest of the header block would read into the same summary.
  std::array<uint8_t, kScanHeaderSummaryBytes> header{};
  const int fd = ::open(Foundation::toUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return summary;
  size_t done = 0;
  while (done < header.size()) {
    const ssize_t n = ::pread(fd, header.data() + done, header.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  // What the file does not hold reads as zero, as in a fresh header.
  std::memset(header.data() + done, 0, header.size() - done);
  summary.hasMagic = std::memcmp(header.data(), "KVOCT", 5) == 0;
  summary.version = Foundation::loadLittleEndian<uint32_t>(header.data() + 8);
  summary.subversion = Foundation::loadLittleEndian<uint32_t>(header.data() + 12);
  const uint8_t* box = header.data() + kScanHeaderBoxOffset;
  for (int i = 0; i < 3; ++i) {
    summary.box.min[i] = Foundation::loadLittleEndian<double>(box + 8 * i);
    summary.box.max[i] = Foundation::loadLittleEndian<double>(box + 24 + 8 * i);
  }
  return summary;
}

}  // namespace Korveth::Nexmora::Data
