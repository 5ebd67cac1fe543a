// Reading and writing a project-like document of about 50 MB: the parse into
// the element tree against a bare Xerces-C SAX pass over the same file (the
// physical bound of the reader), the write of the tree, and the peak memory
// of the parse relative to the file size.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include "document/CqvpDocument.h"
#include "document/CqvpParser.h"
#include "document/CxmlDocument.h"
#include "document/CxmlFormatter.h"
#include "document/CxmlParser.h"
#include "document/CxrsParser.h"
#include "platform/common/QvUtf8.h"

namespace {

// A document shaped like a project: scan records with their transforms and
// attribute flags, and groups of shots with their registration transforms.
std::filesystem::path makeDocument() {
  static const std::filesystem::path path = [] {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("qv-xml-bench-" + std::to_string(::getpid()) + ".xml");
    std::ofstream out(p, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Korveth Version=\"1.0\">\n\t<Nodes>\n";
    constexpr size_t kTarget = size_t{50} << 20;
    constexpr int kScans = 40000;
    char block[2048];
    size_t written = 0;
    for (int i = 0; i < kScans; ++i) {
      const double x = i * 0.125, y = -i / 3.0, z = i * 1e-3;
      const int n = std::snprintf(
          block, sizeof block,
          "\t\t<VoxelTreeRunTime Id=\"{%08X-2222-3333-4444-555555555555}\">\n"
          "\t\t\t<Translation x=\"%.15g\" y=\"%.15g\" z=\"%.15g\"/>\n"
          "\t\t\t<Rotation x=\"0\" y=\"0.707106781186548\" z=\"0.707106781186548\"/>\n"
          "\t\t\t<Scale x=\"1\" y=\"1\" z=\"1\"/>\n"
          "\t\t\t<Color R=\"0.5\" G=\"0.25\" B=\"1\"/>\n"
          "\t\t\t<NumPoints Value=\"%d\"/>\n\t\t\t<HasRGB Value=\"1\"/>\n"
          "\t\t</VoxelTreeRunTime>\n",
          i, x, y, z, i * 1000);
      out.write(block, n);
      written += static_cast<size_t>(n);
    }
    out << "\t</Nodes>\n\t<Project ver=\"1.0.0\" app=\"Bench\" path=\"/data/p.qvp\" cache=\"/data/cache\">\n";
    for (int g = 0; written < kTarget; ++g) {
      int n = std::snprintf(block, sizeof block,
                            "\t\t<GroupInfo name=\"Group %d\" id=\"{%08X-0000-0000-0000-000000000000}\">\n", g, g);
      out.write(block, n);
      written += static_cast<size_t>(n);
      for (int k = 0; k < 20; ++k) {
        const double a = (g * 20 + k) * 0.001;
        n = std::snprintf(
            block, sizeof block,
            "\t\t\t<ShotInfo name=\"Scan %d-%d\" id=\"{%08X-1111-1111-1111-%012d}\" path=\"/data/scans/scan %d-%d.qvs\" "
            "relativePath=\"scans/scan %d-%d.qvs\">\n"
            "\t\t\t\t<tform t=\"1\">\n"
            "\t\t\t\t\t<T x=\"%.15g\" y=\"%.15g\" z=\"%.15g\"/>\n"
            "\t\t\t\t\t<R xx=\"%.15g\" xy=\"%.15g\" xz=\"0\" yx=\"%.15g\" yy=\"%.15g\" yz=\"0\" zx=\"0\" zy=\"0\" zz=\"1\"/>\n"
            "\t\t\t\t</tform>\n\t\t\t</ShotInfo>\n",
            g, k, g, k, g, k, g, k, a * 1000, -a * 7, a, std::cos(a), -std::sin(a), std::sin(a), std::cos(a));
        out.write(block, n);
        written += static_cast<size_t>(n);
      }
      out << "\t\t</GroupInfo>\n";
    }
    out << "\t</Project>\n</Korveth>\n";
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
  XercesLibraryHolder::initialize();  // the reader's own start (terminated at unload)
  const std::string narrow = path.string();  // ASCII: a temporary folder and a number
  const std::u16string id(narrow.begin(), narrow.end());
  for (auto _ : state) {
    xercesc::HandlerBase handler;
    xercesc::SAXParser parser;
    parser.setDocumentHandler(&handler);
    parser.setErrorHandler(&handler);
    parser.parse(reinterpret_cast<const XMLCh*>(id.c_str()));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_XercesBareSaxPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parse of the project reader (every element typed) and, for
// comparison, of the generic reader (every element and attribute kept as
// text).
template <class Parser, class Document>
void parseIntoTree(benchmark::State& state) {
  const std::filesystem::path path = makeDocument();
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  const std::wstring wide = Korveth::Nexmora::Foundation::fromUtf8(path.string());
  long peak = 0;
  for (auto _ : state) {
    const long base = residentKb();
    resetPeak();
    auto document = std::make_unique<Document>();
    Parser parser;
    if (!parser.parse(wide, document.get())) state.SkipWithError("parse failed");
    peak = peakResidentKb() - base;
    state.PauseTiming();
    document.reset();
    ::malloc_trim(0);  // give the pages back, so that the next peak is measured afresh
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_over_file"] = static_cast<double>(peak) * 1024.0 / static_cast<double>(bytes);
}

void BM_ParseIntoProjectTree(benchmark::State& state) { parseIntoTree<CqvpParser, CqvpDocument>(state); }
BENCHMARK(BM_ParseIntoProjectTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseIntoGenericTree(benchmark::State& state) { parseIntoTree<CxmlParser, CxmlDocument>(state); }
BENCHMARK(BM_ParseIntoGenericTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing the project tree back (typed attributes through the formatter).
void BM_WriteProjectTree(benchmark::State& state) {
  const std::filesystem::path path = makeDocument();
  CqvpDocument document;
  CqvpParser parser;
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
BENCHMARK(BM_WriteProjectTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Cleanup cleanup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
