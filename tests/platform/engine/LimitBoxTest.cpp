// Limit boxes: face order and orientation, containment, the shown vertices
// A * (base + position), the filter planes and the "LimitBoxes" writer read
// back by the document reader.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/SchemaShotsSupport.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyLimitBox.h"
#include "PythonCheckSupport.h"

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Foundation::QvRotationMatrix;

namespace {

// Checks tyLimitBox from its faces up to the saved document. Boxes are built from bounds, moved by
// a position and an additional transform, and read back through their faces, whose fixed order the
// tests rely on. One test goes through QvEngineState to see the active box reach the filter. The
// last saves two boxes, has a Python script and the document reader examine the text, and loads
// the result again. The helper here averages a face's four corners, hence the factor 0.25, for the
// test of outward normals.
QvVector3T<double> faceCentre(const tyFace& f) {
  QvVector3T<double> c{0, 0, 0};
  for (const auto& v : f.getVertices()) c += v;
  return c * 0.25;
}

}  // namespace

TEST(LimitBox, FacesFaceOutwardInTheirFixedOrder) {
  tyLimitBox box(QvBox({1, 2, 3}, {4, 6, 8}));
  ASSERT_EQ(box.getNumFaces(), 6);
  // The order is -z, +z, -y, +x, +y, -x. The saved XML is checked against the same sequence
  // further down.
  const QvVector3T<double> expected[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
  // Midpoint of the bounds: (1 + 4) / 2 = 2.5, (2 + 6) / 2 = 4, (3 + 8) / 2 = 5.5.
  const QvVector3T<double> centre{2.5, 4, 5.5};
  for (int f = 0; f < 6; ++f) {
    const tyFace& face = *box.getFaceAt(f);
    const QvVector3T<double> n = face.getNormal().normalized();
    EXPECT_NEAR(n.x, expected[f].x, 1e-15) << f;
    EXPECT_NEAR(n.y, expected[f].y, 1e-15) << f;
    EXPECT_NEAR(n.z, expected[f].z, 1e-15) << f;
    // The plane passes through all four vertices, the box centre lies inside.
    for (const auto& v : face.getVertices()) EXPECT_NEAR(face.signedDistance(v), 0.0, 1e-12);
    EXPECT_LT(face.signedDistance(centre), 0.0);
    // The way from the box centre to the face centre must run along the normal; a reversed vertex
    // order would make this product negative.
    EXPECT_GT(n.dot(faceCentre(face) - centre), 0.0);
    const ZuGeVector3d pn = face.getPlane().normal();
    // Both vectors have unit length, so 1 means the same direction, while a flipped plane would
    // give -1.
    EXPECT_NEAR(pn.x * n.x + pn.y * n.y + pn.z * n.z, 1.0, 1e-12);
  }
  EXPECT_EQ(box.getFaceAt(6), nullptr);
  EXPECT_EQ(box.getFaceAt(-1), nullptr);
  EXPECT_EQ(box.getBoundingBox().min, QvVector3T<double>(1, 2, 3));
  EXPECT_EQ(box.getBoundingBox().max, QvVector3T<double>(4, 6, 8));
}

TEST(LimitBox, ContainsInsideAndOnUnlessStrict) {
  tyLimitBox box(QvBox({0, 0, 0}, {2, 2, 2}));
  struct Case {
    QvVector3T<double> p;
    bool loose, strict;
  } cases[] = {
      {{1, 1, 1}, true, true},       {{0, 1, 1}, true, false},     {{2, 2, 2}, true, false},
      {{2.001, 1, 1}, false, false}, {{1, -0.5, 1}, false, false}, {{1, 1, 3}, false, false},
      {{NAN, 1, 1}, false, false},
  };
  // The point with NaN must be outside in both modes. Each comparison with NaN is false, so a test
  // that merely looks for a distance above zero would let it in.
  for (const auto& c : cases) {
    EXPECT_EQ(box.contains(c.p, false), c.loose) << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_EQ(box.contains(c.p, true), c.strict) << c.p.x << " " << c.p.y << " " << c.p.z;
  }
}

TEST(LimitBox, VerticesAreTheAdditionalTransformOfBasePlusPosition) {
  tyLimitBox box(QvBox({0, 0, 0}, {1, 2, 3}));
  box.setPosition({10, 0, 0});
  EXPECT_EQ(box.getFaceAt(0)->getVertex(0), QvVector3T<double>(10, 0, 0));
  const QvTransform a(QvRotationMatrix({0, 0, M_PI / 2}, {1, 1, 1}), {0, 0, 5});
  box.setAdditionalTransform(a);
  // (11, 2, 3) rotated a quarter turn about z is (-2, 11, 3), then lifted by 5.
  const QvVector3T<double> corner = box.getFaceAt(1)->getVertex(2);
  EXPECT_NEAR(corner.x, -2, 1e-12);
  EXPECT_NEAR(corner.y, 11, 1e-12);
  EXPECT_NEAR(corner.z, 8, 1e-12);
  // Taking A back: minus the lift gives (-1, 10.5, 1), the reverse quarter turn (10.5, 1, 1), and
  // minus the position (0.5, 1, 1), which is inside the base box.
  EXPECT_TRUE(box.contains({-1, 10.5, 6}, true));
  EXPECT_FALSE(box.contains({10.5, 1, 1.5}, false));  // where it stood before A
  // A second transform replaces the first.
  box.setAdditionalTransform(QvTransform());
  EXPECT_EQ(box.getFaceAt(1)->getVertex(2), QvVector3T<double>(11, 2, 3));
  EXPECT_TRUE(box.contains({10.5, 1, 1.5}, false));

  // With the identity in place, the size is that of the base box and the position appears as the
  // translation.
  const auto obb = box.getOrientedBounds();
  ASSERT_FALSE(obb.isEmpty());
  EXPECT_EQ(obb.getSize(), QvVector3T<double>(1, 2, 3));
  EXPECT_EQ(obb.getTransform().getTranslation(), QvVector3T<double>(10, 0, 0));

  // A shown vertex set through the transform lands there.
  box.setAdditionalTransform(a);
  // The given point is in shown coordinates and has to be mapped back first: minus the lift it is
  // (0, 0, -5), the turn leaves it there, and minus the position the base vertex is (-10, 0, -5).
  // Applying position and A again gives the origin.
  box.setFaceVertex(1, 2, {0, 0, 0});
  const QvVector3T<double> moved = box.getFaceAt(1)->getVertex(2);
  EXPECT_NEAR(moved.x, 0, 1e-12);
  EXPECT_NEAR(moved.y, 0, 1e-12);
  EXPECT_NEAR(moved.z, 0, 1e-12);
}

TEST(LimitBox, CopyAndBackupKeepEverything) {
  tyLimitBox box(QvBox({0, 0, 0}, {1, 1, 1}));
  box.setNodeName(L"Cut");
  box.setVisible(true);
  box.setFirstTime(false);
  box.setCoordinateSystemChanged(true);
  box.setPosition({1, 2, 3});
  box.setAdditionalTransform(QvTransform(QvRotationMatrix(), {5, 0, 0}));
  // Taken after the position and the transform are set, so the backup includes both: (0 + 1 + 5,
  // 2, 3) is the (6, 2, 3) expected from the copy.
  box.backupLimitBox();
  tyLimitBox copy;
  copy.copyFrom(box);
  EXPECT_EQ(copy.getNodeName(), L"Cut");
  EXPECT_TRUE(copy.isVisible());
  EXPECT_FALSE(copy.getFirstTime());
  EXPECT_TRUE(copy.getCoordinateSystemChanged());
  for (int f = 0; f < 6; ++f) EXPECT_EQ(copy.getFaceAt(f)->getVertices(), box.getFaceAt(f)->getVertices()) << f;
  ASSERT_NE(copy.getBackupLimitBox(), nullptr);
  EXPECT_EQ(copy.getBackupLimitBox()->getFaceAt(0)->getVertex(0), QvVector3T<double>(6, 2, 3));
  box.fromBounds(QvBox({-1, -1, -1}, {0, 0, 0}));
  // fromBounds drops the position but keeps the transform: -1 + 5 = 4 in x. Had the position
  // stayed, the vertex would be (5, 1, 2).
  EXPECT_EQ(box.getFaceAt(0)->getVertex(0), QvVector3T<double>(4, -1, -1));  // A stays
}

TEST(LimitBox, FilterTakesTheActiveBoxPlanesAndItsVisibility) {
  QvEngineState state;
  tyLimitBox* box = state.getActiveLimitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->getBoundingBox().min, QvVector3T<double>(-5, -5, 0));
  EXPECT_EQ(box->getBoundingBox().max, QvVector3T<double>(5, 5, 5));
  QvLimitBoxFilter& filter = state.getLimitBoxFilter();
  filter.reset();
  EXPECT_EQ(filter.enabled, 0);  // the initial box is hidden
  box->setVisible(true);
  // The filter is reset after each change of the box and before it is read, since reset() is what
  // takes over the active box and its visibility.
  filter.reset();
  EXPECT_EQ(filter.enabled, 1);
  // The result is 0 for a point inside and 1 for one outside. The box spans z from 0 to 5 and x
  // from -5 to 5, so z = 6 and x = -5.5 both fall out.
  EXPECT_EQ(filter.checkGlobalPoint({0, 0, 1}), 0);
  EXPECT_EQ(filter.checkGlobalPoint({0, 0, 6}), 1);
  EXPECT_EQ(filter.checkGlobalPoint({-5.5, 0, 1}), 1);
  for (const auto& plane : filter.getPlanes()) EXPECT_NEAR(plane.normal.length(), 1.0, 1e-15);
  state.setActiveLimitBox(nullptr);
  // Having no active box disables the filter just as a hidden box does.
  filter.reset();
  EXPECT_EQ(filter.enabled, 0);
}

TEST(LimitBox, SavedBoxesReadBackWithTheirVerticesAndFlags) {
  // Two boxes, shifted by g = (1000, 0, 0) as the project save does.
  tyLimitBox visible(QvBox({-1, -2, 0}, {1, 2, 3}));
  visible.setVisible(true);
  visible.setNodeName(L"Default");
  visible.setFirstTime(false);
  // Sizes that are powers of two stay exact after adding 1000, so the checks below can compare
  // with plain equality. The name in the next line contains angle brackets, which the writer has
  // to escape.
  tyLimitBox hidden(QvBox({0, 0, 0}, {0.5, 0.25, 0.125}));
  hidden.setNodeName(L"Box <2>");
  const QvTransform shift(QvRotationMatrix(), {1000, 0, 0});

  CqvpDocument document;
  auto* root = new CqvpKorveth();
  ASSERT_TRUE(document.setRoot(root));
  document.typedRoot = root;
  CqvpLimitBoxes* boxes = root->addLimitBoxes();
  // Each box is shifted in a temporary copy. The originals keep their place and serve as the
  // reference for the values read back.
  for (tyLimitBox* source : {&visible, &hidden}) {
    tyLimitBox temp;
    temp.copyFrom(*source);
    temp.setAdditionalTransform(shift);
    temp.updateAll();
    temp.onSave(boxes);
  }
  visible.onSave(nullptr);  // writes nothing, no crash

  const std::string text = schematest::writeDocument(document);

  // An independent reader of the written XML: two boxes, six outward faces
  // of four vertices each, shifted by 1000 in x.
  enginetest::ScratchFolder folder;
  std::string script;
  {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(folder.narrow("boxes.xml")) << text;
    // For each face the script takes the cross product of two edges from the first vertex and
    // compares its signs with the expected normal, so order and orientation are both covered. The
    // lowest and highest coordinates must equal the shifted bounds exactly.
    script = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
boxes = root.find('LimitBoxes').findall('LimitBox')
assert [(b.get('Visible'), b.get('NodeName'), b.get('FirstTime')) for b in boxes] == \
    [('1', 'Default', '0'), ('0', 'Box <2>', '1')], [b.attrib for b in boxes]
expected = [(0, 0, -1), (0, 0, 1), (0, -1, 0), (1, 0, 0), (0, 1, 0), (-1, 0, 0)]
for b, (lo, hi) in zip(boxes, [((999, -2, 0), (1001, 2, 3)), ((1000, 0, 0), (1000.5, 0.25, 0.125))]):
    faces = b.findall('Face')
    assert len(faces) == 6 and [c.tag for c in b] == ['Face'] * 6
    pts = []
    for f, n in zip(faces, expected):
        v = [tuple(float(x.get(k)) for k in 'xyz') for x in f.findall('Vertex')]
        assert len(v) == 4
        a = [v[1][i] - v[0][i] for i in range(3)]
        c = [v[2][i] - v[0][i] for i in range(3)]
        cross = (a[1] * c[2] - a[2] * c[1], a[2] * c[0] - a[0] * c[2], a[0] * c[1] - a[1] * c[0])
        assert all((cross[i] > 0) == (n[i] > 0) and (cross[i] < 0) == (n[i] < 0) for i in range(3)), (cross, n)
        pts += v
    assert tuple(min(p[i] for p in pts) for i in range(3)) == lo
    assert tuple(max(p[i] for p in pts) for i in range(3)) == hi
print('ok')
)PY";
  }
  const auto check = enginetest::runPythonCheck(folder, script, folder.narrow("boxes.xml"));
  EXPECT_EQ(check.status, 0) << check.output;

  auto back = schematest::readDocument(text);
  ASSERT_NE(back->typedRoot, nullptr);
  ASSERT_NE(back->typedRoot->LimitBoxes, nullptr);
  ASSERT_EQ(back->typedRoot->LimitBoxes->LimitBox.size(), 2u);
  // Follows the order of writing, so each source meets its own element.
  int index = 0;
  for (tyLimitBox* source : {&visible, &hidden}) {
    const CqvpLimitBox& e = *back->typedRoot->LimitBoxes->LimitBox[static_cast<size_t>(index++)];
    EXPECT_EQ(e.Visible, source->isVisible() ? 1 : 0);
    EXPECT_EQ(e.NodeName, source->getNodeName());
    EXPECT_EQ(e.FirstTime, source->getFirstTime() ? 1 : 0);
    ASSERT_EQ(e.Face.size(), 6u);
    // Filled solely from what the reader returned, so onLoad is tested on values that went through
    // the text.
    LimitBoxNode record;
    for (size_t f = 0; f < 6; ++f) {
      ASSERT_EQ(e.Face[f]->Vertex.size(), 4u);
      for (size_t v = 0; v < 4; ++v) {
        const QvVector3T<double> expected =
            source->getFaceAt(static_cast<int>(f))->getVertex(static_cast<int>(v)) + QvVector3T<double>{1000, 0, 0};
        EXPECT_EQ(e.Face[f]->Vertex[v]->x, expected.x);
        EXPECT_EQ(e.Face[f]->Vertex[v]->y, expected.y);
        EXPECT_EQ(e.Face[f]->Vertex[v]->z, expected.z);
        record.faces[f].vertices[v] = {e.Face[f]->Vertex[v]->x, e.Face[f]->Vertex[v]->y, e.Face[f]->Vertex[v]->z};
      }
    }
    record.visible = e.Visible != 0;
    record.nodeName = e.NodeName;
    record.firstTime = e.FirstTime != 0;
    // Loaded back and moved by -g, the box is the one saved.
    tyLimitBox loaded;
    ASSERT_TRUE(loaded.onLoad(record));
    // The loaded vertices already contain the shift, and the position takes it off again: 1000.5 -
    // 1000 = 0.5 without rounding, which allows an exact comparison.
    loaded.setPosition({-1000, 0, 0});
    for (int f = 0; f < 6; ++f) EXPECT_EQ(loaded.getFaceAt(f)->getVertices(), source->getFaceAt(f)->getVertices()) << f;
    EXPECT_EQ(loaded.isVisible(), source->isVisible());
    EXPECT_EQ(loaded.getNodeName(), source->getNodeName());
    EXPECT_EQ(loaded.getFirstTime(), source->getFirstTime());
  }
}
