/*
 * Collects surveyed targets and the scans' observations of them by name, and fits the rigid
 * transform from the project frame to the survey frame. Observations enter through
 * fileObservation, which keeps the target's count, the scan transforms and the lookup index in
 * step with the list. computeProjectToSurveyTransform then averages the enabled observations,
 * aligns the averages with the surveyed positions, and measures residuals with the result; each
 * step reads what the one before it stored. The maps and the list are public, so the lookup checks
 * its index against the list.
 */
#include "project/SurveyTargets.h"

#include <cmath>

#include "project/RigidAlignment.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;
using Vec3 = Foundation::QvVector3T<double>;

namespace {

// Running statistics of a list of distances.
struct RunningStats {
  // The extremes start reversed so that the first distance replaces both. With no distance taken
  // they keep these values, so a reader must look at the count first.
  double min = DBL_MAX;
  double max = -DBL_MAX;
  double mean = 0.0;
  double sumSquares = 0.0;
  uint64_t count = 0;
  void take(double r) {
    if (r < min) min = r;
    if (r > max) max = r;
    // The old mean is weighted by the old count, so this must run before the count goes up.
    // Distances 2 and 4 give (2 * 1 + 4) / 2 = 3, with a sum of squares of 20.
    mean = (mean * double(count) + r) / double(count + 1);
    sumSquares += r * r;
    ++count;
  }
};

}  // namespace

// The filed observations of every target, in filing order, without copies:
// the computations below only read them (or set their residuals).
SurveyTargets::ObservationsByTarget SurveyTargets::observationsByTarget() const {
  ObservationsByTarget byTarget;
  for (const auto& o : observations) byTarget[o->targetName.str()].push_back(o.get());
  return byTarget;
}

// Replaces the whole record under the name but carries the observation count over, so observations
// filed before the survey entry still count. The mean position and residuals fall back to their
// defaults until the next computation. A target without enabled observations starts disabled.
void SurveyTargets::fileSurveyedTarget(const QvString& name, const Vec3& position, bool groundTruth,
                                       uint32_t markerType) {
  uint64_t count = 0;
  if (auto it = targets.find(name.str()); it != targets.end()) count = it->second.observationCount;
  SurveyTarget target;
  target.name = name;
  target.surveyedPosition = position;
  target.groundTruth = groundTruth;
  target.markerType = markerType;
  target.observationCount = count;
  target.enabled = count != 0;
  targets[name.str()] = std::move(target);
}

// Wraps a bare position, given in the scan's own frame, in the observation class for its marker
// type; types other than checkerboard and sphere become plain observations. The object built here
// is temporary, because fileObservation stores a clone.
void SurveyTargets::addObservation(const QvString& name, const QvUUID& scanId, const QvTransform& scanTransform,
                                   const Vec3& position, uint32_t markerType) {
  std::unique_ptr<Engine::Observation> observation;
  if (markerType == Engine::kMarkerCheckerboard) observation = std::make_unique<Engine::CheckerboardObservation>();
  else if (markerType == Engine::kMarkerSphere) observation = std::make_unique<Engine::SphereObservation>();
  else observation = Engine::Observation().clone();
  observation->targetName = name;
  observation->scanId = scanId;
  observation->position = position;
  fileObservation(name, scanId, scanTransform, *observation, markerType);
}

// Writes the name and scan into the caller's observation and then files a clone, so later changes
// to the caller's object do not reach the list.
void SurveyTargets::fileObservation(const QvString& name, const QvUUID& scanId, const QvTransform& scanTransform,
                                    Engine::Observation& observation, uint32_t markerType) {
  auto it = targets.find(name.str());
  if (it == targets.end()) {
    SurveyTarget target;
    target.name = name;
    // Only a stand-by value in the scan's frame: as the target is no ground truth,
    // computeTargetResiduals overwrites it with the mapped mean position.
    target.surveyedPosition = observation.position;
    target.groundTruth = false;
    target.meanPosition = scanTransform * observation.position;
    target.markerType = markerType;
    it = targets.emplace(name.str(), std::move(target)).first;
  }
  if (observation.enabled) {
    // The count covers enabled observations only; setObservationEnabled relies on this when it
    // moves the count up or down.
    ++it->second.observationCount;
    it->second.enabled = true;
  }
  // The first transform entered for a scan stays; a different one passed with a later observation
  // does not replace it.
  scanTransforms.try_emplace(scanId, ScanTransformEntry{scanTransform, true});
  observation.targetName = name;
  observation.scanId = scanId;
  observations.push_back(std::shared_ptr<Engine::Observation>(observation.clone()));
  // Extends the index only if it covered the whole list before the append: with 4 indexed and 5
  // now filed, 4 + 1 = 5 holds. Otherwise the index stays behind and the next findObservation
  // rebuilds it.
  if (indexedObservations_ + 1 == observations.size()) indexObservation(observations.size() - 1);
}

void SurveyTargets::indexObservation(size_t position) {
  const Engine::Observation& o = *observations[position];
  // An existing key is left alone, so positions must be indexed in ascending order for the entry
  // to name the first observation.
  firstObservation_.try_emplace({o.scanId, o.targetName.str()}, position);
  indexedObservations_ = position + 1;
}

void SurveyTargets::refreshObservationIndex() {
  firstObservation_.clear();
  indexedObservations_ = 0;
  for (size_t i = 0; i < observations.size(); ++i) indexObservation(i);
}

SurveyTargets::ObservationList::iterator SurveyTargets::findObservation(const QvString& name, const QvUUID& scanId) {
  if (indexedObservations_ != observations.size()) refreshObservationIndex();
  const auto hit = firstObservation_.find({scanId, name.str()});
  if (hit != firstObservation_.end()) {
    const Engine::Observation& o = *observations[hit->second];
    // The position is in range because the index now has the list's length. Name and scan are
    // compared again since the observation may have been altered after it was indexed.
    if (o.scanId == scanId && o.targetName.str() == name.str()) return observations.begin() + ptrdiff_t(hit->second);
  }
  // Not indexed, or the entry was changed from outside: the list decides, and
  // is indexed anew when it holds the observation.
  for (auto it = observations.begin(); it != observations.end(); ++it)
    if ((*it)->scanId == scanId && (*it)->targetName.str() == name.str()) {
      // Rebuilding touches only the index, so the iterator into the list stays valid.
      refreshObservationIndex();
      return it;
    }
  return observations.end();
}

void SurveyTargets::setObservationEnabled(const QvString& name, const QvUUID& scanId, bool enabled) {
  auto found = findObservation(name, scanId);
  if (found == observations.end()) return;
  // The old state is read before it is overwritten, so the count moves only on a real change and
  // enabling twice counts once.
  const bool old = (*found)->enabled;
  (*found)->enabled = enabled;
  auto it = targets.find(name.str());
  if (it == targets.end()) return;
  SurveyTarget& target = it->second;
  if (enabled == old) {
    target.enabled = target.observationCount != 0;
  } else if (enabled) {
    ++target.observationCount;
    target.enabled = true;
  } else {
    // The count is unsigned; without this guard a decrement at 0 would wrap to a huge value.
    if (target.observationCount > 0) --target.observationCount;
    target.enabled = target.observationCount != 0;
  }
}

SurveyTargets::ObservationList SurveyTargets::observationsOfTarget(const QvString& name) const {
  ObservationList list;
  for (const auto& o : observations)
    if (o->targetName.str() == name.str()) list.push_back(std::shared_ptr<Engine::Observation>(o->clone()));
  return list;
}

const QvTransform& SurveyTargets::scanTransformOf(const QvUUID& scanId) {
  return scanTransforms.try_emplace(scanId, ScanTransformEntry{}).first->second.transform;
}

// Takes the unweighted mean of the enabled observations, each mapped into the project frame by its
// scan's transform. Points mapped to (1,0,0) and (3,0,0) give (2,0,0). Targets that are disabled
// or have no enabled observation keep their previous mean.
void SurveyTargets::averageTargetObservations(const ObservationsByTarget& byTarget) {
  static const std::vector<Engine::Observation*> kNone;
  for (auto& [key, target] : targets) {
    if (!target.enabled || target.observationCount == 0) continue;
    Vec3 sum;
    uint64_t n = 0;
    const auto found = byTarget.find(key);
    for (const Engine::Observation* o : found != byTarget.end() ? found->second : kNone) {
      if (!o->enabled) continue;
      sum += scanTransformOf(o->scanId) * o->position;
      ++n;
    }
    if (n > 0) target.meanPosition = sum / double(n);
  }
}

// Needs current mean positions and the stored projectToSurvey. Target residuals are distances in
// the survey frame, observation residuals are distances from the mean in the project frame.
void SurveyTargets::computeTargetResiduals(const ObservationsByTarget& byTarget) {
  const QvTransform p = projectToSurvey;
  RunningStats project;
  static const std::vector<Engine::Observation*> kNone;
  for (auto& [key, target] : targets) {
    if (target.observationCount == 0) continue;
    const Vec3 mapped = p * target.meanPosition;
    if (target.groundTruth) {
      target.residual = (target.surveyedPosition - mapped).length();
      // A disabled ground-truth target still gets its own residual but stays out of the project
      // statistics.
      if (target.enabled) project.take(target.residual);
    } else {
      // Without ground truth the surveyed position is a result, not an input: it follows the
      // transform, and its residual is zero by construction.
      target.surveyedPosition = mapped;
      target.residual = 0.0;
    }
    RunningStats own;
    const auto found = byTarget.find(key);
    const auto& list = found != byTarget.end() ? found->second : kNone;
    for (const Engine::Observation* o : list) {
      if (!o->enabled) continue;
      const Vec3 w = scanTransformOf(o->scanId) * o->position;
      const double r = (target.meanPosition - w).length();
      // The residual goes to the first filed observation of this target and scan.
      for (Engine::Observation* filed : list)
        if (filed->scanId == o->scanId) {
          filed->residual = r;
          break;
        }
      own.take(r);
    }
    if (own.count > 0) {
      target.minObservationResidual = own.min;
      target.maxObservationResidual = own.max;
      target.meanObservationResidual = own.mean;
      target.rmsObservationResidual = std::sqrt(own.sumSquares / double(own.count));
    }
  }
  // With no enabled ground-truth target these are the untouched starting extremes, and the
  // residual count is 0.
  minTargetResidual = project.min;
  maxTargetResidual = project.max;
  meanTargetResidual = project.mean;
  residualCount = project.count;
  sumSquaredTargetResiduals = project.sumSquares;
}

void SurveyTargets::computeProjectToSurveyTransform(QvTransform& out) {
  QvTransform p;
  // The grouping holds pointers into the list, which none of the steps below
  // changes, so one grouping serves all three.
  const ObservationsByTarget byTarget = observationsByTarget();
  averageTargetObservations(byTarget);
  std::vector<Vec3> surveyed, measured;
  for (auto& [key, target] : targets) {
    if (!target.enabled) continue;
    // Counted from the list itself, so a target enters the fit only if the averaging step had an
    // observation to work with.
    size_t enabledCount = 0;
    if (auto found = byTarget.find(key); found != byTarget.end())
      for (const Engine::Observation* o : found->second) enabledCount += o->enabled ? 1 : 0;
    if (enabledCount > 0 && target.groundTruth) {
      surveyed.push_back(target.surveyedPosition);
      measured.push_back(target.meanPosition);
    }
  }
  valid = surveyed.size() >= 3;
  // The surveyed points are the model and the measured ones the scene, which makes the result map
  // project to survey. Swapping them would give the inverse.
  if (valid) valid = solveRigidAlignment(surveyed, measured, p, true);
  // Must be stored before the residuals are computed, since they read the member. This also
  // happens when the fit is not valid, so check the valid flag before using the transform.
  projectToSurvey = p;
  computeTargetResiduals(byTarget);
  out = p;
}

}  // namespace Korveth::Nexmora::Data
