#pragma once
// The usage events of project states: opened, closed, and the annotation
// statistics of a saved project, sent to the process-wide analytics instance
// on the caller's thread.
#include <cstdint>

namespace Korveth::Nexmora::Data {

class QvProjectData;

// "Project opened": the state's project id, the engine project's full box,
// `totalPoints`, the scan count, the user-region count and the application.
void reportProjectOpened(const QvProjectData& state, uint64_t totalPoints);
// "Project closed".
void reportProjectClosed();
// One "annotationStats" event ("waypoint", empty label) with the number of
// annotations of each kind, markups and attached projects (every count always
// present) and, when there are attached projects, their count per file
// extension ("e57:1,qvp:2") under "attachedProjectExtCount".
void reportAnnotationStatistics(QvProjectData* state);

}  // namespace Korveth::Nexmora::Data
