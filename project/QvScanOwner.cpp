// How a scan record reaches the project it belongs to: through the owner
// handle's record, which the project keeps pointing at a live handle and
// detaches before it goes.
#include "project/QvProjectImpl.h"
#include "project/QvScanImpl.h"

namespace Korveth::Nexmora::Data {

QvProjectData* QvScan::Impl::getProjectState() const noexcept {
  const QvProject::Impl* project = owner != nullptr ? owner->getImpl() : nullptr;
  return project != nullptr ? project->state() : nullptr;
}

QvDataRepository* QvScan::Impl::getRepository() const noexcept {
  const QvProject::Impl* project = owner != nullptr ? owner->getImpl() : nullptr;
  return project != nullptr ? project->repository.get() : nullptr;
}

}  // namespace Korveth::Nexmora::Data
