// Each open project keeps the units of its own document: two projects with
// different units open at once are each saved with their own units and
// reopen with them, whatever the other one loaded or saved meanwhile; the
// process-wide unit service follows the project opened or set last.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/common/QvUnitService.h"
#include "ProjectEditsTestSupport.h"
#include "ProjectSaveTestSupport.h"

namespace handletest {
namespace {

using Korveth::Nexmora::Foundation::QvUnitService;

struct Units {
  QvUnitType type;
  int32_t precision;
  bool adapted;
};

// Restores the process-wide units a test changes.
class ProjectUnitsTest : public ProjectEditsFixture {
 protected:
  void TearDown() override {
    QvUnitService::setUnitType(Korveth::Nexmora::Foundation::QV_UNIT_METER);
    QvUnitService::setUnitPrecision(-1);
    QvUnitService::setUnitAdapted(true);
  }

  // The document pair of a unit type, as Python literals.
  static std::string documentPair(const Units& units) {
    int32_t value = 0;
    bool survey = false;
    QvUnitService::unitTypeToDocument(units.type, value, survey);
    return "'" + std::to_string(value) + "', '" + (survey ? "1" : "0") + "'";
  }

  // A copy of the fixture's package whose document Python gave the units.
  fs::path packageWith(const std::string& name, const Units& units) {
    const fs::path qvp = path(name);
    fs::copy_file(qvp_, qvp);
    const fs::path script = path(name + ".py");
    std::ofstream(script) << "import sys, zipfile, xml.etree.ElementTree as ET\n"
                             "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                             "    entries = [(i.filename, z.read(i.filename)) for i in z.infolist()]\n"
                             "name = [n for n, _ in entries if n.endswith('.xml')][0]\n"
                             "root = ET.fromstring(dict(entries)[name])\n"
                             "def put(tag, **values):\n"
                             "    e = root.find(tag)\n"
                             "    if e is None: e = ET.SubElement(root, tag)\n"
                             "    for k, v in values.items(): e.set(k, v)\n"
                             "value, survey = "
                          << documentPair(units)
                          << "\n"
                             "put('UnitType', Value=value, IsSurveyMode=survey)\n"
                             "put('UnitPrecision', Value='"
                          << units.precision
                          << "')\n"
                             "put('AutoUnitAdapt', Value='"
                          << (units.adapted ? 1 : 0)
                          << "')\n"
                             "data = ET.tostring(root, encoding='utf-8', xml_declaration=True)\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as out:\n"
                             "    for n, content in entries: out.writestr(n, data if n == name else content)\n";
    const auto r = qvtest::runCommand("/usr/bin/python3 '" + script.string() + "' '" + qvp.string() + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return qvp;
  }

  // The units the package's document holds, as Python reads them: exit
  // status 0 when they are the given ones.
  int documentHolds(const fs::path& qvp, const Units& units) {
    const std::string body = "u = root.find('UnitType')\n"
                             "got = (u.get('Value'), u.get('IsSurveyMode'), root.find('UnitPrecision').get('Value'), "
                             "root.find('AutoUnitAdapt').get('Value'))\n"
                             "want = (" +
                             documentPair(units) + ", '" + std::to_string(units.precision) + "', '" +
                             (units.adapted ? "1" : "0") +
                             "')\n"
                             "assert got == want, (got, want)\n";
    return runPythonCheck(dir_.path(), qvp, body);
  }
};

TEST_F(ProjectUnitsTest, TwoOpenProjectsEachSaveAndReopenWithTheirOwnUnits) {
  const Units feet{Korveth::Nexmora::Foundation::QV_UNIT_FOOT, 4, false};
  const Units metres{Korveth::Nexmora::Foundation::QV_UNIT_METER, 1, true};
  const fs::path a = packageWith("A.qvp", feet);
  const fs::path b = packageWith("B.qvp", metres);
  ASSERT_EQ(documentHolds(a, feet), 0);
  ASSERT_EQ(documentHolds(b, metres), 0);

  {
    QvSharedPtr<QvProject> first = open(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(QvUnitService::getUnitType(), feet.type);
    QvSharedPtr<QvProject> second = open(b);
    ASSERT_TRUE(second);
    // The display texts follow the project opened last; each project
    // answers its own units.
    EXPECT_EQ(QvUnitService::getUnitType(), metres.type);
    EXPECT_EQ(QvUnitService::getUnitPrecision(), metres.precision);
    EXPECT_EQ(first->getUnitType(), feet.type);
    EXPECT_EQ(second->getUnitType(), metres.type);

    // An edit of each, then A saved after B was opened, and B after A's save.
    const QvTransform ucs(QvRotationMatrix::identity(), P3{1, 2, 3});
    ASSERT_TRUE(first->setUCSTransform(ucs));
    ASSERT_TRUE(second->setUCSTransform(ucs));
    EXPECT_EQ(first->save(), QV_SUCCESS);
    EXPECT_EQ(second->save(), QV_SUCCESS);
    EXPECT_EQ(documentHolds(a, feet), 0);
    EXPECT_EQ(documentHolds(b, metres), 0);

    // Setting a project's unit type to the one the service shows (another
    // project's) is still a change of that project.
    ASSERT_EQ(first->setUnitType(metres.type), QV_SUCCESS);
    EXPECT_TRUE(first->getImpl()->state()->getIsProjectDirty());
    ASSERT_EQ(first->setUnitType(feet.type), QV_SUCCESS);
    EXPECT_EQ(QvUnitService::getUnitType(), feet.type);
  }

  // Reopened in the other order: each with its own units again.
  QvSharedPtr<QvProject> second = open(b);
  QvSharedPtr<QvProject> first = open(a);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->getUnitType(), feet.type);
  EXPECT_EQ(first->getImpl()->state()->getUnitPrecision(), feet.precision);
  EXPECT_EQ(first->getImpl()->state()->getUnitAdapted(), feet.adapted);
  EXPECT_EQ(second->getUnitType(), metres.type);
  EXPECT_EQ(second->getImpl()->state()->getUnitPrecision(), metres.precision);
  EXPECT_EQ(second->getImpl()->state()->getUnitAdapted(), metres.adapted);
}

}  // namespace
}  // namespace handletest
