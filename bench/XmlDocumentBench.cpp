// Reading and writing a project-like document of about 50 MB: the parse into
// the element tree against a bare Xerces-C SAX pass over the same file (the
// physical bound of the reader), the write of the tree, and the peak memory
// of the parse relative to the file size.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "document/CxmlDocument.h"
#include "document/CxmlFormatter.h"
#include "document/CxmlParser.h"
#include "platform/common/QvUtf8.h"

namespace {

// A document shaped like a project: scans with transforms and flags, groups
// of shots with registration records, measurements with positions.
std::filesystem::path makeDocument() {
  static const std::filesystem::path path = [] {
    std::filesystem::path p = std::filesystem::temp_directory_path() / ("qv-xml-bench-" + std::to_string(::getpid()) + ".xml");
    std::ofstream out(p, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    out << "<Korveth version=\"1.6.0\" minVersion=\"1.0.0\">\n\t<Nodes>\n";
    char line[512];
    size_t written = 0;
    for (int i = 0; written < size_t{50} << 20; ++i) {
      const double x = i * 0.125, y = -i * 1.0 / 3.0, z = i * 1e-3;
      int n = std::snprintf(line, sizeof line,
                            "\t\t<VoxelTreeRunTime Id=\"{%08X-2222-3333-4444-555555555555}\" Path=\"/data/scans/scan %d.qvs\" "
                            "NumPoints=\"%d\" HasRGB=\"1\">\n",
                            i, i, i * 1000);
      out.write(line, n);
      written += static_cast<size_t>(n);
      n = std::snprintf(line, sizeof line,
                        "\t\t\t<Translation x=\"%.15g\" y=\"%.15g\" z=\"%.15g\"/>\n"
                        "\t\t\t<Rotation x=\"0\" y=\"0\" z=\"0.707106781186548\" w=\"0.707106781186548\"/>\n"
                        "\t\t\t<Color r=\"0.5\" g=\"0.25\" b=\"1\"/>\n\t\t\t<NodeName>Scan %d &amp; more</NodeName>\n",
                        x, y, z, i);
      out.write(line, n);
      written += static_cast<size_t>(n);
      n = std::snprintf(line, sizeof line,
                        "\t\t\t<tform>\n\t\t\t\t<T x=\"%.15g\" y=\"%.15g\" z=\"%.15g\"/>\n\t\t\t\t<R m00=\"1\" m01=\"0\" "
                        "m02=\"0\" m10=\"0\" m11=\"1\" m12=\"0\" m20=\"0\" m21=\"0\" m22=\"1\"/>\n\t\t\t</tform>\n"
                        "\t\t</VoxelTreeRunTime>\n",
                        y, z, x);
      out.write(line, n);
      written += static_cast<size_t>(n);
    }
    out << "\t</Nodes>\n</Korveth>\n";
    return p;
  }();
  return path;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove(makeDocument(), ec);
  }
};

long peakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_XercesBareSaxPass(benchmark::State& state) {
  const std::filesystem::path path = makeDocument();
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  xercesc::XMLPlatformUtils::Initialize();
  const std::string narrow = path.string();  // ASCII: a temporary folder and a number
  const std::u16string id(narrow.begin(), narrow.end());
  for (auto _ : state) {
    xercesc::HandlerBase handler;
    xercesc::SAXParser parser;
    parser.setDocumentHandler(&handler);
    parser.setErrorHandler(&handler);
    parser.parse(reinterpret_cast<const XMLCh*>(id.c_str()));
  }
  xercesc::XMLPlatformUtils::Terminate();
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_XercesBareSaxPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseIntoTree(benchmark::State& state) {
  const std::filesystem::path path = makeDocument();
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  const std::wstring wide = Korveth::Nexmora::Foundation::fromUtf8(path.string());
  long peak = 0, base = 0;
  for (auto _ : state) {
    base = residentKb();
    resetPeak();
    auto document = std::make_unique<CxmlDocument>();
    CxmlParser parser;
    if (!parser.parse(wide, document.get())) state.SkipWithError("parse failed");
    peak = peakResidentKb() - base;
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["peak_over_file"] = static_cast<double>(peak) * 1024.0 / static_cast<double>(bytes);
}
BENCHMARK(BM_ParseIntoTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteTree(benchmark::State& state) {
  const std::filesystem::path path = makeDocument();
  CxmlDocument document;
  CxmlParser parser;
  if (!parser.parse(Korveth::Nexmora::Foundation::fromUtf8(path.string()), &document)) {
    state.SkipWithError("parse failed");
    return;
  }
  const std::filesystem::path target = path.string() + ".out";
  int64_t bytes = 0;
  for (auto _ : state) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.precision(15);
    CxmlFormatter formatter(out);
    if (!formatter.formatDocument(document)) state.SkipWithError("write failed");
    bytes = static_cast<int64_t>(out.tellp());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  std::error_code ec;
  std::filesystem::remove(target, ec);
}
BENCHMARK(BM_WriteTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Cleanup cleanup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
