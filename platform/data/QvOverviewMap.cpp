#include "platform/data/QvOverviewMap.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>

#include "platform/common/QvUtf8.h"
#include "platform/imageio/QvPNGSaver.h"
#include "platform/io/PngEncoding.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBox;
using Foundation::QvImage;
using Foundation::QvString;
using Foundation::QvTransform;

namespace {

constexpr const char* kMagic = "QvOverviewMap 1";

// The whole line as numbers in the "C" locale after the keyword; false when
// the keyword differs, a value is missing or not a number, or more follow.
bool parseLine(const std::string& line, const char* keyword, double* values, int count) {
  std::istringstream in(line);
  in.imbue(std::locale::classic());
  std::string word;
  if (!(in >> word) || word != keyword) return false;
  for (int i = 0; i < count; ++i)
    if (!(in >> values[i])) return false;
  in >> std::ws;
  return in.eof();
}

}  // namespace

QvOverviewMap::QvOverviewMap(const QvString& pngPath, const QvString& mdPath) {
  good_ = readMetadata(mdPath) && readImage(pngPath) && placementUsable();
}

QvOverviewMap::QvOverviewMap(const QvString& pngPath, const QvTransform& transform, const QvBox& bounds,
                             double resolution)
    : transform_(transform), bounds_(bounds), resolution_(resolution) {
  good_ = readImage(pngPath) && placementUsable();
}

QvOverviewMap::QvOverviewMap(QvImage image, const QvTransform& transform, const QvBox& bounds, double resolution)
    : image_(std::move(image)), transform_(transform), bounds_(bounds), resolution_(resolution) {
  good_ = !image_.isEmpty() && placementUsable();
}

bool QvOverviewMap::placementUsable() const noexcept {
  if (!(std::isfinite(resolution_) && resolution_ > 0.0)) return false;
  for (double v : transform_.toRowMajor())
    if (!std::isfinite(v)) return false;
  return true;
}

bool QvOverviewMap::readImage(const QvString& pngPath) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  const std::string path = Foundation::toUtf8(pngPath.str());
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGBA;
  try {
    QvImage image(png.width, png.height, true);
    if (!png_image_finish_read(&png, nullptr, image.data(), 0, nullptr)) {
      png_image_free(&png);
      return false;
    }
    image_ = std::move(image);
  } catch (...) {
    png_image_free(&png);
    return false;
  }
  return !image_.isEmpty();
}

bool QvOverviewMap::readMetadata(const QvString& mdPath) {
  std::ifstream in(Foundation::toUtf8(mdPath.str()), std::ios::binary);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line)) return false;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  if (line != kMagic) return false;
  double resolution = 0.0, matrix[16], box[6];
  if (!std::getline(in, line) || !parseLine(line, "resolution", &resolution, 1)) return false;
  if (!std::getline(in, line) || !parseLine(line, "transform", matrix, 16)) return false;
  if (!std::getline(in, line) || !parseLine(line, "bounds", box, 6)) return false;
  resolution_ = resolution;
  transform_ = QvTransform::fromRowMajor(matrix);
  bounds_ = QvBox({box[0], box[1], box[2]}, {box[3], box[4], box[5]});
  return true;
}

bool QvOverviewMap::save(const QvString& pngPath, const QvString& mdPath) const {
  if (image_.isEmpty()) return false;
  if (!ImageIO::QvPNGSaver(6).Save(image_, pngPath)) return false;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(17);
  out << kMagic << '\n' << "resolution " << resolution_ << '\n' << "transform";
  for (double v : transform_.toRowMajor()) out << ' ' << v;
  out << '\n' << "bounds";
  for (int i = 0; i < 3; ++i) out << ' ' << bounds_.min[i];
  for (int i = 0; i < 3; ++i) out << ' ' << bounds_.max[i];
  out << '\n';
  const std::string text = out.str();
  return ImageIO::writeFileReplacing(mdPath.str(), std::vector<uint8_t>(text.begin(), text.end()));
}

QvBox QvOverviewMap::getAlignedBounds() const {
  QvBox aligned;
  if (!bounds_.isValid()) return aligned;
  for (int i = 0; i < 8; ++i) {
    const Foundation::QvVector3T<double> corner{(i & 1) ? bounds_.max.x : bounds_.min.x,
                                                (i & 2) ? bounds_.max.y : bounds_.min.y,
                                                (i & 4) ? bounds_.max.z : bounds_.min.z};
    aligned.updateBounds(transform_ * corner);
  }
  return aligned;
}

}  // namespace Korveth::Nexmora::Data
