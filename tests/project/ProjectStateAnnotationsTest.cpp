// The annotation objects a project state holds, through test classes of
// their bases: building them at load, refreshing and re-basing them when the
// world frame changes, dropping them when clearing, and the annotation
// statistics of a saved project.
#include <map>

#include "platform/common/QvCylinder.h"
#include "project/UsageAnalytics.h"
#include "ProjectStateTestSupport.h"

namespace statetest {
namespace {

// What the test objects saw.
struct Journal {
  // Counts update() and updateGlobalBoundingBox() together, so a test cannot tell which one ran.
  // Tests therefore compare differences or lower bounds.
  int refreshes = 0;
  int commonFields = 0;
  // Raised by the destructors of Annotated and TestNavigator. The two view state classes have no
  // counting destructor, so dropped views never show here.
  int destroyed = 0;
  // The transforms handed to TestView3D::transformBy, in call order. The nodes and markups ignore
  // theirs, so each entry comes from a 3-D view state.
  std::vector<QvTransform> frames;
};

// Adds the annotation data and the destruction count to a measurement or markup base. The journal
// comes first and the remaining arguments go on to the base's constructor.
template <class Base>
class Annotated : public Base {
 public:
  template <class... Args>
  explicit Annotated(Journal* journal, Args&&... args) : Base(std::forward<Args>(args)...), journal_(journal) {}
  ~Annotated() override {
    if (journal_ != nullptr) ++journal_->destroyed;
  }
  AnnotationData& getInfo() override { return info_; }
  const AnnotationData& getInfo() const override { return info_; }

 protected:
  // Not owned. The destructor still writes to it, so the journal has to outlive the object; the
  // tests declare it before the state that holds the objects.
  Journal* journal_;
  AnnotationData info_;
};

// The overrides shared by the three node classes below. Transforming and writing do nothing, so
// what a test can observe is the journal's counts and the stored path.
template <class Base>
class TestNode : public Annotated<Base> {
 public:
  TestNode(Journal* journal, QvProjectStateBase* state) : Annotated<Base>(journal, state) {}
  void loadCommonFields(const MeasurementRecord& record) override {
    // The member sits in a base that depends on the template parameter, so it is found only
    // through this->.
    ++this->journal_->commonFields;
    // Only the path is taken from the record. Neither this override nor TestBuilder sets the name
    // and visibility of angles and distances, so the load test expects the loading code to apply
    // those.
    path_ = record.path;
  }
  void transformBy(const QvTransform&) override {}
  void writeToElement(CqvpMeasurements*) const override {}
  void updateGlobalBoundingBox() override { ++this->journal_->refreshes; }
  void update() override { ++this->journal_->refreshes; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// Stands for the measurement types that need no endpoints. The kind is a constructor argument, so
// one class can play an angle (1), a note (2), an advanced measurement (10) or a pick (20).
class PlainNode : public TestNode<tyMeasurement> {
 public:
  PlainNode(Journal* j, QvProjectStateBase* s, int32_t kind) : TestNode(j, s), kind_(kind) {}
  int32_t getAnnotationKind() const override { return kind_; }

 private:
  int32_t kind_;
};

// Reports no kind of its own: the 0 that the load test expects comes from the base. Either end and
// the frame may be null, as the statistics test uses them.
class DistanceNode : public TestNode<tyDistanceMeasurement> {
 public:
  DistanceNode(Journal* j, QvProjectStateBase* s, std::shared_ptr<QvEndpoint> a, std::shared_ptr<QvEndpoint> b,
               std::unique_ptr<SnapFrame> frame)
      : TestNode(j, s), a_(std::move(a)), b_(std::move(b)), frame_(std::move(frame)) {}
  std::shared_ptr<QvEndpoint> getPick1() const override { return a_; }
  std::shared_ptr<QvEndpoint> getPick2() const override { return b_; }
  // Lends the frame without giving it away; the node keeps ownership. Null means that the distance
  // has no snap frame.
  const SnapFrame* getSnapFrame() const override { return frame_.get(); }

 private:
  std::shared_ptr<QvEndpoint> a_, b_;
  std::unique_ptr<SnapFrame> frame_;
};

// Like DistanceNode it leaves the kind to its base, which the load test expects to be 5. A null
// pick is allowed.
class SingleNode : public TestNode<SinglePointMeasurement> {
 public:
  SingleNode(Journal* j, QvProjectStateBase* s, std::shared_ptr<QvEndpoint> pick)
      : TestNode(j, s), pick_(std::move(pick)) {}
  std::shared_ptr<QvEndpoint> getPick() const override { return pick_; }

 private:
  std::shared_ptr<QvEndpoint> pick_;
};

class TestMarkup : public Annotated<QvMarkup> {
 public:
  explicit TestMarkup(Journal* j) : Annotated(j) {}
  void transformBy(const QvTransform&) override {}
  void writeToElement(CqvpMeasurements*) const override {}
};

// Records the frames it is given instead of moving. Its field of view can be changed after
// building, which lets the load test see the value that loading ends up with.
class TestView3D : public ViewState3D {
 public:
  TestView3D(Journal* j, double fov, std::wstring id) : journal_(j), fov_(fov), id_(std::move(id)) {}
  // The copy takes the current field of view, also one set after building, and reports to the same
  // journal.
  std::unique_ptr<ViewState> clone() const override { return std::make_unique<TestView3D>(journal_, fov_, id_); }
  void transformBy(const QvTransform& frame) override { journal_->frames.push_back(frame); }
  double getFieldOfView() const override { return fov_; }
  void setFieldOfView(double radians) override { fov_ = radians; }
  void writeToElement(CqvpViewState*, const std::wstring&) const override {}
  const std::wstring& id() const { return id_; }

 private:
  Journal* journal_;
  double fov_;
  std::wstring id_;
};

// Has neither a journal nor a transformBy override, so it leaves no trace in Journal::frames when
// the world frame changes.
class TestView25D : public ViewState25D {
 public:
  explicit TestView25D(std::wstring id) : id_(std::move(id)) {}
  std::unique_ptr<ViewState> clone() const override { return std::make_unique<TestView25D>(id_); }
  void writeToElement(CqvpViewState25D*) const override {}
  const std::wstring& id() const { return id_; }

 private:
  std::wstring id_;
};

// Answers that it has a state tree but no region or scan tree. Its destructor writes to the
// journal unchecked, so the journal must not be null.
class TestNavigator : public NavigatorTrees {
 public:
  explicit TestNavigator(Journal* j) : journal_(j) {}
  ~TestNavigator() override { ++journal_->destroyed; }
  bool hasStateTree() const override { return true; }
  bool hasRegionTree() const override { return false; }
  bool hasScanTree() const override { return false; }
  bool isScanTreeIsolated() const override { return false; }
  void writeStateTree(CqvpStates*, const std::list<std::unique_ptr<ViewState>>&) const override {}
  void writeRegionTree(CqvpProjectNavigator*) const override {}
  void writeScanTree(CqvpScans*) const override {}

 private:
  Journal* journal_;
};

// Builds one test object per record; the node kind tells the record list.
class TestBuilder : public AnnotationObjectBuilder {
 public:
  explicit TestBuilder(Journal* j) : journal_(j) {}
  std::unique_ptr<tyMeasurement> buildAngle(QvProjectStateBase& s, const AngleRecord&) override {
    // The kinds given here and in the other PlainNode builders identify the record list a node
    // came from. The load test reads them back to check the order.
    return std::make_unique<PlainNode>(journal_, &s, 1);
  }
  std::unique_ptr<tyMeasurement> buildNote(QvProjectStateBase& s, const NoteRecord& r) override {
    auto node = std::make_unique<PlainNode>(journal_, &s, 2);
    node->setNodeName(L"note " + r.text);  // a note's record sets it completely
    return node;
  }
  std::unique_ptr<tyMeasurement> buildDistance(QvProjectStateBase& s, const DistanceRecord& r) override {
    // The ends are cloned, so the node does not share them with the record. Both picks are
    // dereferenced, which means a record must hold both; the records made by fill() rely on their
    // defaults for that.
    return std::make_unique<DistanceNode>(journal_, &s, r.pick1->clone(), r.pick2->clone(), nullptr);
  }
  std::unique_ptr<tyMeasurement> buildSinglePoint(QvProjectStateBase& s, const SinglePointRecord& r) override {
    return std::make_unique<SingleNode>(journal_, &s, r.pick->clone());
  }
  std::unique_ptr<tyMeasurement> buildPick(QvProjectStateBase& s, const PickRecord&) override {
    return std::make_unique<PlainNode>(journal_, &s, 20);
  }
  std::unique_ptr<tyMeasurement> buildAdvanced(QvProjectStateBase& s, const AdvancedRecord&) override {
    return std::make_unique<PlainNode>(journal_, &s, 10);
  }
  std::unique_ptr<QvMarkup> buildMarkup(QvProjectStateBase&, const MarkupRecord&) override {
    return std::make_unique<TestMarkup>(journal_);
  }
  std::unique_ptr<ViewState3D> buildViewState3D(QvProjectStateBase&, const ViewStateRecord& r) override {
    // The field of view is passed on as the record has it, 0 included. Replacing a 0 is left to
    // the loading code, and the load test checks that it happens.
    return std::make_unique<TestView3D>(journal_, r.fieldOfView, r.id);
  }
  std::unique_ptr<ViewState25D> buildViewState25D(QvProjectStateBase&, const ViewState25DRecord& r) override {
    return std::make_unique<TestView25D>(r.id);
  }
  std::unique_ptr<NavigatorTrees> buildNavigator(QvProjectStateBase&, const ProjectNavigatorRecord&,
                                                 Korveth::Nexmora::Engine::PointRegionManager* regions,
                                                 Korveth::Nexmora::Engine::PointCloudProject* project) override {
    // These checks run inside the load: a navigator may only be requested once the region manager
    // and the point cloud project exist.
    EXPECT_NE(regions, nullptr);
    EXPECT_NE(project, nullptr);
    return std::make_unique<TestNavigator>(journal_);
  }

 private:
  Journal* journal_;
};

class ProjectStateAnnotationsTest : public ProjectStateFixture {};

// Appends n records that differ in name and visibility. Even indices are visible, so
// fill(lists.distances, 2, L"d") adds a visible d0 and a hidden d1.
template <class T>
void fill(std::vector<T>& list, int n, const std::wstring& name) {
  for (int i = 0; i < n; ++i) {
    T r;
    r.nodeName = name + std::to_wstring(i);
    r.visible = (i % 2) == 0;
    r.path = L"path";
    list.push_back(r);
  }
}

TEST_F(ProjectStateAnnotationsTest, LoadingBuildsTheObjectsInTheirOrder) {
  // Declared before the state so that it is destroyed after it; the nodes still held by the state
  // at the end count their destruction here.
  Journal journal;
  QvProjectData state;
  state.setAnnotationObjectBuilder(std::make_shared<TestBuilder>(&journal));
  QvProjectInfoMgr manager(&state, wide(package()));
  MeasurementLists& lists = manager.measurements;
  // The lists are filled in another order than the one expected below, distances before angles, so
  // the resulting order can only come from the loading code.
  fill(lists.distances, 2, L"d");
  fill(lists.angles, 1, L"a");
  NoteRecord note;
  note.text = L"hello";
  // Set to hidden on purpose. The node built from it is expected to be visible, which shows that
  // the record's common fields are not applied to a note.
  note.visible = false;
  lists.notes.push_back(note);
  fill(lists.singlePoints, 1, L"s");
  fill(lists.picks, 1, L"p");
  fill(lists.advanced, 1, L"v");
  lists.markups.resize(2);
  lists.attachedProjects.resize(1);
  lists.attachedProjects[0].setPath(QvString(L"/other/site.qvp"));
  // Given in degrees. It feeds the expected field of view of the view state whose own value is 0.
  manager.activeViewport.camera.fieldOfView = 30;
  manager.veercamCamera = std::make_unique<VeercamCameraRecord>();
  manager.veercamHomeCamera = std::make_unique<CameraViewRecord>();
  // Only the second record gets a field of view. The first keeps its default of 0 and so exercises
  // the replacement by the project camera's value.
  manager.viewStates.resize(2);
  manager.viewStates[0].id = L"zero-fov";
  manager.viewStates[1].id = L"own-fov";
  manager.viewStates[1].fieldOfView = 0.5;
  manager.viewStates25D.resize(1);
  manager.viewStates25D[0].id = L"flat";
  // Marks the navigator as present in the document. Without it the load would have no reason to
  // ask the builder for one.
  manager.navigatorRead = true;

  ASSERT_EQ(state.loadProjectFile(manager, false), QV_SUCCESS);

  // Angles, notes, distances, single points, picks, advanced measurements.
  const auto& nodes = state.getMeasurements();
  // One angle, one note, two distances, one single point, one pick and one advanced measurement
  // make 7.
  ASSERT_EQ(nodes.size(), 7u);
  // The two 0 entries and the 5 come from the base classes of DistanceNode and SingleNode; the
  // others are the numbers TestBuilder passes in.
  const std::vector<int32_t> kinds = {1, 2, 0, 0, 5, 20, 10};
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(nodes[i]->getAnnotationKind(), kinds[i]) << i;
  EXPECT_EQ(nodes[0]->getNodeName(), L"a0");
  EXPECT_EQ(nodes[1]->getNodeName(), L"note hello");
  EXPECT_TRUE(nodes[1]->isVisible());  // the note's own record decides, not the common step
  EXPECT_EQ(nodes[2]->getNodeName(), L"d0");
  EXPECT_TRUE(nodes[2]->isVisible());
  EXPECT_FALSE(nodes[3]->isVisible());
  EXPECT_EQ(journal.commonFields, 6);  // every node but the note
  // Only a lower bound, one refresh for each node: two methods share the counter and a node may be
  // refreshed more than once during a load.
  EXPECT_GE(journal.refreshes, 7);
  EXPECT_EQ(state.getMarkups().size(), 2u);
  ASSERT_EQ(state.getAttachedProjects().size(), 1u);
  EXPECT_EQ(state.getAttachedProjects()[0]->getPath().str(), L"/other/site.qvp");

  // 3-D view states first, then the 2.5-D ones; a field of view of 0 becomes
  // twice the project camera's, in radians.
  ASSERT_EQ(state.getViewStates().size(), 3u);
  auto it = state.getViewStates().begin();
  auto* first = dynamic_cast<TestView3D*>(it->get());
  ASSERT_NE(first, nullptr);
  // Twice 30 degrees is 60 degrees, which is pi / 3 or about 1.0472 radians.
  EXPECT_DOUBLE_EQ(first->getFieldOfView(), 1.0471975511965976);
  auto* second = dynamic_cast<TestView3D*>((++it)->get());
  ASSERT_NE(second, nullptr);
  EXPECT_DOUBLE_EQ(second->getFieldOfView(), 0.5);
  EXPECT_NE(dynamic_cast<TestView25D*>((++it)->get()), nullptr);
  EXPECT_NE(state.getNavigatorTree(), nullptr);

  // Clearing deletes the nodes, markups and view states but keeps the
  // navigator for the next save.
  const int before = journal.destroyed;
  state.clearProject();
  EXPECT_TRUE(state.getMeasurements().empty());
  EXPECT_TRUE(state.getMarkups().empty());
  EXPECT_TRUE(state.getAttachedProjects().empty());
  EXPECT_TRUE(state.getViewStates().empty());
  // Views and attached projects are not counted. A destroyed navigator would make it 10, so the
  // number also shows that it survived.
  EXPECT_EQ(journal.destroyed - before, 9);  // 7 nodes and 2 markups
  EXPECT_NE(state.getNavigatorTree(), nullptr);
}

TEST_F(ProjectStateAnnotationsTest, WithoutABuilderLoadingBuildsNoneButTheAttachedProjects) {
  QvProjectData state;
  // A fresh state already has a builder, so the case without one has to be set up by passing null.
  ASSERT_NE(state.getAnnotationObjectBuilder(), nullptr);
  state.setAnnotationObjectBuilder(nullptr);
  Journal journal;
  state.setNavigatorTree(std::make_unique<TestNavigator>(&journal));
  QvProjectInfoMgr manager(&state, wide(package()));
  fill(manager.measurements.distances, 2, L"d");
  manager.measurements.markups.resize(1);
  // Attached projects are made without the builder, so these two are expected to arrive while the
  // distances, markup and view state are dropped.
  manager.measurements.attachedProjects.resize(2);
  manager.viewStates.resize(1);
  manager.navigatorRead = true;
  ASSERT_EQ(state.loadProjectFile(manager, false), QV_SUCCESS);
  EXPECT_TRUE(state.getMeasurements().empty());
  EXPECT_TRUE(state.getMarkups().empty());
  EXPECT_TRUE(state.getViewStates().empty());
  EXPECT_EQ(state.getAttachedProjects().size(), 2u);
  // The document's navigator replaces the held one, which is destroyed.
  EXPECT_EQ(state.getNavigatorTree(), nullptr);
  // The navigator set above is the only counted object in this test, so one destruction must be
  // its own.
  EXPECT_EQ(journal.destroyed, 1);
}

TEST_F(ProjectStateAnnotationsTest, WorldChangesRefreshNodesAndRebaseThreeDimensionalViews) {
  Journal journal;
  QvProjectData state;
  state.addSceneNode(new PlainNode(&journal, &state, 2));
  ASSERT_EQ(state.getMeasurements().size(), 1u);
  state.getViewStates().push_back(std::make_unique<TestView3D>(&journal, 1.0, L"v"));
  state.getViewStates().push_back(std::make_unique<TestView25D>(L"f"));
  // Adding the node may already have refreshed it, so the counts below are taken from here.
  const int refreshes = journal.refreshes;
  const QvTransform w(QvRotationMatrix(), {0, 0, 5});
  state.setToGlobalFromWorld(w);
  state.setGeoReference({100, 0, 0});
  // One node and two changes of the world frame give two refreshes, one for each setter.
  EXPECT_EQ(journal.refreshes - refreshes, 2);
  // Two entries for two changes: the 3-D view receives each new frame and the 2.5-D view none.
  ASSERT_EQ(journal.frames.size(), 2u);
  EXPECT_EQ(journal.frames[0], w);
  // T = W * Tr(-g).
  EXPECT_EQ(journal.frames[1].getTranslation(), (P3{-100, 0, 5}));
}

TEST_F(ProjectStateAnnotationsTest, ACoordinateSystemChangeDropsMeasurementsOfAnotherSystem) {
  Journal journal;
  QvProjectData state;
  // This node keeps the coordinate system it was built with, which counts as the project's own;
  // only the second one is given another system.
  auto* kept = new PlainNode(&journal, &state, 0);
  auto* other = new PlainNode(&journal, &state, 0);
  other->setCoordinateSystem(QvString(L"EPSG:32632"));
  state.addSceneNode(kept);
  state.addSceneNode(other);
  state.applyCoordinateSystemChange();
  ASSERT_EQ(state.getMeasurements().size(), 1u);
  EXPECT_EQ(state.getMeasurements()[0].get(), kept);
  // The dropped measurement is deleted, not just taken out of the list. The pointer to it must not
  // be used from here on.
  EXPECT_EQ(journal.destroyed, 1);
  // An empty scene leaves the first-time default box as it was.
  ASSERT_EQ(state.getLimitBoxes().size(), 1u);
  EXPECT_EQ(state.getLimitBoxes()[0]->getBoundingBox(), QvBox({-5, -5, 0}, {5, 5, 5}));
}

TEST_F(ProjectStateAnnotationsTest, ACoordinateSystemChangeFitsTheFirstTimeBoxToTheScans) {
  ASSERT_TRUE(writeBoxScan(path("s.qvs"), {0, 0, 0}, {2, 3, 4}));
  QvProjectData state;
  QvCode code = QV_FAILURE;
  ASSERT_NE(state.addScanFile(wide(path("s.qvs")), code, true), nullptr);
  state.applyCoordinateSystemChange();
  ASSERT_EQ(state.getLimitBoxes().size(), 1u);
  const QvBox box = state.getLimitBoxes()[0]->getBoundingBox();
  // The scan reaches from (0, 0, 0) to (2, 3, 4) and the box is 0.1 larger on each side. The
  // margin is the same on axes of different length, so it does not grow with the extent.
  const QvBox expected({-0.1, -0.1, -0.1}, {2.1, 3.1, 4.1});
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(box.min[i], expected.min[i], 1e-9);
    EXPECT_NEAR(box.max[i], expected.max[i], 1e-9);
  }
  EXPECT_TRUE(state.getLimitBoxes()[0]->getCoordinateSystemChanged());
}

// Reports the statistics of the state and returns the properties of the one event this sends. The
// recorder is emptied first, so the function can be called repeatedly within a test.
std::map<std::wstring, std::wstring> statisticsOf(QvProjectData& state) {
  getAnalyticsRecorder().clear();
  reportAnnotationStatistics(&state);
  const auto recorded = events();
  // An EXPECT, because a fatal ASSERT may only stand in a function that returns void. The check
  // for an empty list below then keeps recorded[0] valid.
  EXPECT_EQ(recorded.size(), 1u);
  if (recorded.empty()) return {};
  EXPECT_EQ(recorded[0].kind, L"event");
  EXPECT_EQ(recorded[0].name, L"annotationStats");
  EXPECT_EQ(recorded[0].category, L"waypoint");
  EXPECT_EQ(recorded[0].label, L"");
  EXPECT_TRUE(recorded[0].more.empty());
  return recorded[0].properties;
}

TEST_F(ProjectStateAnnotationsTest, StatisticsCountEachKindAndTheAttachedProjectExtensions) {
  Journal journal;
  QvProjectData state;
  auto cylinder = [] { return std::make_shared<QvCylinderEndpoint>(); };
  auto point = [] { return std::make_shared<QvCoordinateEndpoint>(); };
  // Puts the node straight into the list, which takes ownership, and so bypasses addSceneNode and
  // its filing by type.
  auto add = [&](tyMeasurement* node) { state.getMeasurements().emplace_back(node); };
  // Distances: both ends on cylinders (counted once), global frame, fixed
  // frame, neither.
  add(new DistanceNode(&journal, &state, cylinder(), cylinder(), std::make_unique<SnapFrameGlobal>(&state)));
  add(new DistanceNode(&journal, &state, point(), cylinder(), std::make_unique<SnapFrameFixed>()));
  // A missing second end and a missing frame must be tolerated: the distance enters the total of 3
  // and none of the other distance counts.
  add(new DistanceNode(&journal, &state, point(), nullptr, nullptr));
  add(new PlainNode(&journal, &state, 1));
  add(new PlainNode(&journal, &state, 1));
  add(new PlainNode(&journal, &state, 2));
  add(new SingleNode(&journal, &state, cylinder()));
  add(new SingleNode(&journal, &state, point()));
  // Only the single point on a cylinder has a key. The one on a plain point and the one without a
  // pick add to no count.
  add(new SingleNode(&journal, &state, nullptr));
  for (int32_t k : {3, 6, 7}) add(new PlainNode(&journal, &state, k));  // under no key
  state.getMarkups().push_back(std::make_unique<TestMarkup>(&journal));
  state.getMarkups().push_back(std::make_unique<TestMarkup>(&journal));
  // The upper-case extension must be counted together with the lower-case one, which gives qvp:2.
  for (const wchar_t* path : {L"/a/First.QVP", L"/b/second.qvp", L"/c/cloud.e57"}) {
    auto project = std::make_shared<AttachedProject>();
    project->setPath(QvString(path));
    state.getAttachedProjects().push_back(project);
  }

  // The whole map is compared, so an additional key fails the test as well as a wrong count. The
  // extensions are expected in sorted order, e57 before qvp.
  const std::map<std::wstring, std::wstring> expected = {
      {L"annoDistanceCount", L"3"},
      {L"annoDistanceCylinderCount", L"2"},
      {L"annoDistanceOrthoGlobalCount", L"1"},
      {L"annoDistanceOrthoLocalCount", L"1"},
      {L"annoAngleCount", L"2"},
      {L"annoNoteCount", L"1"},
      {L"annoSingleCylinderCount", L"1"},
      {L"annoMarkupCount", L"2"},
      {L"attachedProjectCount", L"3"},
      {L"attachedProjectExtCount", L"e57:1,qvp:2"},
  };
  EXPECT_EQ(statisticsOf(state), expected);

  // A path without an extension counts under the empty text.
  state.getAttachedProjects().resize(1);
  state.getAttachedProjects()[0] = std::make_shared<AttachedProject>();
  state.getAttachedProjects()[0]->setPath(QvString(L"/d/noextension"));
  EXPECT_EQ(statisticsOf(state)[L"attachedProjectExtCount"], L":1");
}

TEST_F(ProjectStateAnnotationsTest, StatisticsOfAnEmptyProjectHaveEveryCountAndNoExtensionKey) {
  QvProjectData state;
  const auto properties = statisticsOf(state);
  // The extension list is the tenth key and is left out when no project is attached; the nine
  // counts are sent even when they are 0.
  EXPECT_EQ(properties.size(), 9u);
  for (const wchar_t* key : {L"annoDistanceCount", L"annoDistanceCylinderCount", L"annoDistanceOrthoGlobalCount",
                             L"annoDistanceOrthoLocalCount", L"annoAngleCount", L"annoNoteCount",
                             L"annoSingleCylinderCount", L"annoMarkupCount", L"attachedProjectCount"}) {
    auto it = properties.find(key);
    ASSERT_NE(it, properties.end()) << std::wstring(key).size();
    EXPECT_EQ(it->second, L"0");
  }
  EXPECT_EQ(properties.count(L"attachedProjectExtCount"), 0u);
}

}  // namespace
}  // namespace statetest
