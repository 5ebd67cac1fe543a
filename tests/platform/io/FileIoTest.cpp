/*
 * Checks zip packing and extraction, a lenient base64 decoder and a binary file reader against
 * real files in scratch folders. Archives made by the code are read by unzip and Python's zipfile,
 * and archives made or damaged by Python are given to the extractor, so neither side is tested
 * only against itself. Refusals are judged by the return value and, where it matters, by what is
 * left on disk. The tests need Python and unzip on the command line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/common/QvUtf8.h"
#include "platform/io/Base64.h"
#include "platform/io/QvIOSource.h"
#include "platform/io/ZipArchive.h"
#include "support/Files.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::fromUtf8;
namespace fs = std::filesystem;

namespace {

using qvtest::readFile;
using qvtest::writeFile;

// The archive functions and the file source take wide paths; the bytes of the path are read as
// UTF-8.
std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

// Builds an archive with Python's zipfile: entries given as (name, data) pairs.
void pythonZip(const fs::path& archive, const std::string& entriesLiteral, const std::string& patch = "") {
  // The entries are pasted in as Python source, so a backslash in a name must be escaped for
  // Python as well as for C++. Names ending in a slash go in as a ZipInfo and become folder
  // entries. The patch runs after close(), when the finished file can be reopened and altered.
  std::string script = "import zipfile,sys\n"
                       "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                       "for n,d in " +
                       entriesLiteral +
                       ":\n"
                       "    z.writestr(zipfile.ZipInfo(n) if n.endswith('/') else n, d)\n"
                       "z.close()\n" +
                       patch;
  // The script lies beside the archive and is overwritten by each call. The command line below
  // does not quote the paths, so they must not contain spaces.
  fs::path py = archive.parent_path() / "make.py";
  writeFile(py, script);
  auto r = qvtest::runCommand(qvtest::python() + " " + py.string() + " " + archive.string());
  // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own checks.
  ASSERT_EQ(r.status, 0) << r.output;
}

// Descends into subfolders, since extraction can create them. The folder must exist, as the
// iterator throws otherwise, so tests create it before an extraction that is meant to fail.
size_t countFiles(const fs::path& dir) {
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

}  // namespace

TEST(ZipArchive, StoresBareFileNamesAndReplacesWithoutAppend) {
  qvtest::ScratchDir dir;
  fs::create_directories(dir / "a/b/c");
  writeFile(dir / "a/b/c/doc.xml", "<x/>");
  writeFile(dir / "a/img.jpg", std::string(100000, 'j'));
  fs::path archive = dir / "p.qvp";
  ASSERT_TRUE(zipFileIntoArchive(w(archive), w(dir / "a/b/c/doc.xml"), false));
  // The last argument is the append flag: true adds to the archive that the previous call made.
  ASSERT_TRUE(zipFileIntoArchive(w(archive), w(dir / "a/img.jpg"), true));
  auto t = qvtest::runCommand("unzip -t " + archive.string());
  EXPECT_EQ(t.status, 0) << t.output;
  auto names = qvtest::runCommand(qvtest::python() +
                                  " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                  "assert z.testzip() is None; print(','.join(z.namelist()))\" " +
                                  archive.string());
  // Only the file name is stored, so a/b/c/doc.xml is listed as doc.xml.
  EXPECT_EQ(names.output, "doc.xml,img.jpg\n");

  // Without append the archive is replaced, not extended.
  ASSERT_TRUE(zipFileIntoArchive(w(archive), w(dir / "a/img.jpg"), false));
  names = qvtest::runCommand(qvtest::python() +
                             " -c \"import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).namelist())\" " +
                             archive.string());
  EXPECT_EQ(names.output, "['img.jpg']\n");

  EXPECT_FALSE(zipFileIntoArchive(w(archive), w(dir / "missing.txt"), true));
  // A replacement that fails keeps the archive that was there and leaves
  // nothing beside it.
  const std::string before = readFile(archive);
  EXPECT_FALSE(zipFileIntoArchive(w(archive), w(dir / "missing.txt"), false));
  EXPECT_EQ(readFile(archive), before);
  size_t entries = 0;
  // Counts everything except the source folder "a", which leaves just the archive; a forgotten
  // temporary file would make it 2.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != "a";
  EXPECT_EQ(entries, 1u);
}

TEST(ZipArchive, RoundTripsThroughExtraction) {
  qvtest::ScratchDir dir;
  std::string big;
  // Gives almost a megabyte of text that starts 0,7919,5831 and repeats only after 10007 numbers.
  // The largest product, 199999 * 7919, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  writeFile(dir / "big.xml", big);
  fs::path archive = dir / "x.qvp";
  ASSERT_TRUE(zipFileIntoArchive(w(archive), w(dir / "big.xml"), false));
  // The target folder does not exist yet, so the extractor has to create it.
  ASSERT_TRUE(extractZipArchive(w(archive), w(dir / "out")));
  EXPECT_EQ(readFile(dir / "out/big.xml"), big);
}

TEST(ZipExtract, FoldersMustPrecedeTheirFiles) {
  qvtest::ScratchDir dir;
  pythonZip(dir / "ok.zip", "[('sub/',''),('sub/f.txt','hello')]");
  ASSERT_TRUE(extractZipArchive(w(dir / "ok.zip"), w(dir / "out1")));
  EXPECT_EQ(readFile(dir / "out1/sub/f.txt"), "hello");

  // The same file without its folder entry is refused: the extractor does not derive folders from
  // file names.
  pythonZip(dir / "nofolder.zip", "[('sub/f.txt','hello')]");
  EXPECT_FALSE(extractZipArchive(w(dir / "nofolder.zip"), w(dir / "out2")));
}

TEST(ZipExtract, RefusesHostileNamesBeforeWritingAnything) {
  // Four backslashes here are two in the Python source and one in the stored name. The last name,
  // a/b/.., would stay inside the target but is refused all the same.
  const char* names[] = {"../evil.txt", "a/../../evil.txt", "..\\\\evil.txt", "a\\\\..\\\\..\\\\evil.txt",
                         "/abs.txt",    "\\\\abs.txt",      "C:evil.txt",     "C:\\\\evil.txt",
                         "a/b/.."};
  for (const char* name : names) {
    qvtest::ScratchDir dir;
    // The harmless entry comes first, so an empty folder afterwards proves that the names are
    // checked before the first file is written.
    pythonZip(dir / "h.zip", std::string("[('good.txt','g'),('") + name + "','bad')]");
    fs::create_directories(dir / "out");
    EXPECT_FALSE(extractZipArchive(w(dir / "h.zip"), w(dir / "out"))) << name;
    EXPECT_EQ(countFiles(dir / "out"), 0u) << name;
    // This is where ../evil.txt would land, one level above the target.
    EXPECT_FALSE(fs::exists(dir / "evil.txt")) << name;
  }
}

TEST(ZipExtract, RefusesForgedSizesBadCrcAndLimits) {
  qvtest::ScratchDir dir;
  // Declared uncompressed size patched to ~4 GB in the central directory: a
  // small archive that claims gigabytes.
  pythonZip(dir / "bomb.zip", "[('a.txt','x'*1000)]",
            "import struct\n"
            "b=bytearray(open(sys.argv[1],'rb').read())\n"
            "c=b.find(b'PK\\x01\\x02')\n"
            "b[c+24:c+28]=struct.pack('<I',4000000000)\n"
            "l=b.find(b'PK\\x03\\x04')\n"
            "b[l+22:l+26]=struct.pack('<I',4000000000)\n"
            "open(sys.argv[1],'wb').write(b)\n");
  fs::create_directories(dir / "out");
  // The patch sets the uncompressed size at offset 24 of the central record and 22 of the local
  // header. Both carry the same number, which still fits 32 bits, so the refusal does not rest on
  // the two disagreeing.
  EXPECT_FALSE(extractZipArchive(w(dir / "bomb.zip"), w(dir / "out")));
  EXPECT_EQ(countFiles(dir / "out"), 0u);

  // A flipped CRC in both headers: the data no longer matches.
  pythonZip(dir / "crc.zip", "[('a.txt','hello world')]",
            "b=bytearray(open(sys.argv[1],'rb').read())\n"
            "for sig,off in ((b'PK\\x03\\x04',14),(b'PK\\x01\\x02',16)):\n"
            "    i=b.find(sig); b[i+off]^=0xFF\n"
            "open(sys.argv[1],'wb').write(b)\n");
  // Both headers get the same flipped byte, at offsets 14 and 16, so they agree with each other
  // and only the unpacked data can reveal the error.
  EXPECT_FALSE(extractZipArchive(w(dir / "crc.zip"), w(dir / "out2")));

  // Entry count and total size limits.
  pythonZip(dir / "many.zip", "[('f%d.txt'%i,'z') for i in range(20)]");
  ZipExtractLimits few;
  few.maxEntries = 10;
  EXPECT_FALSE(extractZipArchive(w(dir / "many.zip"), w(dir / "out3"), few));
  // The same 20 entries pass under the default limits, which shows that the refusal above came
  // from maxEntries.
  EXPECT_TRUE(extractZipArchive(w(dir / "many.zip"), w(dir / "out4")));
  pythonZip(dir / "zeros.zip", "[('z.bin',b'\\0'*3000000)]");
  ZipExtractLimits small;
  // The limit of 1048576 bytes applies to unpacked data: three million zeros deflate to a file far
  // smaller than that.
  small.maxTotalBytes = 1 << 20;
  EXPECT_FALSE(extractZipArchive(w(dir / "zeros.zip"), w(dir / "out5"), small));

  // Truncated archive and a file that is no archive at all.
  std::string whole = readFile(dir / "many.zip");
  // A zip's directory ends the file, so the first half has lost the record from which reading
  // starts.
  writeFile(dir / "trunc.zip", whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(extractZipArchive(w(dir / "trunc.zip"), w(dir / "out6")));
  writeFile(dir / "text.zip", "not a zip");
  EXPECT_FALSE(extractZipArchive(w(dir / "text.zip"), w(dir / "out7")));
  // An empty target is refused even for an archive that has just been extracted without trouble.
  EXPECT_FALSE(extractZipArchive(w(dir / "many.zip"), L""));
}

TEST(Base64, DecodesByTheStandardAlphabet) {
  // This decoder is lenient where decodeBase64Strict refuses: it works in groups of four and drops
  // an incomplete last one, so "QQ=" gives nothing. Characters outside the alphabet count as zero
  // bits, so "****" becomes three zero bytes.
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"QQ=", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"QUJDREU", "ABC"},  // incomplete group ignored
      {"+/+/", "\xfb\xff\xbf"},
      {"****", std::string(3, '\0')},
  };
  for (const auto& c : cases) {
    auto out = decodeBase64(c.text.data(), c.text.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
  }
  // Independent encoder.
  auto r = qvtest::runCommand(qvtest::python() +
                              " -c \"import base64; print(base64.b64encode(bytes(range(256))).decode(),end='')\"");
  // All 256 byte values make 344 characters with padding; end='' keeps a line feed out of them.
  auto out = decodeBase64(r.output.data(), r.output.size());
  ASSERT_EQ(out.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], i);
}

TEST(BinaryFileSourceTest, ReadsSeeksAndReportsMissingFiles) {
  qvtest::ScratchDir dir;
  writeFile(dir / "b.bin", "0123456789");
  Korveth::Nexmora::Foundation::BinaryFileSource src(w(dir / "b.bin"));
  EXPECT_EQ(static_cast<long long>(src.size()), 10);
  src.seek(4);
  char buf[3];
  src.read(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(static_cast<long long>(src.tell()), 7);
  EXPECT_FALSE(src.hasFailed());
  // Reads 789 and stops exactly at offset 10, so it is the next read that runs past the end.
  src.read(buf, 3);
  src.read(buf, 3);  // past the end
  EXPECT_TRUE(src.hasFailed());
  src.seek(1);  // a seek starts afresh
  src.read(buf, 2);
  EXPECT_FALSE(src.hasFailed());
  EXPECT_EQ(std::string(buf, 2), "12");
  Korveth::Nexmora::Foundation::BinaryFileSource missing(w(dir / "none.bin"));
  // A size of -1 marks a file that could not be opened, which sets it apart from an empty one.
  EXPECT_EQ(static_cast<long long>(missing.size()), -1);
  EXPECT_TRUE(missing.hasFailed());
  // A seek clears a failed read but not a failed open.
  missing.seek(0);
  EXPECT_TRUE(missing.hasFailed());
}
