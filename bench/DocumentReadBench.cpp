// Reading a large project document into typed element classes (CqvpParser)
// against reading it into generic elements (CxmlParser), in the same run.
// The typed read must stay within 1.5 times the generic one.
//
// Usage: DocumentReadBench [megabytes (default 50)] [rounds (default 5)]
// The two readers run round by round, interleaved, so that both see the same
// machine state. Prints the document size, the best and median time of each
// reader, the median of the per-round ratios and whether the goal is met;
// exits with 1 when that ratio exceeds 1.5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlParser.h"

namespace {

// A project document of the usual shape: scans with their runtime state,
// shots with transforms, notes with the common measurement children, a colour
// ramp and display settings, grown to about the requested size.
std::string makeDocument(size_t targetBytes) {
  // Element text is joined as raw XML: what varies between elements is numbers only, so nothing
  // needs escaping. Any new content with &, < or quotes would have to be escaped here by hand.
  std::string xml;
  // The extra 1 MiB leaves room for the fixed sections, the last element that runs past the target
  // and the closing tags, so the string need not be reallocated as it grows.
  xml.reserve(targetBytes + (1u << 20));
  xml += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Korveth Version=\"1.0\">\n";
  xml += "\t<ProjectId UUID=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\"/>\n";
  xml += "\t<ProjectMetaData MajorVersion=\"1\" MinorVersion=\"6\" PatchVersion=\"0\" "
         "OldestCompatibleReaderMajorVersion=\"1\" OldestCompatibleReaderMinorVersion=\"0\" "
         "OldestCompatibleReaderPatchVersion=\"0\">\n"
         "\t\t<SaveInformation Application=\"Orvane\" ApplicationVersion=\"5.2\" Timestamp=\"2024-05-01\" "
         "UserId=\"user\" Count=\"3\"/>\n\t</ProjectMetaData>\n";
  xml += "\t<ActiveColorRamp>\n\t\t<Interpolation Value=\"1\"/>\n\t\t<Name Value=\"Rainbow\"/>\n\t\t<Colors>\n";
  // Each entry gets a tag name of its own, color_00 to color_049, because the index is appended to
  // a fixed 0 without padding. Dividing by 49.0 makes t run from 0 to exactly 1 over the 50
  // entries; an integer 49 would give 0 for all but the last.
  for (int i = 0; i < 50; ++i)
    xml += "\t\t\t<color_0" + std::to_string(i) + " r=\"" + std::to_string(i * 5) +
           "\" g=\"10\" b=\"200\" solid=\"0\" t=\"" + std::to_string(i / 49.0) + "\"/>\n";
  xml += "\t\t</Colors>\n\t</ActiveColorRamp>\n";
  xml += "\t<VeercamCamera>\n\t\t<Eye X=\"1\" Y=\"2\" Z=\"3\"/>\n\t\t<Center X=\"0\" Y=\"0\" Z=\"0\"/>\n"
         "\t\t<Up X=\"0\" Y=\"0\" Z=\"1\"/>\n\t\t<ProjectionType Value=\"1\"/>\n\t</VeercamCamera>\n";

  // The three grown sections share the size by cumulative limits on the whole string, not by a
  // length of their own. For 50 MB (52,428,800 bytes) the nodes stop at about 17.5 million bytes,
  // the shots at about 35 million and the notes at the full target, so the fixed sections above
  // count towards the first third.
  const size_t third = targetBytes / 3;
  xml += "\t<Nodes>\n";
  // The size is tested before each append, so a section overshoots its limit by at most one
  // element, and stays empty when the text is already past the limit.
  for (int n = 0; xml.size() < third; ++n) {
    // Starting at 100000 keeps the number six digits wide, which completes the last GUID group to
    // twelve digits (000000 + 100042 for n = 42). The shots start at 200000 and the notes at
    // 300000, so ids of different sections stay apart while each section holds no more than
    // 100,000 elements.
    const std::string id = std::to_string(100000 + n);
    xml += "\t\t<VoxelTreeRunTime Id=\"{00000000-0000-0000-0000-000000" + id +
           "}\">\n"
           "\t\t\t<Translation x=\"" +
           std::to_string(n * 1.25) +
           "\" y=\"-20.5\" z=\"3.75\"/>\n"
           "\t\t\t<Rotation x=\"0\" y=\"0\" z=\"1.5707963267949\"/>\n"
           "\t\t\t<Scale x=\"1\" y=\"1\" z=\"1\"/>\n"
           "\t\t\t<Color R=\"1\" G=\"0.5\" B=\"0.25\"/>\n"
           "\t\t\t<Visible Value=\"1\"/>\n\t\t\t<Registered Value=\"1\"/>\n\t\t\t<Selected Value=\"0\"/>\n"
           "\t\t\t<NodeName Value=\"Scan " +
           id +
           "\"/>\n\t\t\t<Group Value=\"Floor 1\"/>\n"
           "\t\t\t<Path Value=\"C:\\Projects\\Site\\Scans\\Scan_" +
           id +
           ".qvs\"/>\n"
           "\t\t\t<RelativePath Value=\"Scans\\Scan_" +
           id +
           ".qvs\"/>\n"
           "\t\t\t<NumPoints Value=\"41234567\"/>\n\t\t\t<HasRGB Value=\"1\"/>\n\t\t\t<HasNormals Value=\"0\"/>\n"
           "\t\t\t<HasIntensity Value=\"1\"/>\n\t\t\t<NormalizeIntensity Value=\"1\"/>\n"
           "\t\t\t<MaxIntensity Value=\"2047\"/>\n\t\t\t<MinIntensity Value=\"0\"/>\n"
           "\t\t\t<RangeImageWidth Value=\"10240\"/>\n\t\t\t<RangeImageHeight Value=\"4267\"/>\n"
           "\t\t\t<IsLidarData Value=\"0\"/>\n\t\t\t<LidarClassification Value=\"\"/>\n"
           "\t\t\t<DeletedClassification Value=\"\"/>\n\t\t</VoxelTreeRunTime>\n";
  }
  xml += "\t</Nodes>\n";

  xml += "\t<Project ver=\"1.0.0\" app=\"Korveth Orvane\" path=\"C:\\Projects\\Site\" cache=\"\">\n";
  for (int n = 0; xml.size() < 2 * third; ++n) {
    const std::string id = std::to_string(200000 + n);
    // Unlike the nodes, a shot carries most of its data as attributes of one tag and nests its
    // transform two levels deep, so the readers meet both styles.
    xml += "\t\t<ShotInfo name=\"Scan " + id + "\" id=\"{00000000-0000-0000-0000-000000" + id +
           "}\" path=\"C:\\Projects\\Site\\Scans\\Scan_" + id + ".qvs\" relativePath=\"Scans\\Scan_" + id +
           ".qvs\" hash=\"9f86d081884c7d659a2feaa0c55ad015\" type=\"UNSTRUCTURED\">\n"
           "\t\t\t<tform>\n\t\t\t\t<T x=\"" +
           std::to_string(n * 0.5) +
           "\" y=\"12.25\" z=\"-1.5\"/>\n"
           "\t\t\t\t<R xx=\"0.999847695156391\" xy=\"-0.0174524064372835\" yx=\"0.0174524064372835\" "
           "yy=\"0.999847695156391\"/>\n\t\t\t</tform>\n\t\t</ShotInfo>\n";
  }
  xml += "\t</Project>\n";

  xml += "\t<Measurements>\n";
  for (int n = 0; xml.size() < targetBytes; ++n) {
    const std::string id = std::to_string(300000 + n);
    xml += "\t\t<tyNote>\n"
           "\t\t\t<Position x=\"" +
           std::to_string(n * 0.1) +
           "\" y=\"2.5\" z=\"7.125\"/>\n"
           "\t\t\t<Text Value=\"Note " +
           id +
           "\"/>\n\t\t\t<Description Value=\"Checked on site\"/>\n"
           "\t\t\t<Visible Value=\"1\"/>\n\t\t\t<NodeName Value=\"Note " +
           id +
           "\"/>\n"
           "\t\t\t<Precision Value=\"3\"/>\n\t\t\t<Units Value=\"1\"/>\n\t\t\t<Path Value=\"\"/>\n"
           "\t\t\t<MeasurementSource Value=\"0\"/>\n\t\t\t<HasConverted Value=\"1\"/>\n"
           "\t\t\t<GUID Value=\"{00000000-0000-0000-0000-000000" +
           id +
           "}\"/>\n"
           "\t\t\t<Relate25DGUID Value=\"\"/>\n"
           "\t\t\t<TextColor r=\"1\" g=\"1\" b=\"1\"/>\n\t\t\t<LineColor r=\"1\" g=\"0\" b=\"0\"/>\n"
           "\t\t\t<FillColor r=\"0.2\" g=\"0.2\" b=\"0.2\"/>\n"
           "\t\t\t<AnnotationInfo ID=\"{00000000-0000-0000-0000-000000" +
           id +
           "}\" Title=\"Note\">\n"
           "\t\t\t\t<AnnotationAttachments/>\n\t\t\t\t<AnnnotationTags/>\n\t\t\t</AnnotationInfo>\n"
           "\t\t</tyNote>\n";
  }
  xml += "\t</Measurements>\n</Korveth>\n";
  return xml;
}

// Both objects are new for every call, so no reading starts with a tree or parser state left by an
// earlier one. The clock covers parseMemory alone: construction comes before it, and the tree is
// torn down after the stop time is taken.
template <class Parser, class Document>
double readOnce(const std::string& xml, size_t& elements) {
  Document document;
  Parser parser;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = parser.parseMemory(xml, &document);
  const auto stop = std::chrono::steady_clock::now();
  // A failed parse ends the whole run, since its time would distort the medians. Code 2 keeps this
  // apart from 1, the missed goal.
  if (!ok || document.getRoot() == nullptr) {
    std::fprintf(stderr, "the document did not parse\n");
    std::exit(2);
  }
  // Only direct children of the root are counted. The generated root has seven child elements,
  // ProjectId to Measurements, whatever the document size.
  elements = static_cast<size_t>(document.getRoot()->getChildCount());
  return std::chrono::duration<double>(stop - start).count();
}

using qvbench::median;

}  // namespace

int main(int argc, char** argv) {
  // Fractions are accepted: 0.5 asks for 524,288 bytes. Text that is not a number reads as 0,
  // which leaves the three grown sections empty.
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
  // At least one round is forced, because the minimum taken below is dereferenced and needs a
  // sample in each vector.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string xml = makeDocument(static_cast<size_t>(megabytes * 1024 * 1024));

  // Entry i of both vectors must come from the same round, since the ratios are formed pair by
  // pair.
  std::vector<double> generic, typed;
  size_t genericChildren = 0, typedChildren = 0;
  // Interleaved, so that both readers see the same machine state.
  for (int round = 0; round < rounds; ++round) {
    generic.push_back(readOnce<CxmlParser, CxmlDocument>(xml, genericChildren));
    typed.push_back(readOnce<CqvpParser, CqvpDocument>(xml, typedChildren));
  }
  // Typed comes first, as the numerator: 0.30 s against 0.25 s gives 1.2. With round ratios of
  // 1.2, 1.3 and 1.9 the median is 1.3, so one disturbed round does not decide the result.
  const double ratio = qvbench::medianOfRatios(typed, generic);
  std::printf("document: %.1f MB\n", xml.size() / (1024.0 * 1024.0));
  std::printf("generic elements (CxmlParser): best %.3f s, median %.3f s\n",
              *std::min_element(generic.begin(), generic.end()), median(generic));
  std::printf("typed classes    (CqvpParser): best %.3f s, median %.3f s\n",
              *std::min_element(typed.begin(), typed.end()), median(typed));
  // Only the first ratio decides the goal. The one in brackets divides the two best times, which
  // may stem from different rounds.
  std::printf("typed / generic: %.3f, median of the per-round ratios (%.3f of the best); goal <= 1.5: %s\n", ratio,
              *std::min_element(typed.begin(), typed.end()) / *std::min_element(generic.begin(), generic.end()),
              ratio <= 1.5 ? "met" : "NOT met");
  qvbench::printLoadAverage();
  // The counts are those of the last round. A mismatch overrides the verdict with code 2, as times
  // for different trees cannot be compared; the figures are printed before that.
  if (genericChildren != typedChildren) {
    std::fprintf(stderr, "the two readers built different trees\n");
    return 2;
  }
  return ratio <= 1.5 ? 0 : 1;
}
