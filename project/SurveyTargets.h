#pragma once
// Survey targets: markers whose positions a surveyor measured in the survey's
// frame (the surveyed positions) and that scans observed in their own frames
// (observations). The table averages each target's observations into the
// project frame, derives the rigid project-to-survey transform from the
// targets with both, and keeps residuals per target, per observation and over
// the project.
#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/QvMatrix4x4T.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Engine {

// Marker types, as the document's "markerType" numbers them.
inline constexpr uint32_t kMarkerCheckerboard = 2;
inline constexpr uint32_t kMarkerSphere = 3;
inline constexpr uint32_t kMarkerPlain = 4;

class Observation {
 public:
  Observation() = default;
  virtual ~Observation() = default;
  virtual std::unique_ptr<Observation> clone() const { return std::make_unique<Observation>(*this); }
  virtual uint32_t kind() const { return kMarkerPlain; }

  Foundation::QvUUID scanId = Foundation::QvUUID::nil();
  Foundation::QvString targetName;
  Foundation::QvVector3T<double> position;  // in the observing scan's own frame
  bool enabled = true;
  double residual = 0.0;
};

class ExtractedObservation : public Observation {
 public:
  std::unique_ptr<Observation> clone() const override = 0;
  Foundation::QvMatrix4x4T<double> pose;
};

class SphereObservation final : public ExtractedObservation {
 public:
  SphereObservation() = default;
  SphereObservation(const SphereObservation&) = default;
  std::unique_ptr<Observation> clone() const override { return std::make_unique<SphereObservation>(*this); }
  uint32_t kind() const override { return kMarkerSphere; }
  double radius = 0.0;
  double radialResidual = 0.0;
};

class CheckerboardObservation final : public ExtractedObservation {
 public:
  CheckerboardObservation() = default;
  CheckerboardObservation(const CheckerboardObservation&) = default;
  std::unique_ptr<Observation> clone() const override { return std::make_unique<CheckerboardObservation>(*this); }
  uint32_t kind() const override { return kMarkerCheckerboard; }
  Foundation::QvVector3T<double> normal;
  Foundation::QvVector3T<double> up;
};

}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Data {

struct SurveyTarget {
  Foundation::QvUUID id;  // fresh whenever the target is filed
  Foundation::QvString name;
  uint32_t markerType = Engine::kMarkerPlain;
  Foundation::QvVector3T<double> surveyedPosition;
  Foundation::QvVector3T<double> meanPosition;
  bool groundTruth = false;
  bool enabled = true;
  uint64_t observationCount = 0;
  double residual = 0.0;
  double minObservationResidual = 0.0;
  double maxObservationResidual = 0.0;
  double meanObservationResidual = 0.0;
  double rmsObservationResidual = 0.0;
};

struct ScanTransformEntry {
  Foundation::QvTransform transform;
  bool flag = true;
};

class SurveyTargets {
 public:
  using ObservationList = std::vector<std::shared_ptr<Engine::Observation>>;

  void fileSurveyedTarget(const Foundation::QvString& name, const Foundation::QvVector3T<double>& position,
                          bool groundTruth, uint32_t markerType);
  void addObservation(const Foundation::QvString& name, const Foundation::QvUUID& scanId,
                      const Foundation::QvTransform& scanTransform, const Foundation::QvVector3T<double>& position,
                      uint32_t markerType);
  void fileObservation(const Foundation::QvString& name, const Foundation::QvUUID& scanId,
                       const Foundation::QvTransform& scanTransform, Engine::Observation& observation,
                       uint32_t markerType);
  void setObservationEnabled(const Foundation::QvString& name, const Foundation::QvUUID& scanId, bool enabled);
  // Clones of the observations filed under the name, in filing order.
  ObservationList observationsOfTarget(const Foundation::QvString& name) const;
  // The first observation of the name and scan, or observations.end().
  // Looked up in an index of the first observation of every (scan, name),
  // kept as fileObservation appends; a list changed from outside is indexed
  // anew when its length or a found entry no longer matches, and a miss is
  // confirmed against the list.
  ObservationList::iterator findObservation(const Foundation::QvString& name, const Foundation::QvUUID& scanId);
  void averageTargetObservations() { averageTargetObservations(observationsByTarget()); }
  void computeTargetResiduals() { computeTargetResiduals(observationsByTarget()); }
  void computeProjectToSurveyTransform(Foundation::QvTransform& out);
  void computeProjectToSurveyTransform() {
    Foundation::QvTransform ignored;
    computeProjectToSurveyTransform(ignored);
  }

  double minTargetResidual = DBL_MAX;
  double maxTargetResidual = -DBL_MAX;
  double meanTargetResidual = 0.0;
  uint64_t residualCount = 0;
  double sumSquaredTargetResiduals = 0.0;
  std::map<Foundation::QvUUID, ScanTransformEntry> scanTransforms;
  std::map<std::wstring, SurveyTarget> targets;
  ObservationList observations;
  bool valid = false;
  Foundation::QvTransform projectToSurvey;

 private:
  using ObservationsByTarget = std::map<std::wstring, std::vector<Engine::Observation*>>;
  ObservationsByTarget observationsByTarget() const;
  void averageTargetObservations(const ObservationsByTarget& byTarget);
  void computeTargetResiduals(const ObservationsByTarget& byTarget);
  // The scan's transform, entered as identity when the scan has none yet.
  const Foundation::QvTransform& scanTransformOf(const Foundation::QvUUID& scanId);
  void indexObservation(size_t position);
  // A list that no longer matches the index (it was changed from outside) is
  // indexed anew.
  void refreshObservationIndex();

  // Position in `observations` of the first observation of each (scan, name),
  // valid for the first `indexedObservations_` entries of the list.
  std::map<std::pair<Foundation::QvUUID, std::wstring>, size_t> firstObservation_;
  size_t indexedObservations_ = 0;
};

}  // namespace Korveth::Nexmora::Data
