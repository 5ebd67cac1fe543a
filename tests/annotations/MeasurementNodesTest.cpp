// Measurement scene nodes: construction values, derived values, copies,
// active picks, referenced identifiers and display texts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "annotations/MeasurementDisplayText.h"
#include "platform/engine/tyCamera.h"
#include "platform/engine/tyLimitBox.h"
#include "tests/annotations/MeasurementTestSupport.h"

namespace {

using namespace measurementtest;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvRotationMatrix;
using Korveth::Nexmora::Foundation::QvUnitService;

// Compares each component by absolute difference. A miss is reported without ending the test, so
// one wrong point shows all its bad components.
void expectNear(const V3& actual, const V3& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Covers what each constructor sets before any setter or update runs. The kind does not identify a
// class: the four label classes share one kind, and the advanced and the angle measurement share
// another.
TEST(MeasurementNodes, ConstructionValuesPerClass) {
  UnitSettings keep;
  TestState state;
  // This has to come before the nodes are built, because the constructor reads the service's
  // precision. With -1 there the nodes are expected to fall back to 2.
  QvUnitService::setUnitPrecision(-1);
  // Each row owns its node through the base class, so the checks below see what code working with
  // a plain tyMeasurement sees. The type text differs from the class name in several rows, and a
  // single pick reports the class name tySceneNode.
  struct Row {
    std::unique_ptr<tyMeasurement> node;
    int32_t kind;
    const wchar_t* type;
    const wchar_t* className;
    const wchar_t* nodeName;
  };
  Row rows[] = {
      {std::make_unique<QvLabelBase>(&state, L"T", L"D"), kAnnotationKindLabel, L"T", L"QvLabelBase", L""},
      {std::make_unique<QvPointLabel>(&state, L"P", L""), kAnnotationKindLabel, L"P", L"QvPointLabel", L""},
      {std::make_unique<QvNote>(&state), kAnnotationKindLabel, L"Note", L"QvNote", L""},
      {std::make_unique<tySinglePick>(&state), kAnnotationKindLabel, L"Single Pick", L"tySceneNode", L""},
      {std::make_unique<tyDistanceMeasurement>(&state), kAnnotationKindDistance, L"Distance", L"tyDistanceMeasurement",
       L"Distance"},
      {std::make_unique<SinglePointMeasurement>(&state), kAnnotationKindSinglePoint, L"SinglePoint",
       L"SinglePointMeasurement", L"SinglePoint"},
      {std::make_unique<AdvancedMeasurement>(&state), kAnnotationKindAngle, L"Advanced", L"AdvancedMeasurement",
       L"Advanced"},
      {std::make_unique<AngleMeasurement>(&state), kAnnotationKindAngle, L"Angle", L"AngleMeasurement", L"Angle"},
  };
  // These values hold for all the classes alike; the trace names the row in a failure.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::wstring(row.type));
    const tyMeasurement& n = *row.node;
    EXPECT_EQ(n.getAnnotationKind(), row.kind);
    EXPECT_EQ(n.getTypeText(), row.type);
    EXPECT_EQ(n.getNodeClassName(), row.className);
    EXPECT_EQ(n.getNodeName(), row.nodeName);
    EXPECT_EQ(n.getPrecision(), 2u);
    EXPECT_TRUE(n.getNodeFlag());
    EXPECT_TRUE(n.getInfo().saveFlag);
    EXPECT_TRUE(n.getRelated25DId().isNil());
    EXPECT_EQ(n.getMeasurementSource(), 1u);
    EXPECT_EQ(n.getActivePickIndex(), -1);
    EXPECT_FALSE(n.hasActivePick());
  }
  EXPECT_EQ(rows[0].node->getInfo().description, L"D");
  // Labels take their own text colour.
  EXPECT_FLOAT_EQ(rows[0].node->getTextColor().x, 1.0f);
  // Alpha 0.75 and red 1.0 belong to the label; the distance node in row 4 has red 0.9, which
  // shows the label's colour is not the common one.
  EXPECT_FLOAT_EQ(rows[0].node->getTextColor().w, 0.75f);
  EXPECT_FLOAT_EQ(rows[4].node->getTextColor().x, 0.9f);

  // A precision the unit service has is taken unchanged.
  QvUnitService::setUnitPrecision(5);
  // The node is built after the change to 5; nodes made earlier are not expected to follow the
  // service.
  EXPECT_EQ(AngleMeasurement(&state).getPrecision(), 5u);
}

// A new measurement draws a fresh identifier, except while a loader that
// gives each node its record's identifier says so on this thread.
TEST(MeasurementNodes, FreshIdentifiersUnlessALoaderSetsThemFromRecords) {
  TestState state;
  // Two nodes are needed: a fixed non-nil identifier would pass the first check but not the
  // second.
  const tyDistanceMeasurement a(&state), b(&state);
  EXPECT_FALSE(a.getInfo().id.isNil());
  EXPECT_NE(a.getInfo().id, b.getInfo().id);
  {
    // The guard works by scope: it must exist before the node is constructed, since the
    // constructor decides whether to draw an identifier.
    const MeasurementIdentifiersFromRecords fromRecords;
    {
      // Loaders may nest, so the end of the inner guard must not switch the mode off for the outer
      // one. A plain on/off flag would fail at the single pick below.
      const MeasurementIdentifiersFromRecords nested;
      EXPECT_TRUE(AngleMeasurement(&state).getInfo().id.isNil());
    }
    EXPECT_TRUE(tySinglePick(&state).getInfo().id.isNil());
  }
  // With both guards gone, construction draws identifiers again.
  EXPECT_FALSE(QvNote(&state).getInfo().id.isNil());
}

// A note is reached through several base classes. Each setting is written through one base and
// read through another, so a base that kept its own flag would show the old value.
TEST(MeasurementNodes, OneVisibilityAndSelectionThroughEveryBase) {
  TestState state;
  QvNote note(&state);
  QvAnnotation& annotation = note;
  QvSelectableItem& selectable = note;
  Korveth::Nexmora::Engine::tySceneNode& node = note;
  annotation.setVisible(false);
  EXPECT_FALSE(node.isVisible());
  EXPECT_FALSE(note.isVisible());
  selectable.setSelected(true);
  EXPECT_TRUE(node.isSelected());
}

// Setters only store the inputs; the distances, angles, anchors and boxes are read after update()
// in each block, and a caller has to keep that order too.
TEST(MeasurementNodes, DerivedValuesOnUpdate) {
  TestState state;
  {
    // Two equal picks: distance 0, midpoint at the point.
    tyDistanceMeasurement d(&state);
    // Equal points are the degenerate case: the distance must be exactly 0 and the midpoint must
    // still be defined.
    d.setPick1(std::make_shared<QvCoordinateEndpoint>(V3{1, 2, 3}));
    d.setPick2(std::make_shared<QvCoordinateEndpoint>(V3{1, 2, 3}));
    d.update();
    EXPECT_EQ(d.getDistance(), 0.0);
    expectNear(d.getMidpoint(), {1, 2, 3});
    expectNear(d.getAnchorPosition(), {1, 2, 3});
  }
  {
    tyDistanceMeasurement d(&state);
    d.setPick1(std::make_shared<QvCoordinateEndpoint>(V3{0, 0, 0}));
    d.setPick2(std::make_shared<QvCoordinateEndpoint>(V3{3, 4, 12}));
    d.update();
    // The square root of 9 + 16 + 144 is 13.
    EXPECT_DOUBLE_EQ(d.getDistance(), 13.0);
    expectNear(d.getBoundingBox().min, {0, 0, 0});
    expectNear(d.getBoundingBox().max, {3, 4, 12});
    // A distance without a pick keeps its values.
    d.setPick2(nullptr);
    // An update with a missing pick must neither fail nor reset: 13 stays from the update before.
    d.update();
    EXPECT_DOUBLE_EQ(d.getDistance(), 13.0);
  }
  {
    // A right angle at pick 2, anchored at the centroid.
    AngleMeasurement a(&state);
    a.setPicks({3, 0, 0}, {0, 0, 0}, {0, 6, 0});
    a.update();
    // The sides run from pick 2 to (3, 0, 0) and to (0, 6, 0), so their lengths differ and must
    // not influence the angle.
    EXPECT_DOUBLE_EQ(a.getAngle(), std::numbers::pi / 2);
    // The centroid is (3 + 0 + 0) / 3 = 1 in x and (0 + 0 + 6) / 3 = 2 in y.
    expectNear(a.getAnchorPosition(), {1, 2, 0});
  }
  {
    // A radius-1 cylinder reaches one unit beyond the point on every axis.
    SinglePointMeasurement s(&state);
    // The cylinder sits at the origin but the endpoint at (5, 6, 7). The box is centred on the
    // endpoint, from 5 - 1 = 4 to 5 + 1 = 6 in x.
    s.setPick(desktopEndpoint({0, 0, 0}, {0, 0, 1}, 1.0, 0, {5, 6, 7}));
    s.update();
    expectNear(s.getBoundingBox().min, {4, 5, 6});
    expectNear(s.getBoundingBox().max, {6, 7, 8});
    expectNear(s.getAnchorPosition(), {5, 6, 7});
  }
  {
    // Surfaces at right angles meet at (2, 0, 0); normals become unit vectors.
    AdvancedMeasurement m(&state);
    // The first point with a normal along z gives the plane z = 0, the second with a normal along
    // x the plane x = 2. They meet in the line x = 2, z = 0, and the corner lies on it.
    m.setPoints({1, 0, 0}, {2, 0, 1});
    // Lengths 3 and 2 are deliberate: update has to scale both normals to length 1.
    m.setNormals({0, 0, 3}, {2, 0, 0});
    m.update();
    expectNear(m.getCorner(), {2, 0, 0}, 1e-12);
    expectNear(m.getNormal1(), {0, 0, 1});
    expectNear(m.getNormal2(), {1, 0, 0});
    EXPECT_NEAR(m.getAngle(), std::numbers::pi / 2, 1e-12);
    // The distance runs between the two points, not to the corner: their difference (1, 0, 1) has
    // length sqrt(2).
    EXPECT_DOUBLE_EQ(m.getDistance(), std::sqrt(2.0));
    // A zero normal stays zero and still resolves.
    m.setNormals({0, 0, 0}, {1, 0, 0});
    // Scaling a zero vector to length 1 would divide by zero, so the normal has to be left as it
    // is.
    m.update();
    expectNear(m.getNormal1(), {0, 0, 0});
  }
  {
    QvNote note(&state);
    note.setPosition({10, 20, 30});
    note.update();
    // The box reaches 0.25 to each side of the position, so 10 becomes 9.75 and 10.25.
    expectNear(note.getBoundingBox().min, {9.75, 19.75, 29.75});
    expectNear(note.getBoundingBox().max, {10.25, 20.25, 30.25});
  }
}

TEST(MeasurementNodes, DistanceMeasuresWithItsSnapRenderer) {
  TestState state;
  tyDistanceMeasurement d(&state);
  d.setPick1(std::make_shared<QvCoordinateEndpoint>(V3{0, 0, 0}));
  d.setPick2(std::make_shared<QvCoordinateEndpoint>(V3{3, 4, 12}));
  d.setSnapFrame(std::make_unique<SnapFrameFixed>(QvRotationMatrix::identity()));
  d.setSnapMode(2);  // plane
  // The renderer is built from the snap mode and frame set above, so those calls come first;
  // changing the mode alone does not rebuild it.
  d.updateEndpointResolver();
  ASSERT_NE(d.getSnapRenderer(), nullptr);
  // Resolving has to precede update(), which then measures with the snapped result.
  d.getResolverRenderer()->getResolver().resolve(*d.getPick1(), *d.getPick2());
  d.update();
  // In the plane snap the z part of 12 drops out and sqrt(9 + 16) = 5 remains; without snapping it
  // would be 13.
  EXPECT_DOUBLE_EQ(d.getDistance(), 5.0);

  // A snap mode outside 0-2 keeps the renderer there is.
  MeasurementResolverRenderer* before = d.getResolverRenderer();
  d.setSnapMode(7);
  d.updateEndpointResolver();
  // The same pointer shows that the old renderer was kept, neither removed nor rebuilt.
  EXPECT_EQ(d.getResolverRenderer(), before);
  // Replacing the frame then keeps the old one alive for that renderer.
  d.setSnapFrame(std::make_unique<SnapFrameFixed>(QvRotationMatrix::identity()));
  d.update();
  // The renderer was not rebuilt after the frame was replaced, so this update still measures
  // through the one made for the first frame.
  EXPECT_DOUBLE_EQ(d.getDistance(), 5.0);
}

// A clone carries inputs, style and computed values, but gets its own identifier and the default
// measurement source. The inputs here differ from the construction values, so a field that was
// skipped is noticed.
TEST(MeasurementNodes, CopiesKeepWhatTheCopyOperationCarries) {
  TestState state;
  AdvancedMeasurement m(&state);
  m.setPoints({1, 0, 0}, {2, 0, 1});
  m.setNormals({0, 0, 1}, {1, 0, 0});
  m.setShowStyle(3);
  m.getInfo().title = L"corner";
  m.setPath(L"p");
  m.setMeasurementSource(4);
  m.setSelectableState(9);
  // The source is updated before cloning so that there are computed values to carry; the copy
  // itself is not updated in this test.
  m.update();
  std::unique_ptr<tyMeasurement> copy = m.clone();
  auto* advanced = dynamic_cast<AdvancedMeasurement*>(copy.get());
  ASSERT_NE(advanced, nullptr);
  expectNear(advanced->getNormal1(), {0, 0, 1});
  expectNear(advanced->getNormal2(), {1, 0, 0});
  EXPECT_EQ(advanced->getShowStyle(), 3u);
  expectNear(advanced->getCorner(), m.getCorner());
  // What the source's update computed, without an update of the copy.
  ASSERT_GT(m.getAngle(), 0.1);
  // The assertion above keeps this from passing on two angles that are both still zero.
  EXPECT_EQ(advanced->getAngle(), m.getAngle());
  expectNear(advanced->getResolvedA(), m.getResolvedA());
  expectNear(advanced->getResolvedB(), m.getResolvedB());
  EXPECT_EQ(advanced->getDisplayText(), m.getDisplayText());
  EXPECT_EQ(advanced->getDistance(), m.getDistance());
  EXPECT_EQ(advanced->getInfo().title, L"corner");
  EXPECT_EQ(advanced->getPath(), L"p");
  EXPECT_EQ(advanced->getSelectableState(), 9);
  // Its own identifier, and the source's measurement source is not copied.
  EXPECT_NE(advanced->getInfo().id, m.getInfo().id);
  // The source was set to 4; the copy shows 1, the value a new node starts with.
  EXPECT_EQ(advanced->getMeasurementSource(), 1u);

  // Labels and picks copy to their own class.
  QvNote note(&state);
  note.getInfo().title = L"hello";
  // The temporary clone lives until the end of the full expression, so the cast pointer may be
  // compared here but must not be stored.
  EXPECT_NE(dynamic_cast<QvNote*>(note.clone().get()), nullptr);
  EXPECT_EQ(note.clone()->getDisplayText(), L"hello");
  tySinglePick pick(&state);
  EXPECT_NE(dynamic_cast<tySinglePick*>(pick.clone().get()), nullptr);

  // A single point's endpoint is cloned, never shared.
  SinglePointMeasurement single(&state);
  single.setPick(std::make_shared<QvCoordinateEndpoint>(V3{1, 1, 1}));
  auto singleCopy = single.clone();
  auto* s = dynamic_cast<SinglePointMeasurement*>(singleCopy.get());
  ASSERT_NE(s, nullptr);
  // With a shared endpoint, moving the pick of one measurement would move the other's too.
  EXPECT_NE(s->getPick().get(), single.getPick().get());
  SinglePointMeasurement empty(&state);
  // An empty pick has to be cloned as empty, so clone() must test for null before it copies the
  // endpoint.
  EXPECT_EQ(dynamic_cast<SinglePointMeasurement*>(empty.clone().get())->getPick(), nullptr);
}

// A cloned snapped distance measures as its source: its own snap renderer on
// its own frame and the source's stored point.
TEST(MeasurementNodes, ClonedDistanceKeepsSnapRendererAndStoredPoint) {
  TestState state;
  tyDistanceMeasurement d(&state);
  d.setPick1(std::make_shared<QvCoordinateEndpoint>(V3{0, 0, 0}));
  d.setPick2(std::make_shared<QvCoordinateEndpoint>(V3{3, 4, 12}));
  d.setSnapFrame(std::make_unique<SnapFrameFixed>(QvRotationMatrix::identity()));
  d.setSnapMode(1);  // axis
  // Axis 2 is z, so of the pick difference (3, 4, 12) just the 12 counts.
  d.setSnapAxis(2);
  d.updateEndpointResolver();
  // The renderer exists only after updateEndpointResolver(), so the stored point can be set no
  // earlier.
  d.getSnapRenderer()->getSnapResolver().setStoredPoint({0, 0, 12});
  d.update();
  // A plain measurement of these picks gives 13. The 12 therefore proves that the snap renderer is
  // in use, for the source here and for the clone at the end.
  ASSERT_DOUBLE_EQ(d.getDistance(), 12.0);

  std::unique_ptr<tyMeasurement> copy = d.clone();
  auto* c = dynamic_cast<tyDistanceMeasurement*>(copy.get());
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->getSnapRenderer(), nullptr);
  // The clone's renderer must point at the clone's own frame. Pointing at the source's frame, it
  // would be left dangling once the source is destroyed.
  EXPECT_EQ(c->getSnapRenderer()->getFrame(), c->getSnapFrame());
  EXPECT_NE(c->getSnapFrame(), d.getSnapFrame());
  expectNear(c->getSnapRenderer()->getSnapResolver().getStoredPoint(), {0, 0, 12});
  EXPECT_NE(c->getPick1().get(), d.getPick1().get());
  // Updating recomputes the distance, so the 12 that follows comes from the cloned renderer and
  // not from a copied number.
  c->update();
  EXPECT_DOUBLE_EQ(c->getDistance(), 12.0);
  EXPECT_EQ(c->getSnapMode(), 1u);
}

TEST(MeasurementNodes, ActivePickPositions) {
  TestState state;
  // None of the picks lies at this point, so finding it afterwards means that the call wrote
  // nothing.
  const V3 untouched{-7, -7, -7};
  // Each pick has its own x value, from 1 to 9, so a result tells which node and which pick it
  // came from.
  tySinglePick pick(&state);
  pick.setPosition({1, 1, 1});
  AngleMeasurement angle(&state);
  angle.setPicks({1, 0, 0}, {2, 0, 0}, {3, 0, 0});
  tyDistanceMeasurement distance(&state);
  distance.setPick1(std::make_shared<QvCoordinateEndpoint>(V3{4, 0, 0}));
  distance.setPick2(std::make_shared<QvCoordinateEndpoint>(V3{5, 0, 0}));
  SinglePointMeasurement single(&state);
  single.setPick(std::make_shared<QvCoordinateEndpoint>(V3{6, 0, 0}));
  AdvancedMeasurement advanced(&state);
  advanced.setPoints({7, 0, 0}, {8, 0, 0});
  QvNote note(&state);
  note.setPosition({9, 0, 0});

  // The answer and the written position are separate expectations, because true does not imply
  // that a position was written.
  struct Row {
    tyMeasurement* node;
    int32_t index;
    bool answer;
    V3 out;
  };
  // The classes treat indexes differently. The angle and the single point refuse one past their
  // last pick, while the distance and the advanced measurement answer true to any non-negative
  // index tried here and leave the output alone. The single pick answers true at 0 but writes
  // nothing. Code using this call has to start from a meaningful output value.
  const Row rows[] = {
      {&pick, -1, false, untouched},   {&pick, 0, true, untouched},     {&angle, -1, false, untouched},
      {&angle, 0, true, {1, 0, 0}},    {&angle, 2, true, {3, 0, 0}},    {&angle, 3, false, untouched},
      {&distance, 1, true, {5, 0, 0}}, {&distance, 5, true, untouched}, {&single, 0, true, {6, 0, 0}},
      {&single, 1, false, untouched},  {&advanced, 0, true, {7, 0, 0}}, {&advanced, 4, true, untouched},
      {&note, 0, true, {9, 0, 0}},     {&note, -1, false, untouched},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::wstring(row.node->getTypeText()) + L" " + std::to_wstring(row.index));
    row.node->setActivePickIndex(row.index);
    // Reset for every row, so a position written for one row cannot pass for the result of the
    // next.
    V3 out = untouched;
    EXPECT_EQ(row.node->getActivePickPosition(out), row.answer);
    expectNear(out, row.out);
  }
}

TEST(MeasurementNodes, ReferencedIdsAreThePicksQualityPreviews) {
  TestState state;
  const QvUUID first, second;
  auto a = desktopEndpoint({0, 0, 0}, {0, 0, 1}, 1, 0, {0, 0, 0});
  a->setQualityPreviewId(first);
  auto b = desktopEndpoint({0, 0, 0}, {0, 0, 1}, 1, 0, {0, 0, 0});
  b->setQualityPreviewId(second);
  tyDistanceMeasurement d(&state);
  d.setPick1(a);
  // A plain coordinate endpoint has no quality preview, so it adds no entry, not even a nil one.
  d.setPick2(std::make_shared<QvCoordinateEndpoint>());
  EXPECT_EQ(d.getReferencedIds(), std::vector<QvUUID>{first});
  d.setPick2(b);
  // The order follows the picks, first before second.
  EXPECT_EQ(d.getReferencedIds(), (std::vector<QvUUID>{first, second}));
  SinglePointMeasurement s(&state);
  s.setPick(b);
  EXPECT_EQ(s.getReferencedIds(), std::vector<QvUUID>{second});
  // An angle stores bare positions, which refer to nothing.
  EXPECT_TRUE(AngleMeasurement(&state).getReferencedIds().empty());
}

TEST(MeasurementNodes, DisplayTexts) {
  UnitSettings keep;
  TestState state;
  QvNote note(&state);
  note.getInfo().title = L"Valve 3";
  EXPECT_EQ(note.getDisplayText(), L"Valve 3");
  EXPECT_EQ(note.getText(), L"Valve 3");
  EXPECT_EQ(tySinglePick(&state).getDisplayText(), L"");

  SinglePointMeasurement single(&state);
  single.setPick(std::make_shared<QvCoordinateEndpoint>(V3{1, 2, 3}));
  // A plain coordinate has no diameter to show, so the text is empty.
  EXPECT_EQ(single.getDisplayText(), L"");
  single.setPick(desktopEndpoint({0, 0, 0}, {0, 0, 1}, 0.125, 1, {0, 0, 0}));
  // The text shows the diameter, twice the radius: 2 * 0.125 = 0.25.
  EXPECT_EQ(single.getDisplayText(), std::wstring(L"\u00D8 ") + formatLengthText(0.25));

  tyDistanceMeasurement d(&state);
  d.setPick1(std::make_shared<QvCoordinateEndpoint>(V3{0, 0, 0}));
  d.setPick2(std::make_shared<QvCoordinateEndpoint>(V3{0, 3, 4}));
  // The text is built from the distance computed here; the points differ by (0, 3, 4), which gives
  // 5.
  d.update();
  d.setPrecision(9);  // the node's own precision plays no part
  EXPECT_EQ(d.getDisplayText(), formatLengthText(5.0));

  AngleMeasurement angle(&state);
  // From the middle pick the sides point in opposite directions, the largest angle possible, 180
  // degrees.
  angle.setPicks({1, 0, 0}, {0, 0, 0}, {-1, 0, 0});
  angle.update();
  EXPECT_EQ(angle.getDisplayText(), L"180.00\u00B0");
  AdvancedMeasurement advanced(&state);
  advanced.setPoints({1, 0, 0}, {2, 0, 1});
  advanced.setNormals({0, 0, 1}, {1, 0, 0});
  advanced.update();
  // The right angle between the normals goes through the angle text, not the length text, although
  // the node also has a distance.
  EXPECT_EQ(advanced.getDisplayText(), L"90.00\u00B0");
}

// Three tests are told apart: the camera's view volume, the active limit box, and the screen
// position when a projection function is set.
TEST(MeasurementNodes, InViewByFrustumLimitBoxOrScreen) {
  TestState state;
  Korveth::Nexmora::Engine::tyCamera camera(&state);
  // The screen test further down needs a size; the points are chosen against the identity view.
  camera.setCameraSize(100, 80);
  // The base camera's identity projection sees the cube [-1, 1]^3.
  tySinglePick inside(&state);
  inside.setPosition({0.5, 0.5, 0.5});
  tySinglePick outside(&state);
  outside.setPosition({5, 0, 0});
  EXPECT_TRUE(inside.isInView(camera));
  EXPECT_FALSE(outside.isInView(camera));

  tyDistanceMeasurement d(&state);
  d.setPick1(std::make_shared<QvCoordinateEndpoint>(V3{0, 0, 0}));
  EXPECT_TRUE(d.isInView(camera));  // a missing pick counts as in view
  d.setPick2(std::make_shared<QvCoordinateEndpoint>(V3{0, 3, 0}));
  // One pick inside is not enough: y = 3 lies outside the cube, so the whole measurement counts as
  // out of view.
  EXPECT_FALSE(d.isInView(camera));

  AngleMeasurement angle(&state);
  angle.setPicks({0, 0, 0}, {0.5, 0, 0}, {0, 0.5, 0});
  EXPECT_TRUE(angle.isInView(camera));
  angle.setPicks({0, 0, 0}, {0.5, 0, 0}, {0, 2, 0});
  // Only the third pick moved, from y = 0.5 to 2, and that alone takes the angle out of view.
  EXPECT_FALSE(angle.isInView(camera));

  // With a projection function the screen test decides: angles (0, 0) look
  // along +x, which the identity camera maps off the screen.
  QvNote note(&state);
  note.setPosition({0, 0, 0});
  // Without a function the position decides, and the origin is in the middle of the cube.
  EXPECT_TRUE(note.isInView(camera));
  note.setProjectionFunction([](const V3&) { return std::pair<double, double>(0.0, 0.0); });
  // The direction has length 10, so x projects to (10 + 1) / 2 * 100 = 550, far beyond the width
  // of 100. The note's own position has not changed.
  EXPECT_FALSE(note.isInView(camera));
  // The active limit box must hold the point too.
  Korveth::Nexmora::Engine::tyLimitBox box(Korveth::Nexmora::Foundation::QvBox({0, 0, 0}, {1, 1, 1}));
  // The state keeps a pointer to this local box, so it is cleared again before the box goes out of
  // scope.
  state.setActiveLimitBox(&box);
  tySinglePick beside(&state);
  // x = -0.5 lies inside the view cube but outside the box from 0 to 1, so only the box can reject
  // it.
  beside.setPosition({-0.5, 0, 0});
  EXPECT_TRUE(inside.isInView(camera));
  EXPECT_FALSE(beside.isInView(camera));
  state.setActiveLimitBox(nullptr);
  // The same point counts as in view again, so the result is worked out at each call and not
  // remembered.
  EXPECT_TRUE(beside.isInView(camera));

  // A single pick never takes the screen test.
  inside.setProjectionFunction([](const V3&) { return std::pair<double, double>(0.0, 0.0); });
  // The same function took the note out of view above; the pick is still judged by its position.
  EXPECT_TRUE(inside.isInView(camera));
}

}  // namespace
