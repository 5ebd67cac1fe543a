// Edits made through the project state (its setters, the annotations' and
// view states' flags and records) mark the project changed, so that
// QvProject::save writes them and a reopened project shows them; a save
// with no edit still writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AnnotationProjectSupport.h"
#include "annotations/AnnotationObjects.h"

namespace statetest {
namespace {

// One row of the edit table. apply runs on the project before it is saved and check on the one
// opened afterwards; they share no state, so expected values are captured when edits() builds the
// row.
struct StateEdit {
  const char* name;
  // Applies the edit to the open project's state.
  std::function<void(QvProjectData&)> apply;
  // Checks the reopened project's state.
  std::function<void(const QvProjectData&)> check;
};

// The pointer is borrowed from the state and is null for an empty list. The edits use it without a
// test, relying on the minimum counts asserted in SetUp.
tyMeasurement* firstMeasurement(const QvProjectData& state) {
  return state.getMeasurements().empty() ? nullptr : state.getMeasurements().front().get();
}

// The checks search by identifier because, once the first measurement is gone, another one takes
// its place at the front of the list.
const tyMeasurement* measurementById(const QvProjectData& state, const QvUUID& id) {
  for (const auto& m : state.getMeasurements())
    if (m != nullptr && m->getInfo().id == id) return m.get();
  return nullptr;
}

// Counts by dynamic type: an object of a class derived from T counts as well, and a null entry
// does not.
template <class T>
int countOf(const QvProjectData& state) {
  return int(std::count_if(state.getViewStates().begin(), state.getViewStates().end(),
                           [](const auto& v) { return dynamic_cast<const T*>(v.get()) != nullptr; }));
}

// Returns the first match in list order, or null. The same borrowing applies as for
// firstMeasurement: the state must outlive the pointer.
template <class T>
T* firstViewState(QvProjectData& state) {
  for (const auto& v : state.getViewStates())
    if (auto* view = dynamic_cast<T*>(v.get())) return view;
  return nullptr;
}

class StateEditsSaveTest : public AnnotationProjectFixture {
 protected:
  void SetUp() override {
    // An override replaces the base version, so the base fixture's own preparation has to be
    // called explicitly, before anything here uses it.
    AnnotationProjectFixture::SetUp();
    package_ = buildAnnotationPackage();
    ASSERT_FALSE(package_.qvp.empty());
    // The bytes of the untouched package, from which each edit starts again and against which the
    // saved file is compared.
    base_ = qvtest::readFile(package_.qvp);
    // What the edits are compared with: the base package as it loads.
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = open(package_.qvp, code);
    ASSERT_TRUE(project);
    const QvProjectData& state = *stateOf(project);
    measurements_ = int(state.getMeasurements().size());
    markups_ = int(state.getMarkups().size());
    attached_ = int(state.getAttachedProjects().size());
    views3D_ = countOf<ViewState3D>(state);
    views25D_ = countOf<ViewState25D>(state);
    // The edits take the first element of each kind without testing for one. A fatal failure here
    // keeps the test bodies from running, so these bounds protect the lambdas below.
    ASSERT_GE(measurements_, 2);
    ASSERT_GE(markups_, 1);
    ASSERT_GE(attached_, 1);
    ASSERT_GE(views3D_, 1);
    ASSERT_GE(views25D_, 1);
    // Plain values are taken instead of pointers, because this project is released at the end of
    // SetUp.
    first_ = firstMeasurement(state)->getInfo().id;
    firstVisible_ = firstMeasurement(state)->isVisible();
    markupVisible_ = state.getMarkups().front()->isVisible();
    attachedVisible_ = state.getAttachedProjects().front()->isVisible();
    showMirrorBall_ = state.getShowMirrorBall();
  }

  std::vector<StateEdit> edits() const {
    // Copied into locals so that [=] stores the values themselves. Naming a member inside a lambda
    // would capture the this pointer instead and tie the row to the fixture.
    const QvUUID first = first_;
    const int measurements = measurements_, markups = markups_, attached = attached_;
    const int views3D = views3D_, views25D = views25D_;
    // Visibility and the mirror ball are flipped from the loaded value, since a fixed value could
    // equal the present one and change nothing.
    const bool firstVisible = firstVisible_, markupVisible = markupVisible_, attachedVisible = attachedVisible_;
    const bool mirror = showMirrorBall_;
    const QvUUID projectId("5f0c4e2a-1b3d-4c5e-8f70-91a2b3c4d5e6");
    return {
        {"a measurement's save flag", [](QvProjectData& s) { firstMeasurement(s)->getInfo().saveFlag = false; },
         [=](const QvProjectData& s) {
           // An object whose save flag is off is left out of the file: of 2 measurements, 1 comes
           // back. The same subtraction serves for markups, attached projects and view states.
           EXPECT_EQ(int(s.getMeasurements().size()), measurements - 1);
           EXPECT_EQ(measurementById(s, first), nullptr);
         }},
        {"a measurement's visibility", [=](QvProjectData& s) { firstMeasurement(s)->setVisible(!firstVisible); },
         [=](const QvProjectData& s) {
           // An ASSERT inside a lambda leaves only that lambda, which is enough to keep the next
           // line from using a null pointer.
           ASSERT_NE(measurementById(s, first), nullptr);
           EXPECT_EQ(measurementById(s, first)->isVisible(), !firstVisible);
         }},
        {"a measurement's title", [](QvProjectData& s) { firstMeasurement(s)->getInfo().title = L"Renamed"; },
         [=](const QvProjectData& s) {
           ASSERT_NE(measurementById(s, first), nullptr);
           EXPECT_EQ(measurementById(s, first)->getInfo().title, L"Renamed");
         }},
        {"a measurement's record replaced",
         [](QvProjectData& s) {
           // Changes a copy of the whole record, so the edit reaches the project through setInfo.
           // The title row above assigns to a field of the record in place instead, and both ways
           // must mark the project changed.
           AnnotationData data = firstMeasurement(s)->getInfo();
           data.description = L"Replaced";
           firstMeasurement(s)->setInfo(data);
         },
         [=](const QvProjectData& s) {
           ASSERT_NE(measurementById(s, first), nullptr);
           EXPECT_EQ(measurementById(s, first)->getInfo().description, L"Replaced");
         }},
        {"a measurement's node name", [](QvProjectData& s) { firstMeasurement(s)->setNodeName(L"Node 9"); },
         [=](const QvProjectData& s) {
           ASSERT_NE(measurementById(s, first), nullptr);
           EXPECT_EQ(measurementById(s, first)->getNodeName(), L"Node 9");
         }},
        {"a measurement's precision", [](QvProjectData& s) { firstMeasurement(s)->setPrecision(7); },
         [=](const QvProjectData& s) {
           ASSERT_NE(measurementById(s, first), nullptr);
           EXPECT_EQ(measurementById(s, first)->getPrecision(), 7u);
         }},
        {"a measurement's line colour",
         [](QvProjectData& s) {
           firstMeasurement(s)->setLineColor({0.25f, 0.5f, 0.75f, 1.0f});
         },
         [=](const QvProjectData& s) {
           ASSERT_NE(measurementById(s, first), nullptr);
           // 0.5 has an exact binary form, as have the other three channels, so equality can be
           // asked for. One channel stands for the colour.
           EXPECT_EQ(measurementById(s, first)->getLineColor().y, 0.5f);
         }},
        {"a measurement removed from the list",
         [](QvProjectData& s) { s.getMeasurements().erase(s.getMeasurements().begin()); },
         [=](const QvProjectData& s) { EXPECT_EQ(measurementById(s, first), nullptr); }},
        {"a markup's save flag", [](QvProjectData& s) { s.getMarkups().front()->getInfo().saveFlag = false; },
         [=](const QvProjectData& s) { EXPECT_EQ(int(s.getMarkups().size()), markups - 1); }},
        {"a markup's visibility", [=](QvProjectData& s) { s.getMarkups().front()->setVisible(!markupVisible); },
         [=](const QvProjectData& s) {
           // front() on an empty list is undefined, so the list is tested first.
           ASSERT_FALSE(s.getMarkups().empty());
           EXPECT_EQ(s.getMarkups().front()->isVisible(), !markupVisible);
         }},
        {"an attached project's save flag",
         [](QvProjectData& s) { s.getAttachedProjects().front()->getInfo().saveFlag = false; },
         [=](const QvProjectData& s) { EXPECT_EQ(int(s.getAttachedProjects().size()), attached - 1); }},
        {"an attached project's visibility",
         [=](QvProjectData& s) { s.getAttachedProjects().front()->setVisible(!attachedVisible); },
         [=](const QvProjectData& s) {
           ASSERT_FALSE(s.getAttachedProjects().empty());
           EXPECT_EQ(s.getAttachedProjects().front()->isVisible(), !attachedVisible);
         }},
        {"a 3-D view state's save flag", [](QvProjectData& s) { firstViewState<ViewState3D>(s)->setSaveFlag(false); },
         [=](const QvProjectData& s) { EXPECT_EQ(countOf<ViewState3D>(s), views3D - 1); }},
        {"a 2.5-D view state's save flag",
         [](QvProjectData& s) { firstViewState<ViewState25D>(s)->setSaveFlag(false); },
         [=](const QvProjectData& s) { EXPECT_EQ(countOf<ViewState25D>(s), views25D - 1); }},
        {"a view state's title", [](QvProjectData& s) { firstViewState<ViewState3D>(s)->setTitle(L"Back"); },
         [](const QvProjectData& s) {
           // firstViewState takes a mutable state, hence the cast. The view is only read here.
           auto& state = const_cast<QvProjectData&>(s);
           ASSERT_NE(firstViewState<ViewState3D>(state), nullptr);
           EXPECT_EQ(firstViewState<ViewState3D>(state)->getTitle(), L"Back");
         }},
        {"setShowNotes", [](QvProjectData& s) { s.setShowNotes(false); },
         [](const QvProjectData& s) { EXPECT_FALSE(s.getShowNotes()); }},
        {"setShowMeasurements", [](QvProjectData& s) { s.setShowMeasurements(false); },
         [](const QvProjectData& s) { EXPECT_FALSE(s.getShowMeasurements()); }},
        {"setShowTags", [](QvProjectData& s) { s.setShowTags(false); },
         [](const QvProjectData& s) { EXPECT_FALSE(s.getShowTags()); }},
        {"setShowMirrorBall", [=](QvProjectData& s) { s.setShowMirrorBall(!mirror); },
         [=](const QvProjectData& s) { EXPECT_EQ(s.getShowMirrorBall(), !mirror); }},
        {"setGridOrigin",
         [](QvProjectData& s) {
           s.setGridOrigin({1, 2, 3});
         },
         [](const QvProjectData& s) {
           // The extra parentheses keep the preprocessor from taking the commas inside the braces
           // as separators of macro arguments.
           EXPECT_EQ(s.getGridOrigin(), (P3{1, 2, 3}));
         }},
        {"setAxisNames", [](QvProjectData& s) { s.setAxisNames(L"E", L"N", L"H"); },
         [](const QvProjectData& s) { EXPECT_EQ(s.getAxisNames()[1], L"N"); }},
        {"setProjectId", [=](QvProjectData& s) { s.setProjectId(projectId); },
         [=](const QvProjectData& s) { EXPECT_EQ(s.getProjectId(), projectId); }},
        {"setUnitPrecision", [](QvProjectData& s) { s.setUnitPrecision(5); },
         [](const QvProjectData& s) { EXPECT_EQ(s.getUnitPrecision(), 5); }},
        {"setUnitAdapted", [](QvProjectData& s) { s.setUnitAdapted(false); },
         [](const QvProjectData& s) { EXPECT_FALSE(s.getUnitAdapted()); }},
        {"setGeoReference",
         [](QvProjectData& s) {
           s.setGeoReference({1000, 2000, 0});
         },
         [](const QvProjectData& s) {
           EXPECT_EQ(s.getGeoReference(), (P3{1000, 2000, 0}));
         }},
        {"setToGlobalFromWorld",
         [](QvProjectData& s) {
           s.setToGlobalFromWorld(QvTransform(QvRotationMatrix(), P3{0, 0, 12}));
         },
         [](const QvProjectData& s) {
           // Compared within 1e-9 per the given tolerance, where the other rows ask for equality.
           EXPECT_TRUE(
               s.getToGlobalFromWorldTransform().isEqualTo(QvTransform(QvRotationMatrix(), P3{0, 0, 12}), 1e-9));
         }},
    };
  }

  AnnotationPackage package_;
  std::string base_;
  int measurements_ = 0, markups_ = 0, attached_ = 0, views3D_ = 0, views25D_ = 0;
  QvUUID first_;
  bool firstVisible_ = true, markupVisible_ = true, attachedVisible_ = true, showMirrorBall_ = true;
};

TEST_F(StateEditsSaveTest, EachEditMarksTheProjectChangedAndIsSavedAndReopened) {
  for (const StateEdit& edit : edits()) {
    // Names the row in each failure message, which the shared loop body could not otherwise tell
    // apart.
    SCOPED_TRACE(edit.name);
    // Restores the original file, so edits do not pile up and the counts and flags recorded in
    // SetUp hold for each row.
    qvtest::writeFile(package_.qvp, base_);
    {
      // The inner block releases the project before the file is read and opened again, so the
      // checks see what was saved and not the edited objects in memory.
      QvCode code = QV_FAILURE;
      QvSharedPtr<QvProject> project = open(package_.qvp, code);
      ASSERT_TRUE(project);
      QvProjectData& state = *stateOf(project);
      // Opening alone must leave the flag down; otherwise the check after the edit would prove
      // nothing.
      ASSERT_FALSE(state.getIsProjectDirty());
      edit.apply(state);
      EXPECT_TRUE(state.getIsProjectDirty());
      EXPECT_EQ(project->save(), QV_SUCCESS);
      EXPECT_FALSE(state.getIsProjectDirty());
      // Saved, the project is unchanged until the next edit.
      EXPECT_EQ(project->save(), QV_SUCCESS);
    }
    // save() also reports success when it has nothing to write, so the changed bytes are the
    // evidence that it wrote.
    EXPECT_NE(qvtest::readFile(package_.qvp), base_);
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> reopened = open(package_.qvp, code);
    ASSERT_TRUE(reopened);
    edit.check(*stateOf(reopened));
  }
}

TEST_F(StateEditsSaveTest, ASaveWithoutAnEditWritesNothing) {
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(package_.qvp, code);
  ASSERT_TRUE(project);
  // Taken after opening, so that anything the opening itself does in the folder is not counted
  // against the save.
  const auto before = folderListing(dir_.path());
  {
    QvProjectData& state = *stateOf(project);
    // Reading the records and setting values they already hold is no edit.
    for (const auto& m : state.getMeasurements()) (void)m->getInfo().saveFlag;
    // Each setter receives the value just read, so the flag stays down only if setters compare
    // with the old value before marking a change.
    state.setShowNotes(state.getShowNotes());
    state.setGridOrigin(state.getGridOrigin());
    state.setUnitPrecision(state.getUnitPrecision());
    firstMeasurement(state)->setPrecision(firstMeasurement(state)->getPrecision());
    EXPECT_FALSE(state.getIsProjectDirty());
    EXPECT_EQ(project->save(), QV_SUCCESS);
  }
  // The folder as a whole is compared, so a leftover extra file would fail the test even with the
  // package itself unchanged.
  EXPECT_EQ(folderListing(dir_.path()), before);
}

}  // namespace
}  // namespace statetest
