/*
 * Makes top-down images that carry a transform, bounds and pixel size, merges two of them, and
 * loads and saves them. Each constructor that takes arguments fills the members and then sets
 * good_, which combine tests before it uses a map. Reading and writing mirror each other: save
 * writes its text lines in the order readMetadata expects and in a form parseLine can read back.
 * combine walks the pixels of a new axis-aligned grid and asks pixelAt what each input holds at
 * that point.
 */
#include "platform/data/QvOverviewMap.h"

#include <algorithm>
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
using Foundation::QvRGBA;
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
  // The ws before this skips trailing blanks and the carriage return of a CRLF line, so only
  // further text keeps the stream short of its end.
  return in.eof();
}

bool finiteBox(const QvBox& box) noexcept {
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(box.min[i]) || !std::isfinite(box.max[i])) return false;
  return box.isValid();
}

// Pixels along a side of `extent` metres at `resolution`: at least one; 0
// when that is not a finite count of at most `limit`.
uint32_t pixelsAlong(double extent, double resolution, uint32_t limit) noexcept {
  // 10 m at 0.3 m gives ceil(33.3) = 34, so the last pixel may reach past the extent; a zero
  // extent still gets one pixel.
  const double n = std::ceil(extent / resolution);
  if (!std::isfinite(n) || n > double(limit)) return 0;
  return n < 1.0 ? 1u : uint32_t(n);
}

// The map's pixel under a point of the project, or null outside its image.
const QvRGBA* pixelAt(const QvOverviewMap& map, const QvTransform& toMap, const Foundation::QvVector3T<double>& p) {
  const Foundation::QvVector3T<double> q = toMap * p;
  // Columns count from the left edge, rows down from the top edge: with min.x = -5 and 0.5 m
  // pixels, q.x = -3.8 gives floor(2.4) = column 2.
  const double column = std::floor((q.x - map.getBounds().min.x) / map.getResolution());
  const double row = std::floor((map.getBounds().max.y - q.y) / map.getResolution());
  const QvImage& image = map.getImage();
  // Testing the doubles, in negated form, turns NaN and values too large for uint32_t into null
  // before the casts below.
  if (!(column >= 0.0 && row >= 0.0 && column < double(image.getWidth()) && row < double(image.getHeight())))
    return nullptr;
  return &image.at(uint32_t(row), uint32_t(column));
}

uint8_t toByte(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return uint8_t(std::lround(v));
}

// `top` blended over `bottom` by its alpha.
QvRGBA blendOver(const QvRGBA& top, const QvRGBA& bottom) noexcept {
  // The weights are the top's alpha and the share of the bottom's alpha it lets through. White at
  // alpha 128 over opaque black gives a = 0.502 and b = 0.498, so grey 128 at alpha 255.
  const double a = top.a / 255.0, b = bottom.a / 255.0 * (1.0 - a);
  const double alpha = a + b;
  if (!(alpha > 0.0)) return QvRGBA{};
  auto mix = [&](uint8_t t, uint8_t u) { return toByte((t * a + u * b) / alpha); };
  return QvRGBA{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), toByte(alpha * 255.0)};
}

}  // namespace

// Each early return hands back the default map, whose good_ is false. The bounds are centred on
// the map's own origin, and the translation carries them to the centre.
QvOverviewMap QvOverviewMap::standard(int kind, const Foundation::QvVector3T<double>& centre, double width,
                                      double height, double resolution, double depth) {
  QvOverviewMap map;
  if (kind != 0 || !(std::isfinite(resolution) && resolution > 0.0)) return map;
  if (!(std::isfinite(width) && width > 0.0 && std::isfinite(height) && height > 0.0)) return map;
  if (!(std::isfinite(depth) && depth >= 0.0)) return map;
  if (!(std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(centre.z))) return map;
  const uint32_t columns = pixelsAlong(width, resolution, kMaxSide), rows = pixelsAlong(height, resolution, kMaxSide);
  if (columns == 0 || rows == 0) return map;
  QvTransform placement;
  placement.setTranslation(centre);
  return QvOverviewMap(QvImage(columns, rows, true), placement,
                       QvBox({-width / 2, -height / 2, -depth / 2}, {width / 2, height / 2, depth / 2}), resolution);
}

QvOverviewMap QvOverviewMap::combine(const QvOverviewMap& under, const QvOverviewMap& over, int colourMode,
                                     const QvRGBA& colour) {
  if (colourMode != 0 && colourMode != 1) return QvOverviewMap();
  const QvBox underBox = under.getAlignedBounds(), overBox = over.getAlignedBounds();
  const bool useUnder = under.isGood() && finiteBox(underBox), useOver = over.isGood() && finiteBox(overBox);
  // With one usable map the result is a plain copy: it keeps its own transform and resolution, and
  // over is not tinted.
  if (!useOver) return useUnder ? under : QvOverviewMap();
  if (!useUnder) return over;

  QvBox box = underBox;
  box.updateBounds(overBox);
  const double dx = box.max.x - box.min.x, dy = box.max.y - box.min.y;
  double resolution = under.getResolution();
  uint32_t columns = pixelsAlong(dx, resolution, kMaxSide), rows = pixelsAlong(dy, resolution, kMaxSide);
  // For a 40000 m side at 1 m, pixelsAlong gives 0, the resolution becomes 40000 / 16384 = 2.44
  // and the count 16384. The factor just above 1 makes each round coarser, so the loop moves on
  // even when rounding leaves the count one too high.
  while (columns == 0 || rows == 0) {
    // Too fine for the largest image: the longer side spans kMaxSide pixels.
    resolution = std::max(resolution * 1.000001, std::max(dx, dy) / double(kMaxSide));
    if (!std::isfinite(resolution)) return QvOverviewMap();
    columns = pixelsAlong(dx, resolution, kMaxSide);
    rows = pixelsAlong(dy, resolution, kMaxSide);
  }

  QvImage image(columns, rows, true);
  const QvTransform toUnder = under.getTransform().getInverse(), toOver = over.getTransform().getInverse();
  const double z = 0.5 * (box.min.z + box.max.z);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      // The half steps aim at pixel centres: with min.x = 0 and 2 m pixels, column 3 is sampled at
      // x = 7.
      const Foundation::QvVector3T<double> p{box.min.x + (c + 0.5) * resolution, box.max.y - (r + 0.5) * resolution, z};
      QvRGBA out;
      if (const QvRGBA* u = pixelAt(under, toUnder, p)) out = *u;
      if (const QvRGBA* o = pixelAt(over, toOver, p)) {
        QvRGBA drawn = *o;
        // Red 200 tinted by a colour with red 128 becomes 200 * 128 / 255 = 100.
        if (colourMode == 0) {
          drawn = QvRGBA{toByte(o->r * colour.r / 255.0), toByte(o->g * colour.g / 255.0),
                         toByte(o->b * colour.b / 255.0), toByte(o->a * colour.a / 255.0)};
        } else {
          drawn = QvRGBA{colour.r, colour.g, colour.b, toByte(o->a * colour.a / 255.0)};
        }
        out = blendOver(drawn, out);
      }
      image.at(r, c) = out;
    }
  }
  return QvOverviewMap(std::move(image), QvTransform::identity(), box, resolution);
}

QvOverviewMap::QvOverviewMap(const QvString& pngPath, const QvString& mdPath) {
  // The metadata comes first, so a bad text file stops the load before the image is decoded;
  // placementUsable has to follow, as it tests what readMetadata stored.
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
  // libpng's simplified interface needs a zeroed structure with its version set before the first
  // call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  const std::string path = Foundation::toUtf8(pngPath.str());
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGBA;
  // Allocating the image can throw, and libpng's state must be freed on that path too.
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
  // The members are assigned once all lines have parsed, so a malformed file leaves the placement
  // as it was.
  resolution_ = resolution;
  transform_ = QvTransform::fromRowMajor(matrix);
  bounds_ = QvBox({box[0], box[1], box[2]}, {box[3], box[4], box[5]});
  return true;
}

bool QvOverviewMap::save(const QvString& pngPath, const QvString& mdPath) const {
  if (image_.isEmpty()) return false;
  // Unfiltered rows, as for every overview image: large, mostly empty, and
  // saved with every import.
  ImageIO::QvPNGSaver saver(6);
  saver.setAdaptiveFiltering(false);
  if (!saver.Save(image_, pngPath)) return false;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  // 17 significant digits bring a finite double back unchanged when parseLine reads it.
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
  // A rotation can make any corner the extreme one: a 2 by 2 square turned 45 degrees about z
  // spans 2.83. The bits of i pick the sides, so i = 5 is max.x, min.y, max.z.
  for (int i = 0; i < 8; ++i) {
    const Foundation::QvVector3T<double> corner{(i & 1) ? bounds_.max.x : bounds_.min.x,
                                                (i & 2) ? bounds_.max.y : bounds_.min.y,
                                                (i & 4) ? bounds_.max.z : bounds_.min.z};
    aligned.updateBounds(transform_ * corner);
  }
  return aligned;
}

}  // namespace Korveth::Nexmora::Data
