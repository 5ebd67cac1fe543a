// Opening and saving a project package that holds a large project document,
// and the unpack and pack steps against the Info-ZIP command line tools.
//
// The document is synthetic but shaped like a real one: scans with their
// runtime state, shots with transforms, groups, measurements of every kind
// with annotation information and comments, markups with vertex lists, view
// states, and elements this reader does not know. Coordinates, identifiers
// and counts are random, so the text compresses like a real document's.
//
// Figures (wall clock, best of several rounds; ours and the tool's rounds are
// interleaved so that both see the same machine state):
//  - open: copy, unzip, normalise, parse and version check (openProjectPackageChecked);
//  - save: write, normalise, zip, backup rotation and rename (saveProjectPackage
//    of an opened document, with a Support folder so that backups are made);
//  - unzip: extractZipArchiveChecked against `unzip -q -o`;
//  - zip: zipFileIntoArchive of the XML and the preview against `zip -q -6`;
//  - a breakdown of open and save into their steps;
//  - the load and save normalising passes against the tree passes they
//    replaced (tests/project/LegacyXmlNormalizer.h), on copies of the same file,
//    the one that goes first alternating from round to round, with a check
//    that both write the same bytes;
//  - open against its anchor: the unzip step plus a bare Xerces-C SAX pass
//    (a handler that does nothing) over the same XML, in the same round.
//
// Usage: PackageBench [megabytes (default 50)] [rounds (default 5)] [work folder (default system temp)]
// Exits with 1 when the unzip or zip step takes more than 1.2 times the tool
// (best of the rounds), when a normalising pass takes more than half the time
// of the tree pass, or when open takes more than 2.5 times its anchor (both
// medians of per-round ratios).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BareSaxPass.h"
#include "bench/BenchVerdict.h"
#include "document/CqvpDocument.h"
#include "document/CqvpParser.h"
#include "document/CxrsParser.h"
#include "package/ProjectPackage.h"
#include "package/ProjectXmlNormalizer.h"
#include "platform/common/QvString.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/io/ImageWriters.h"
#include "platform/io/ZipArchive.h"
#include "project/LegacyXmlNormalizer.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvCode;
using Korveth::Nexmora::Foundation::QvString;
namespace fs = std::filesystem;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "PackageBench: %s\n", what.c_str());
  std::exit(2);
}

std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

// --------------------------------------------------------------- the document

// Writes elements the way the save pass prints them: one element per line,
// one tab per depth level, CR LF line ends.
class DocumentText {
 public:
  explicit DocumentText(size_t reserve) {
    text_.reserve(reserve);
    text_ += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  }

  DocumentText& open(const char* name) {
    indent();
    text_ += '<';
    text_ += name;
    names_.push_back(name);
    return *this;
  }
  // An attribute of the element opened last.
  DocumentText& attr(const char* name, std::string_view value) {
    text_ += ' ';
    text_ += name;
    text_ += "=\"";
    for (char c : value) {
      switch (c) {
        case '&': text_ += "&amp;"; break;
        case '<': text_ += "&lt;"; break;
        case '>': text_ += "&gt;"; break;
        case '"': text_ += "&quot;"; break;
        default: text_ += c;
      }
    }
    text_ += '"';
    return *this;
  }
  DocumentText& attr(const char* name, double value) { return attr(name, number(value)); }
  DocumentText& attr(const char* name, long long value) { return attr(name, std::to_string(value)); }
  DocumentText& attr(const char* name, int value) { return attr(name, std::to_string(value)); }
  // Ends the element opened last: as an empty element when `leaf`, else as a
  // start tag whose children follow.
  void end(bool leaf) {
    if (leaf) {
      text_ += "/>\r\n";
      names_.pop_back();
    } else {
      text_ += ">\r\n";
    }
  }
  void close() {
    indentFor(names_.size() - 1);
    text_ += "</";
    text_ += names_.back();
    text_ += ">\r\n";
    names_.pop_back();
  }
  // An element with a single "Value" attribute.
  template <class T>
  void value(const char* name, const T& v) {
    open(name).attr("Value", v).end(true);
  }
  size_t size() const { return text_.size(); }
  std::string& text() { return text_; }

  // Doubles as the document writer prints them: up to 15 significant digits.
  static std::string number(double v) {
    char buffer[64];
    auto [p, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
    return std::string(buffer, p);
  }
  // The lower-case copies the save pass adds: scientific with 20 digits.
  static std::string scientific(double v) {
    char buffer[64];
    auto [p, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, 20);
    return std::string(buffer, p);
  }

 private:
  void indent() { indentFor(names_.size()); }
  void indentFor(size_t depth) { text_.append(depth, '\t'); }

  std::string text_;
  std::vector<const char*> names_;
};

class DocumentGenerator {
 public:
  explicit DocumentGenerator(size_t targetBytes) : target_(targetBytes), doc_(targetBytes + (4u << 20)) {}

  std::string make() {
    doc_.open("Korveth").attr("Version", "1.0").end(false);
    doc_.open("ProjectId").attr("UUID", uuid()).end(true);
    metadata();
    colorRamp();
    camera("VeercamCamera");
    camera("VeercamHomeCamera");
    const double share[] = {0.28, 0.48, 0.80, 0.86, 1.0};
    nodes(target_ * share[0]);
    project(target_ * share[1]);
    measurements(target_ * share[2]);
    viewStates(target_ * share[3]);
    unknownElements(target_ * share[4]);
    doc_.open("UnitType").attr("Value", 1).end(true);
    doc_.open("UnitPrecision").attr("Value", 3).end(true);
    doc_.open("ShowAnnotations").attr("Value", 1).end(true);
    doc_.close();
    return std::move(doc_.text());
  }

 private:
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return real(0, 1) < p; }
  template <size_t N>
  const char* pick(const char* const (&words)[N]) {
    return words[integer(0, N - 1)];
  }

  // Identifiers in the legacy braced text form.
  std::string uuid() {
    static const char hex[] = "0123456789ABCDEF";
    std::string s = "{";
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
      s += hex[integer(0, 15)];
    }
    return s + "}";
  }
  std::string timestamp() {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "2024-%02d-%02dT%02d:%02d:%02dZ", integer(1, 12), integer(1, 28),
                  integer(0, 23), integer(0, 59), integer(0, 59));
    return buffer;
  }
  std::string sentence(int words) {
    static const char* const vocabulary[] = {
        "pipe",   "valve", "flange", "column", "beam",    "clearance", "checked",  "on",     "site",
        "north",  "wall",  "offset", "from",   "design",  "see",       "drawing",  "rev",    "B",
        "crack",  "near",  "joint",  "needs",  "review",  "by",        "the",      "survey", "team",
        "height", "of",    "duct",   "above",  "ceiling", "tolerance", "exceeded", "&",      "OK"};
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += pick(vocabulary);
    }
    return s;
  }
  void xyz(const char* name, double range, bool upper = false) {
    doc_.open(name)
        .attr(upper ? "X" : "x", real(-range, range))
        .attr(upper ? "Y" : "y", real(-range, range))
        .attr(upper ? "Z" : "z", real(-range / 10, range / 10))
        .end(true);
  }
  // A triple in both spellings, as a saved document carries it.
  void bothCases(const char* name, const char* const upper[3], const char* const lower[3], const double* v) {
    auto& e = doc_.open(name);
    for (int i = 0; i < 3; ++i) e.attr(upper[i], v[i]);
    for (int i = 0; i < 3; ++i) e.attr(lower[i], DocumentText::scientific(v[i]));
    e.end(true);
  }
  // Display colours come from the application's palette, not from a continuum.
  const double* paletteColor() {
    static const double palette[][3] = {{1, 0, 0},
                                        {0, 1, 0},
                                        {0, 0, 1},
                                        {1, 1, 0},
                                        {1, 1, 1},
                                        {0, 0, 0},
                                        {1, 0.5, 0},
                                        {0.2, 0.2, 0.2},
                                        {0.5, 0, 0.5},
                                        {0, 0.75294117647058825, 1},
                                        {0.50196078431372548, 0.50196078431372548, 0.50196078431372548}};
    return palette[integer(0, static_cast<int>(std::size(palette)) - 1)];
  }
  void rgb(const char* name) {
    const double* c = paletteColor();
    doc_.open(name).attr("r", c[0]).attr("g", c[1]).attr("b", c[2]).end(true);
  }

  void metadata() {
    doc_.open("ProjectMetaData")
        .attr("MajorVersion", 1)
        .attr("MinorVersion", 6)
        .attr("PatchVersion", 0)
        .attr("OldestCompatibleReaderMajorVersion", 1)
        .attr("OldestCompatibleReaderMinorVersion", 0)
        .attr("OldestCompatibleReaderPatchVersion", 0)
        .end(false);
    for (int i = 0; i < 40; ++i)
      doc_.open("SaveInformation")
          .attr("Application", "Korveth Orvane")
          .attr("ApplicationVersion", "5." + std::to_string(i / 8) + "." + std::to_string(integer(0, 9)))
          .attr("Timestamp", timestamp())
          .attr("UserId", "user" + std::to_string(integer(1, 6)))
          .attr("Count", i + 1)
          .end(true);
    doc_.close();
  }

  void colorRamp() {
    doc_.open("ActiveColorRamp").end(false);
    doc_.value("Interpolation", 1);
    doc_.value("Name", "Rainbow");
    doc_.value("NumColors", 50);
    doc_.open("Colors").end(false);
    for (int i = 0; i < 50; ++i) {
      std::string name = "color_0" + std::to_string(i);
      doc_.open(name.c_str())
          .attr("r", integer(0, 255))
          .attr("g", integer(0, 255))
          .attr("b", integer(0, 255))
          .attr("solid", 0)
          .attr("t", i / 49.0)
          .end(true);
    }
    doc_.close();
    doc_.close();
  }

  void camera(const char* name) {
    doc_.open(name).end(false);
    xyz("Eye", 100, true);
    xyz("Center", 100, true);
    doc_.open("Up").attr("X", 0).attr("Y", 0).attr("Z", 1).end(true);
    doc_.value("ProjectionType", 1);
    doc_.close();
  }

  void nodes(double until) {
    static const char* const upper[3] = {"R", "G", "B"};
    static const char* const lower[3] = {"r", "g", "b"};
    static const char* const floors[] = {"Floor 1", "Floor 2", "Basement", "Roof", "Facade North", "Plant Room"};
    doc_.open("Nodes").end(false);
    for (int n = 0; doc_.size() < until; ++n) {
      const std::string id = uuid();
      const std::string scan = "Scan_" + std::to_string(1000 + n);
      doc_.open("VoxelTreeRunTime").attr("Id", id).end(false);
      xyz("Translation", 250);
      doc_.open("Rotation")
          .attr("x", real(-0.02, 0.02))
          .attr("y", real(-0.02, 0.02))
          .attr("z", real(-3.15, 3.15))
          .end(true);
      doc_.open("Scale").attr("x", 1).attr("y", 1).attr("z", 1).end(true);
      bothCases("Color", upper, lower, paletteColor());
      doc_.value("Visible", chance(0.9) ? 1 : 0);
      doc_.value("Registered", 1);
      doc_.value("Selected", 0);
      doc_.value("NodeName", scan);
      doc_.value("Group", pick(floors));
      doc_.value("Path", "D:\\Projects\\Riverside Plant\\Scans\\" + scan + ".qvs");
      doc_.value("RelativePath", "Scans\\" + scan + ".qvs");
      doc_.value("NumPoints", std::to_string(integer(20000000, 180000000)));
      doc_.value("HasRGB", 1);
      doc_.value("HasNormals", 0);
      doc_.value("HasIntensity", 1);
      doc_.value("NormalizeIntensity", 1);
      doc_.value("MaxIntensity", real(1500, 2047));
      doc_.value("MinIntensity", real(0, 20));
      doc_.value("RangeImageWidth", 10240);
      doc_.value("RangeImageHeight", 4267);
      doc_.value("IsLidarData", 0);
      std::string classes;
      for (int c = 0; c < 20; ++c) classes += std::to_string(c * integer(1, 12)) + " ";
      doc_.value("LidarClassification", classes);
      doc_.value("DeletedClassification", chance(0.2) ? "7 18 " : "");
      doc_.close();
    }
    doc_.close();
  }

  void transform() {
    const double a = real(-3.14159, 3.14159);
    doc_.open("tform").end(false);
    xyz("T", 300);
    doc_.open("R")
        .attr("xx", std::cos(a))
        .attr("xy", -std::sin(a))
        .attr("xz", real(-1e-3, 1e-3))
        .attr("yx", std::sin(a))
        .attr("yy", std::cos(a))
        .attr("yz", real(-1e-3, 1e-3))
        .attr("zx", real(-1e-3, 1e-3))
        .attr("zy", real(-1e-3, 1e-3))
        .attr("zz", 1 - real(0, 1e-6))
        .end(true);
    doc_.close();
  }

  void project(double until) {
    doc_.open("Project")
        .attr("ver", "1.0.0")
        .attr("app", "Korveth Orvane")
        .attr("path", "D:\\Projects\\Riverside Plant")
        .attr("cache", "")
        .end(false);
    doc_.open("GridTransform").end(false);
    transform();
    doc_.close();
    std::vector<std::string> shots;
    const double shotsUntil = doc_.size() + (until - doc_.size()) * 0.85;
    for (int n = 0; doc_.size() < shotsUntil; ++n) {
      const std::string scan = "Scan_" + std::to_string(1000 + n);
      shots.push_back(uuid());
      auto& e = doc_.open("ShotInfo")
                    .attr("name", scan)
                    .attr("id", shots.back())
                    .attr("PCPid", uuid())
                    .attr("path", "D:\\Projects\\Riverside Plant\\Scans\\" + scan + ".qvs")
                    .attr("relativePath", "Scans\\" + scan + ".qvs")
                    .attr("rawScanPath", "E:\\Raw\\2024-05\\" + scan + ".fls");
      if (chance(0.7)) {
        char hash[33];
        for (int i = 0; i < 32; ++i) hash[i] = "0123456789abcdef"[integer(0, 15)];
        hash[32] = 0;
        e.attr("hash", hash);
      }
      e.end(false);
      transform();
      doc_.open("bounds")
          .attr("minx", real(-60, -1))
          .attr("miny", real(-60, -1))
          .attr("minz", real(-5, -1))
          .attr("maxx", real(1, 60))
          .attr("maxy", real(1, 60))
          .attr("maxz", real(1, 25))
          .end(true);
      doc_.close();
    }
    // Groups of the shots, nested two deep.
    for (size_t g = 0; g < shots.size() && doc_.size() < until; g += 25) {
      doc_.open("GroupInfo").attr("name", "Group " + std::to_string(g / 25 + 1)).attr("id", uuid()).end(false);
      transform();
      for (int sub = 0; sub < 3; ++sub) {
        doc_.open("GroupInfo").attr("name", "Setup " + std::to_string(sub + 1)).attr("id", uuid()).end(false);
        transform();
        doc_.close();
      }
      doc_.close();
    }
    doc_.close();
  }

  void commonMeasurement(const std::string& name) {
    doc_.value("Visible", 1);
    doc_.value("NodeName", name);
    doc_.value("Precision", integer(2, 4));
    doc_.value("Units", integer(0, 3));
    doc_.value("Path", chance(0.3) ? "Measurements\\" + name : std::string());
    doc_.value("MeasurementSource", integer(0, 2));
    doc_.value("HasConverted", 1);
    doc_.value("GUID", uuid());
    doc_.value("Relate25DGUID", chance(0.1) ? uuid() : std::string());
    rgb("TextColor");
    rgb("LineColor");
    rgb("FillColor");
    doc_.open("AnnotationInfo").attr("ID", uuid());
    if (chance(0.5)) doc_.attr("Title", name).attr("Description", sentence(integer(4, 14)));
    doc_.attr("SourceX", real(-100, 100)).attr("SourceY", real(-100, 100)).attr("SourceZ", real(-5, 20));
    doc_.end(false);
    doc_.open("AnnotationAttachments").end(true);
    doc_.open("AnnnotationTags").end(false);
    for (int t = integer(0, 2); t > 0; --t) doc_.value("GUID", uuid());
    doc_.close();
    for (int c = chance(0.3) ? integer(1, 3) : 0; c > 0; --c)
      doc_.open("Comment")
          .attr("ID", uuid())
          .attr("User", pick(kUsers))
          .attr("UserId", uuid())
          .attr("CommentText", sentence(integer(3, 20)))
          .attr("IsOriginalPost", c == 1 ? 1 : 0)
          .attr("IsPublished", 1)
          .attr("TimeCreated", timestamp())
          .attr("TimePublished", timestamp())
          .end(true);
    doc_.close();
  }

  void measurements(double until) {
    doc_.open("Measurements").end(false);
    for (int n = 0; doc_.size() < until; ++n) {
      const std::string suffix = std::to_string(n + 1);
      switch (n % 7) {
        case 0:
          doc_.open("tyNote").end(false);
          xyz("Position", 200);
          doc_.value("Text", "Note " + suffix);
          doc_.value("Description", sentence(integer(2, 10)));
          commonMeasurement("Note " + suffix);
          break;
        case 1:
        case 2:
          doc_.open("tyDistance").end(false);
          xyz("Pick1", 200);
          xyz("Pick2", 200);
          commonMeasurement("Distance " + suffix);
          break;
        case 3:
          doc_.open("Angle").end(false);
          xyz("Pick1", 200);
          xyz("Pick2", 200);
          xyz("Pick3", 200);
          commonMeasurement("Angle " + suffix);
          break;
        case 4:
          doc_.open("tyPick").end(false);
          for (int p = integer(1, 6); p > 0; --p) xyz("Position", 200);
          commonMeasurement("Pick " + suffix);
          break;
        case 5:
          doc_.open("SinglePointMeasurement").end(false);
          xyz("Pick1", 200);
          commonMeasurement("Point " + suffix);
          break;
        default: {
          doc_.open("QvMarkup").attr("scanID", uuid()).attr("visible", 1).attr("style", integer(0, 3)).end(false);
          const int vertices = integer(8, 60);
          doc_.open("VertexList").end(false);
          for (int v = 0; v < vertices; ++v) xyz("Vertex", 50);
          doc_.close();
          doc_.open("NormalList").end(false);
          for (int v = 0; v < vertices; ++v) xyz("Normal", 1);
          doc_.close();
          doc_.open("TriangleMesh").end(false);
          for (int t = 0; t + 2 < vertices; ++t)
            doc_.open("Triangle").attr("V1", t).attr("V2", t + 1).attr("V3", t + 2).end(true);
          doc_.close();
          rgb("FillColor");
          doc_.open("AnnotationInfo").attr("ID", uuid()).end(false);
          doc_.open("AnnotationAttachments").end(true);
          doc_.open("AnnnotationTags").end(true);
          doc_.close();
          break;
        }
      }
      doc_.close();
    }
    doc_.close();
  }

  void viewStates(double until) {
    static const char* const upper[3] = {"X", "Y", "Z"};
    static const char* const lower[3] = {"x", "y", "z"};
    doc_.open("ViewStates").end(false);
    for (int n = 0; doc_.size() < until; ++n) {
      doc_.open("ViewState")
          .attr("ID", uuid())
          .attr("Title", "View " + std::to_string(n + 1))
          .attr("ColorMode", integer(1, 4))
          .attr("FOV", real(30, 90))
          .attr("PointSize", integer(1, 4))
          .end(false);
      doc_.open("Camera").end(false);
      const double eye[3] = {real(-200, 200), real(-200, 200), real(0, 40)};
      const double center[3] = {real(-200, 200), real(-200, 200), real(0, 10)};
      const double up[3] = {0, 0, 1};
      bothCases("Eye", upper, lower, eye);
      bothCases("Center", upper, lower, center);
      bothCases("Up", upper, lower, up);
      doc_.close();
      doc_.open("ClippingBoundaries").end(true);
      doc_.open("ScanLocations").end(false);
      for (int s = integer(2, 12); s > 0; --s) doc_.open("Status").attr("ID", uuid()).attr("Visible", 1).end(true);
      doc_.close();
      doc_.open("VisibleAnnotations").end(false);
      for (int s = integer(0, 8); s > 0; --s) doc_.value("GUID", uuid());
      doc_.close();
      doc_.close();
    }
    doc_.close();
  }

  // Elements of other applications and later versions: kept as they are.
  void unknownElements(double until) {
    static const char* const keys[] = {"exposure",   "whiteBalance", "filterLevel", "stitchMode", "gamma",
                                       "targetType", "minRange",     "maxRange",    "layer",      "opacity"};
    doc_.open("PluginStorage").attr("vendor", "Tessera Survey Tools").attr("schema", "3.2").end(false);
    for (int n = 0; doc_.size() < until; ++n) {
      doc_.open("ScanProcessingRecord")
          .attr("scan", uuid())
          .attr("started", timestamp())
          .attr("durationMs", integer(200, 900000))
          .end(false);
      for (int k = integer(3, 8); k > 0; --k)
        doc_.open("Setting").attr("key", pick(keys)).attr("value", DocumentText::number(real(-10, 1000))).end(true);
      doc_.open("QualitySample")
          .attr("meanError", real(0, 0.01))
          .attr("maxError", real(0.005, 0.05))
          .attr("overlap", real(0.2, 0.9))
          .attr("status", chance(0.9) ? "passed" : "review")
          .end(true);
      if (chance(0.3)) doc_.open("Remark").attr("text", sentence(integer(5, 25))).end(true);
      doc_.close();
    }
    doc_.close();
  }

  static constexpr const char* kUsers[] = {"A. Novak", "J. Fischer", "M. Okafor", "L. Tanaka", "S. Moreau"};

  size_t target_;
  DocumentText doc_;
  std::mt19937_64 rng_{20240501};
};

// A preview image: a smooth gradient with some noise, as a rendered view would give.
void writePreview(const fs::path& path) {
  const uint64_t width = 1280, height = 720;
  std::vector<unsigned char> pixels(width * height * 3);
  std::mt19937 rng(7);
  for (uint64_t y = 0; y < height; ++y)
    for (uint64_t x = 0; x < width; ++x) {
      unsigned char* p = &pixels[(y * width + x) * 3];
      const int noise = static_cast<int>(rng() % 24);
      p[0] = static_cast<unsigned char>((x * 255 / width + noise) & 0xFF);
      p[1] = static_cast<unsigned char>((y * 255 / height + noise) & 0xFF);
      p[2] = static_cast<unsigned char>(((x + y) % 256 + noise) & 0xFF);
    }
  if (!writeJpegFile(QvString(w(path)), pixels.data(), height, width)) fail("cannot write the preview");
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) fail("cannot write " + path.string());
}

// ------------------------------------------------------------------ the tools

// Runs a tool without a shell, its output discarded; the wall clock of the
// whole run (start, work, exit).
double runTool(const std::vector<std::string>& argv, const fs::path& folder) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) fail("cannot start " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double t = seconds(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(argv[0] + " failed");
  return t;
}

struct Figure {
  std::vector<double> runs;
  double best() const { return runs.empty() ? 0 : *std::min_element(runs.begin(), runs.end()); }
  double median() const {
    std::vector<double> v = runs;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

// The bare pass over the file (its path is ASCII: the work folder and a
// fixed name).
double barePass(const fs::path& path) {
  const std::string narrow = path.string();
  return qvbench::bareSaxPass(std::u16string(narrow.begin(), narrow.end()));
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The load passes as the timing wants them; functions of their own, so that
// an instruction count can be told to collect inside them.
[[gnu::noinline]] bool loadPassSucceeds(const std::wstring& path) { return normalizeProjectXmlForLoad(path) == 0; }
[[gnu::noinline]] bool treeLoadPassSucceeds(const std::wstring& path) {
  return qvtest::legacy::legacyNormalizeProjectXmlForLoad(path) == 0;
}

// The pass under test and the tree pass on two copies of `file` (the pass
// under test on `file` itself), in the order the round gives; both must write
// the same bytes.
template <class Pass, class TreePass>
void timePasses(const fs::path& file, int round, Pass pass, TreePass treePass, Figure& ours, Figure& tree) {
  const fs::path copy = file.string() + ".tree";
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  auto runOurs = [&] {
    const auto start = Clock::now();
    if (!pass(w(file))) fail("normalising pass failed");
    ours.runs.push_back(seconds(start));
  };
  auto runTree = [&] {
    const auto start = Clock::now();
    if (!treePass(w(copy))) fail("tree pass failed");
    tree.runs.push_back(seconds(start));
  };
  if (round % 2 == 0) {
    runOurs();
    runTree();
  } else {
    runTree();
    runOurs();
  }
  if (readAll(file) != readAll(copy)) fail("the normalising pass and the tree pass wrote different bytes");
  fs::remove(copy);
}

void resetFolder(const fs::path& p) {
  fs::remove_all(p);
  fs::create_directories(p);
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  std::string tmpl = (base / "pkgbench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) fail("cannot make a work folder in " + base.string());
  const fs::path work = tmpl;
  // The packages' own temporary folders go below the work folder as well.
  setenv("TMPDIR", work.c_str(), 1);

  // The data: the document as a save prints it, and a preview.
  const fs::path source = work / "source";
  fs::create_directories(source);
  const std::string xmlName = "6F9619FF-8B86-D011-B42D-00C04FC964FF.xml";
  const std::string jpgName = "6F9619FF-8B86-D011-B42D-00C04FC964FF.jpg";
  const auto generated = Clock::now();
  writeFile(source / xmlName, DocumentGenerator(static_cast<size_t>(megabytes * 1024 * 1024)).make());
  writePreview(source / jpgName);
  std::printf("document: %.1f MB of XML, preview %.0f KB (made in %.1f s), %d rounds, work folder %s\n",
              fs::file_size(source / xmlName) / 1048576.0, fs::file_size(source / jpgName) / 1024.0, seconds(generated),
              rounds, work.c_str());

  // The package, made by the save path from the document opened from a
  // package that the zip tool made.
  const fs::path package = work / "Riverside.qvp";
  runTool({"zip", "-q", "-6", "-j", package.string(), xmlName, jpgName}, source);
  fs::create_directories(work / "Riverside Support");
  {
    ProjectPackage* p = makeProjectPackage(w(package));
    if (openProjectPackageChecked(*p) != QV_SUCCESS) fail("the tool-made package does not open");
    if (saveProjectPackage(*p) != QV_SUCCESS) fail("the first save failed");
    deleteProjectPackage(p);
  }

  Figure open, save, ourUnzip, toolUnzip, ourZip, toolZip;
  Figure copyStep, unzipStep, loadPass, parseStep, writeStep, savePass, zipStep;
  Figure saxPass, treeLoadPass, treeSavePass;
  XercesLibraryHolder::initialize();
  const fs::path unzipOurs = work / "unzip-ours", unzipTool = work / "unzip-tool";
  const fs::path ourArchive = work / "ours.zip", toolArchive = work / "tool.zip";
  for (int round = 0; round < rounds; ++round) {
    // Open, then save the opened document (the save closes the record).
    {
      ProjectPackage* p = makeProjectPackage(w(package));
      auto start = Clock::now();
      QvCode code = openProjectPackageChecked(*p);
      open.runs.push_back(seconds(start));
      if (code != QV_SUCCESS) fail("open failed with " + std::to_string(code));
      start = Clock::now();
      code = saveProjectPackage(*p);
      save.runs.push_back(seconds(start));
      if (code != QV_SUCCESS) fail("save failed with " + std::to_string(code));
      deleteProjectPackage(p);
    }

    // Unzip of the same package, then zip of the same two files: ours and the
    // tool's in turn, the one that goes first alternating from round to round.
    auto oursUnzip = [&] {
      resetFolder(unzipOurs);
      const auto start = Clock::now();
      if (!extractZipArchiveChecked(w(package), w(unzipOurs)).ok()) fail("extraction failed");
      ourUnzip.runs.push_back(seconds(start));
    };
    auto toolsUnzip = [&] {
      resetFolder(unzipTool);
      toolUnzip.runs.push_back(runTool({"unzip", "-q", "-o", package.string(), "-d", unzipTool.string()}, work));
    };
    auto oursZip = [&] {
      fs::remove(ourArchive);
      const auto start = Clock::now();
      if (!zipFileIntoArchive(w(ourArchive), w(source / xmlName), false) ||
          !zipFileIntoArchive(w(ourArchive), w(source / jpgName), true))
        fail("zipping failed");
      ourZip.runs.push_back(seconds(start));
    };
    auto toolsZip = [&] {
      fs::remove(toolArchive);
      toolZip.runs.push_back(runTool({"zip", "-q", "-6", "-j", toolArchive.string(), xmlName, jpgName}, source));
    };
    if (round % 2 == 0) {
      oursUnzip();
      toolsUnzip();
      oursZip();
      toolsZip();
    } else {
      toolsUnzip();
      oursUnzip();
      toolsZip();
      oursZip();
    }
    auto start = Clock::now();

    // The steps of open and save one by one, in a folder of their own.
    {
      const fs::path steps = work / "steps";
      resetFolder(steps);
      start = Clock::now();
      if (!Korveth::Nexmora::Foundation::QvFileSystem::copyFile(w(package), w(steps / "copy.qvp"), true))
        fail("copy failed");
      copyStep.runs.push_back(seconds(start));
      start = Clock::now();
      if (!extractZipArchiveChecked(w(steps / "copy.qvp"), w(steps)).ok()) fail("extraction failed");
      unzipStep.runs.push_back(seconds(start));
      fs::path xml;
      for (auto& e : fs::directory_iterator(steps))
        if (e.path().extension() == ".xml") xml = e.path();
      saxPass.runs.push_back(barePass(xml));
      timePasses(xml, round, loadPassSucceeds, treeLoadPassSucceeds, loadPass, treeLoadPass);
      ProjectPackage* p = makeProjectPackage(w(steps / "steps.qvp"));
      start = Clock::now();
      if (!parseProjectDocument(*p, w(xml))) fail("parse failed");
      parseStep.runs.push_back(seconds(start));
      const fs::path out = steps / "written.xml";
      start = Clock::now();
      if (!writeProjectDocument(*p, w(out))) fail("write failed");
      writeStep.runs.push_back(seconds(start));
      deleteProjectPackage(p);
      timePasses(out, round, normalizeProjectXmlForSave, qvtest::legacy::legacyNormalizeProjectXmlForSave, savePass,
                 treeSavePass);
      start = Clock::now();
      if (!zipFileIntoArchive(w(steps / "packed.qvp"), w(out), false) ||
          !zipFileIntoArchive(w(steps / "packed.qvp"), w(source / jpgName), true))
        fail("zipping failed");
      zipStep.runs.push_back(seconds(start));
    }
  }

  const double unzipRatio = ourUnzip.best() / toolUnzip.best();
  const double zipRatio = ourZip.best() / toolZip.best();
  std::printf("package: %.2f MB (ours), %.2f MB (zip -6)\n\n", fs::file_size(package) / 1048576.0,
              fs::file_size(toolArchive) / 1048576.0);
  std::printf("%-52s %9s %9s %9s %9s %7s\n", "step (wall clock, seconds)", "ours best", "median", "tool best", "median",
              "ratio");
  auto row = [](const char* name, const Figure& ours, const Figure* tool) {
    if (tool)
      std::printf("%-52s %9.3f %9.3f %9.3f %9.3f %7.2f\n", name, ours.best(), ours.median(), tool->best(),
                  tool->median(), ours.best() / tool->best());
    else std::printf("%-52s %9.3f %9.3f %9s %9s %7s\n", name, ours.best(), ours.median(), "", "", "");
  };
  row("open (copy, unzip, normalise, parse, version)", open, nullptr);
  row("save (write, normalise, zip, rotate, rename)", save, nullptr);
  row("unzip: extractZipArchiveChecked / unzip -q -o", ourUnzip, &toolUnzip);
  row("zip: zipFileIntoArchive x2 / zip -q -6", ourZip, &toolZip);
  std::printf("\nsteps of open and save:\n");
  row("  copy of the package", copyStep, nullptr);
  row("  unzip", unzipStep, nullptr);
  row("  load normalisation / the tree pass", loadPass, &treeLoadPass);
  row("  parse (CqvpParser)", parseStep, nullptr);
  row("  write (CxmlFormatter)", writeStep, nullptr);
  row("  save normalisation / the tree pass", savePass, &treeSavePass);
  row("  zip", zipStep, nullptr);
  row("  bare Xerces SAX pass over the XML", saxPass, nullptr);
  std::printf("\ntarget: unzip and zip at most 1.2 times the tools (best of %d): unzip %.2f %s, zip %.2f %s\n", rounds,
              unzipRatio, unzipRatio <= 1.2 ? "met" : "MISSED", zipRatio, zipRatio <= 1.2 ? "met" : "MISSED");
  // Per-round ratios: each pass against the tree pass of its round, open
  // against the unzip step and the bare SAX pass of its round.
  std::vector<double> anchor;
  for (size_t i = 0; i < unzipStep.runs.size(); ++i) anchor.push_back(unzipStep.runs[i] + saxPass.runs[i]);
  const double loadRatio = qvbench::medianOfRatios(loadPass.runs, treeLoadPass.runs);
  const double saveRatio = qvbench::medianOfRatios(savePass.runs, treeSavePass.runs);
  const double openRatio = qvbench::medianOfRatios(open.runs, anchor);
  std::printf("target: each normalising pass at most 0.5 times the tree pass (median of %d per-round ratios): "
              "load %.2f %s, save %.2f %s\n",
              rounds, loadRatio, loadRatio <= 0.5 ? "met" : "MISSED", saveRatio, saveRatio <= 0.5 ? "met" : "MISSED");
  std::printf("target: open at most 2.5 times (unzip step + bare SAX pass) (median of %d per-round ratios): %.2f %s\n",
              rounds, openRatio, openRatio <= 2.5 ? "met" : "MISSED");
  qvbench::printLoadAverage();

  std::error_code ec;
  fs::remove_all(work, ec);
  const bool met = unzipRatio <= 1.2 && zipRatio <= 1.2 && loadRatio <= 0.5 && saveRatio <= 0.5 && openRatio <= 2.5;
  return met ? 0 : 1;
}
