// The project reader under allocation failures: each failure either fails
// the parse, or the parse succeeds with nothing lost; nothing leaks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlArena.h"
#include "document/CxmlFormatter.h"
#include "geometry/GeometryHooks.h"
#include "tests/document/FailingHooks.h"

namespace {

using documenttest::FailingHooks;

std::string written(const CxmlDocument& document) {
  std::ostringstream out;
  out.precision(15);
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  return out.str();
}

TEST(ReaderOutOfMemory, EveryFailureFailsTheParseOrLosesNothing) {
  const std::string xml = "<Korveth Version=\"2.0\"><ProjectMetaData MajorVersion=\"2\" extra=\"e\">"
                          "<SaveInformation Application=\"A\" x=\"1\"/><SaveInformation Application=\"B\" y=\"2\"/>"
                          "<SaveInformation Application=\"C\"/></ProjectMetaData>"
                          "<Unknown u=\"1\" v=\"2\"><ProjectId UUID=\"{1}\" q=\"z\" r=\"s\"/></Unknown></Korveth>";
  std::string expected;
  {
    CqvpDocument document;
    CqvpParser parser;
    ASSERT_TRUE(parser.parseMemory(xml, &document));
    expected = written(document);
  }
  const GeometryHooksTable saved = GeometryHooks;
  // Piece by piece from the hooks, then from the document's blocks (only the
  // blocks come from the hooks then).
  for (const bool blocks : {false, true}) {
    CxmlArena::setBlocksEnabled(blocks);
    long failures = 0;
    for (long failAt = 1; failAt < 400; ++failAt) {
      FailingHooks::install(failAt);
      bool ok;
      std::string text;
      size_t saves = 0;
      bool done = false;
      {
        CqvpDocument document;
        CqvpParser parser;
        ok = parser.parseMemory(xml, &document);
        const bool reached = FailingHooks::count >= failAt;
        FailingHooks::failAt = -1;  // writing and checking allocate freely
        if (!reached) {
          EXPECT_TRUE(ok);
          done = true;  // every allocation of the parse has been refused once
        }
        ++failures;
        if (ok) {
          text = written(document);
          if (document.typedRoot != nullptr && document.typedRoot->ProjectMetaData != nullptr)
            saves = document.typedRoot->ProjectMetaData->SaveInformation.size();
        } else {
          EXPECT_EQ(parser.getStatus(), CxmlParseStatus::OutOfMemory) << failAt;
        }
      }
      GeometryHooks = saved;
      EXPECT_EQ(FailingHooks::live, 0) << "leak with allocation " << failAt << " refused";
      if (done) break;
      if (ok) {
        EXPECT_EQ(text, expected) << "allocation " << failAt << " refused, yet the parse succeeded";
        EXPECT_EQ(saves, 3u) << "allocation " << failAt << " refused, yet the parse succeeded";
      }
    }
    EXPECT_GT(failures, blocks ? 1 : 10);
  }
  CxmlArena::setBlocksEnabled(true);
}

}  // namespace
