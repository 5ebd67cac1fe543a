#include "import/ImporterProjectState.h"

#include "project/QvDataRepository.h"

namespace Korveth::Nexmora::ImportExport {

namespace {

std::mutex stateMutex;
ImporterProjectState* sharedState = nullptr;  // guarded by stateMutex
const void* stateUser = nullptr;              // guarded by stateMutex

ImporterProjectState* getOrCreateLocked() {
  if (sharedState == nullptr) sharedState = new ImporterProjectState();
  return sharedState;
}

}  // namespace

ImporterProjectState::ImporterProjectState()
    : container_(&projectState_),
      service_(std::make_unique<ImportService::ImportServiceImpl>()),
      repository_(std::make_shared<Data::QvDataRepository>()) {
  service_->setContainer(&container_);
  service_->setProjectState(this);
}

ImporterProjectState::~ImporterProjectState() {
  // Members in the order of the discard: repository, service, container
  // (its cloud project stops its converter), project state.
  repository_.reset();
  service_.reset();
}

void ImporterProjectState::freshRepository() {
  repository_.reset();
  repository_ = std::make_shared<Data::QvDataRepository>();
}

ImporterProjectState* ImporterProjectState::getOrCreate() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return getOrCreateLocked();
}

ImporterProjectState* ImporterProjectState::get() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return sharedState;
}

bool ImporterProjectState::discard(const void* requester) {
  ImporterProjectState* doomed = nullptr;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (stateUser != nullptr && stateUser != requester) return false;
    doomed = sharedState;
    sharedState = nullptr;
    stateUser = nullptr;
  }
  // Freed outside the mutex: stopping a converter may take a while, and
  // nothing can reach the state any more.
  delete doomed;
  return true;
}

Foundation::QvCode ImporterProjectState::acquire(const void* user) {
  if (user == nullptr) return Foundation::QV_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(stateMutex);
  if (stateUser != nullptr && stateUser != user) return Foundation::QV_IMPORT_RUNNING;
  getOrCreateLocked();
  stateUser = user;
  return Foundation::QV_SUCCESS;
}

bool ImporterProjectState::release(const void* user) {
  std::lock_guard<std::mutex> lock(stateMutex);
  if (user == nullptr || stateUser != user) return false;
  stateUser = nullptr;
  return true;
}

const void* ImporterProjectState::getUser() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return stateUser;
}

}  // namespace Korveth::Nexmora::ImportExport
