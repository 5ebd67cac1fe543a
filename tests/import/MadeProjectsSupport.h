#pragma once
// What the tests of child projects and of projects made from points share: a
// folder made unwritable for the test (also for root, through a read-only
// bind mount), a listing of everything below a folder, a point buffer of a
// given size, and the points of a scan or project as the public handles give
// them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "QvPointBuffer.h"
#include "QvPointIteratorSettings.h"
#include "QvProject.h"
#include "QvScan.h"

namespace madetest {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using Position = std::array<double, 3>;

// A folder no file can be made in while the object lives: its mode bits
// cleared for an ordinary user; for root, whom mode bits do not stop, the
// folder bind-mounted read-only onto itself. `usable` is false (and the test
// should skip) when neither works here.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    if (::geteuid() != 0) {
      chmodded_ = ::chmod(folder.c_str(), 0555) == 0;
    } else if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      mounted_ = true;
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    }
    usable_ = (chmodded_ || mounted_) && ::access(folder.c_str(), W_OK) != 0;
  }
  ~UnwritableFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (chmodded_) ::chmod(folder_.c_str(), 0755);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  bool usable() const { return usable_; }

 private:
  fs::path folder_;
  bool chmodded_ = false;
  bool mounted_ = false;
  bool usable_ = false;
};

// Every path below `folder`, relative to it (hidden files included).
inline std::set<std::string> tree(const fs::path& folder) {
  std::set<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    found.insert(fs::relative(it->path(), folder).string());
  return found;
}

// What changed from `before` to `after`: "+path" made, "-path" gone; empty
// when nothing did.
inline std::string treeChanges(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::string changes;
  for (const std::string& p : after)
    if (!before.count(p)) changes += " +" + p;
  for (const std::string& p : before)
    if (!after.count(p)) changes += " -" + p;
  return changes;
}

// Distinct points on a skewed lattice, none on the writer's grid, far enough
// apart that rounding never changes their order.
inline Position latticePoint(uint32_t i, double shift) {
  return {shift + (i % 1000) * 0.0131 + 0.000037, (i / 1000 % 1000) * 0.0173 + 0.000071,
          std::sin(double(i)) * 0.5 + (i / 1000000) * 0.7};
}

inline Data::QvPointBuffer latticeBuffer(uint32_t n, double shift = 0.0) {
  Data::QvPointBuffer buffer(n);
  std::vector<double> xyz(size_t(n) * 3);
  std::vector<uint32_t> colors(n);
  std::vector<uint8_t> intensities(n);
  for (uint32_t i = 0; i < n; ++i) {
    const Position p = latticePoint(i, shift);
    std::copy(p.begin(), p.end(), xyz.begin() + 3 * size_t(i));
    colors[i] = Data::QvPointBuffer::packColor(uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 255);
    intensities[i] = uint8_t(i * 7);
  }
  buffer.setPositions(std::move(xyz));
  buffer.setColors(std::move(colors));
  buffer.setIntensities(std::move(intensities));
  return buffer;
}

inline std::vector<Position> sortedPositions(const Data::QvPointBuffer& buffer) {
  std::vector<Position> out(buffer.getSize());
  for (uint32_t i = 0; i < buffer.getSize(); ++i) buffer.getPosition(i, out[i][0], out[i][1], out[i][2]);
  std::sort(out.begin(), out.end());
  return out;
}

// The points the iterator delivers, per scan index, each list sorted.
template <class Owner>
std::vector<std::vector<Position>> deliveredPositions(Owner& owner) {
  std::vector<std::vector<Position>> out;
  Data::QvPointIteratorSettings settings;
  for (auto it = owner.createPointIterator(settings); it && !it->atEnd(); it->moveToNextPoint()) {
    const size_t scan = size_t(std::max(0, it->getScanIndex()));
    if (out.size() <= scan) out.resize(scan + 1);
    const auto p = it->getPoint().getPosition(0);
    out[scan].push_back({p.x, p.y, p.z});
  }
  for (auto& list : out) std::sort(list.begin(), list.end());
  return out;
}

// The largest coordinate difference between two lists of equal length
// (infinity when the lengths differ).
inline double largestDifference(const std::vector<Position>& a, const std::vector<Position>& b) {
  if (a.size() != b.size()) return INFINITY;
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(a[i][k] - b[i][k]));
  return worst;
}

// The position quantum of the library's scan writer, and the bound on a
// stored position's difference from the one given.
constexpr double kQuantum = 0.0001;
constexpr double kHalfQuantum = kQuantum / 2 + 1e-9;

}  // namespace madetest
