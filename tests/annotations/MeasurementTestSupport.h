/*
 * Supplies the scaffolding around a measurement node under test. A node is constructed on a
 * TestState, given endpoints where its kind needs them, and then writes itself under the
 * measurements element of a MeasurementsDocument, whose document can be formatted to text.
 * UnitSettings stands apart from that path and guards process-wide state that outlives a single
 * test.
 */
#pragma once
// A project state for measurement-node tests, fixtures of each node kind and
// the document they are written into.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "annotations/AnnotationObjects.h"
#include "annotations/Measurements.h"
#include "annotations/QvProjectStateBase.h"
#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "platform/common/QvUnitService.h"

namespace measurementtest {

using Korveth::Nexmora::Foundation::QvCode;
using Korveth::Nexmora::Foundation::QvCylinder;
using Korveth::Nexmora::Foundation::QvTransform;
using Korveth::Nexmora::Foundation::QvUUID;
using Korveth::Nexmora::Foundation::QvVector3T;
using V3 = QvVector3T<double>;

class TestState : public Korveth::Nexmora::Data::QvProjectStateBase {
 public:
  // Reports success without reading a file or touching the manager, so a test needs no project on
  // disk.
  QvCode loadProjectFile(Korveth::Nexmora::Data::QvProjectInfoMgr&, bool) override {
    return Korveth::Nexmora::Foundation::QV_SUCCESS;
  }
};

// Keeps the unit service's process-wide settings for the test and puts them
// back afterwards.
class UnitSettings {
 public:
  // The values are captured here, so the object must be constructed before the test changes either
  // setting.
  UnitSettings()
      : type_(Korveth::Nexmora::Foundation::QvUnitService::getUnitType()),
        precision_(Korveth::Nexmora::Foundation::QvUnitService::getUnitPrecision()) {}
  // Runs on scope exit, so the settings also come back when a fatal assertion returns early.
  ~UnitSettings() {
    Korveth::Nexmora::Foundation::QvUnitService::setUnitType(type_);
    Korveth::Nexmora::Foundation::QvUnitService::setUnitPrecision(precision_);
  }

 private:
  Korveth::Nexmora::Foundation::QvUnitType type_;
  int32_t precision_;
};

// A document with a root and its "Measurements" element.
struct MeasurementsDocument {
  MeasurementsDocument() {
    document = std::make_unique<CqvpDocument>();
    auto* root = new CqvpKorveth();
    document->setRoot(root);
    // The root is recorded twice, since code such as the readers reaches it through the typed
    // pointer.
    document->typedRoot = root;
    measurements = new CqvpMeasurements();
    root->addChild(measurements);
    // Linked both as a child and through the typed member, which addChild is not relied on to
    // fill.
    root->Measurements = measurements;
  }
  std::unique_ptr<CqvpDocument> document;
  // Points into the tree and is not deleted here; use it only while document lives.
  CqvpMeasurements* measurements = nullptr;
};

// The position is passed on unchecked, so an outer-mode caller picks a rim point itself: origin
// (1, 0, 0), axis Z and radius 0.5 fit (1.5, 0, 0).
inline std::shared_ptr<Korveth::Nexmora::Data::DesktopCylinderEndpoint> desktopEndpoint(const V3& origin,
                                                                                        const V3& axis, double r,
                                                                                        uint32_t mode,
                                                                                        const V3& position) {
  return std::make_shared<Korveth::Nexmora::Data::DesktopCylinderEndpoint>(QvCylinder(origin, axis, r), mode, position);
}

}  // namespace measurementtest
