// Reading and writing a project-like document of about 50 MB: the parse into
// the typed element tree (CqvpParser) and into generic elements (CxmlParser)
// against a bare Xerces-C SAX pass over the same file (a handler that does
// nothing: the physical bound of the reader), the write of the typed tree,
// and the peak memory of the typed parse relative to the file size.
//
// The bare pass and the two readers run round by round, interleaved, so that
// all of them see the same machine state. The goal: the typed parse takes at
// most twice the bare pass (the ratio bare / typed is at least 0.5), judged on
// the median of the per-round ratios (each round's bare pass against the same
// round's typed parse), with the ratio of the best rounds beside it.
//
// Usage: XmlDocumentBench [megabytes (default 50)] [rounds (default 5, at least 5)]
// Exits with 1 when the goal is not met.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareSaxPass.h"
#include "BenchVerdict.h"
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
std::filesystem::path makeDocument(size_t targetBytes) {
  const std::filesystem::path path = [targetBytes] {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("qv-xml-bench-" + std::to_string(::getpid()) + ".xml");
    std::ofstream out(p, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Korveth Version=\"1.0\">\n\t<Nodes>\n";
    const size_t kTarget = targetBytes;
    constexpr int kScans = 40000;
    char block[2048];
    size_t written = 0;
    for (int i = 0; i < kScans; ++i) {
      const double x = i * 0.125, y = -i / 3.0, z = i * 1e-3;
      const int n = std::snprintf(block, sizeof block,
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

long statusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using qvbench::median;
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The bare pass: the library's SAX parser with a handler that does nothing.
double barePass(const std::u16string& systemId) { return qvbench::bareSaxPass(systemId); }

// One parse into a tree; peakKb receives the growth of the peak resident
// memory during it.
template <class Parser, class Document>
double parseIntoTree(const std::wstring& path, long& peakKb) {
  const long base = statusKb("VmRSS:");
  resetPeak();
  auto document = std::make_unique<Document>();
  Parser parser;
  const auto start = Clock::now();
  const bool ok = parser.parse(path, document.get());
  const double seconds = since(start);
  peakKb = statusKb("VmHWM:") - base;
  if (!ok) {
    std::fprintf(stderr, "the document did not parse\n");
    std::exit(2);
  }
  document.reset();
  ::malloc_trim(0);  // give the pages back, so that the next peak is measured afresh
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
  const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
  const std::filesystem::path path = makeDocument(static_cast<size_t>(megabytes * 1024 * 1024));
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      std::filesystem::remove(path.string() + ".out", ec);
    }
  } cleanup{path};
  const double fileMb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  XercesLibraryHolder::initialize();         // the reader's own start of the library (released at unload)
  const std::string narrow = path.string();  // ASCII: a temporary folder and a number
  const std::u16string systemId(narrow.begin(), narrow.end());
  const std::wstring wide = Korveth::Nexmora::Foundation::fromUtf8(narrow);

  std::vector<double> bare, typed, generic;
  long typedPeakKb = 0, genericPeakKb = 0;
  for (int round = 0; round < rounds; ++round) {
    bare.push_back(barePass(systemId));
    long peak = 0;
    typed.push_back(parseIntoTree<CqvpParser, CqvpDocument>(wide, peak));
    typedPeakKb = std::max(typedPeakKb, peak);
    generic.push_back(parseIntoTree<CxmlParser, CxmlDocument>(wide, peak));
    genericPeakKb = std::max(genericPeakKb, peak);
  }

  // Writing the typed tree back (typed attributes through the formatter).
  std::vector<double> writes;
  double writtenMb = 0;
  {
    CqvpDocument document;
    CqvpParser parser;
    if (!parser.parse(wide, &document)) return 2;
    for (int round = 0; round < rounds; ++round) {
      std::ofstream out(path.string() + ".out", std::ios::binary | std::ios::trunc);
      out.precision(15);
      CxmlFormatter formatter(out);
      const auto start = Clock::now();
      if (!formatter.formatDocument(document)) return 2;
      writes.push_back(since(start));
      writtenMb = static_cast<double>(out.tellp()) / 1e6;
    }
  }

  auto line = [&](const char* what, const std::vector<double>& t) {
    std::printf("%-34s best %.3f s, median %.3f s (%.0f MB/s)\n", what, best(t), median(t), fileMb / median(t));
  };
  std::printf("document: %.1f MB, %d rounds, interleaved\n", fileMb, rounds);
  line("bare Xerces SAX pass:", bare);
  line("typed tree (CqvpParser):", typed);
  line("generic tree (CxmlParser):", generic);
  std::printf("%-34s best %.3f s, median %.3f s (%.0f MB/s)\n", "write of the typed tree:", best(writes),
              median(writes), writtenMb / median(writes));
  std::printf("peak memory over file size: typed %.2f, generic %.2f\n", typedPeakKb * 1024.0 / (fileMb * 1e6),
              genericPeakKb * 1024.0 / (fileMb * 1e6));
  const double ratio = qvbench::medianOfRatios(bare, typed);
  std::printf("bare / typed: %.3f, median of the %d per-round ratios (%.3f of the best rounds); goal >= 0.5 (typed "
              "within 2x the bare pass): %s\n",
              ratio, rounds, best(bare) / best(typed), ratio >= 0.5 ? "met" : "NOT met");
  qvbench::printLoadAverage();
  return ratio >= 0.5 ? 0 : 1;
}
