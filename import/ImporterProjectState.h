#pragma once
// ImporterProjectState: the state every import of the process shares: the
// project being built or extended (an engine project state), the conversion
// container of its scans, the import service and the data repository.
//
// One process-wide state exists at a time; getOrCreate makes it on first use
// and discard frees it, both under one process-wide mutex.
//
// The state has at most one user at a time: the importer or session whose
// import runs on it (an opaque identity, usually its address). acquire makes
// the caller the user (creating the state when needed) and answers 100, or
// 100000 (QV_IMPORT_RUNNING) while another object uses it; release ends the
// use (only by the user). A discard by anyone but the user leaves a state in
// use alone, so that constructing or destroying another importer never frees
// the state of a running import. Without a user, everything behaves as with
// a single importer: discard frees the state, the next getOrCreate makes a
// fresh one.
//
// The state's objects are used by one thread at a time, by the calling order
// of the import (the user's thread, then its worker); the mutex guards only
// the process-wide pointer and the user.
#include <memory>
#include <mutex>

#include "import/ConversionContainer.h"
#include "import/ImportServiceImpl.h"
#include "platform/common/QvCode.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::Data {
class QvDataRepository;
}

namespace Korveth::Nexmora::ImportExport {

class ImporterProjectState {
 public:
  ImporterProjectState();
  ~ImporterProjectState();
  ImporterProjectState(const ImporterProjectState&) = delete;
  ImporterProjectState& operator=(const ImporterProjectState&) = delete;

  Data::QvProjectData& getProjectState() noexcept { return projectState_; }
  ConversionContainer& getContainer() noexcept { return container_; }
  ImportService::ImportServiceImpl& getImportService() noexcept { return *service_; }
  const std::shared_ptr<Data::QvDataRepository>& getRepository() const noexcept { return repository_; }
  // Replaces the repository by a new, empty one (the old reference first).
  void freshRepository();

  // ---- the process-wide state ----
  // The state, made first when there is none.
  static ImporterProjectState* getOrCreate();
  // The state, or null.
  static ImporterProjectState* get();
  // Frees the state unless another object than `requester` uses it; true
  // when no state is left.
  static bool discard(const void* requester);
  // Makes `user` the state's user (creating the state when there is none):
  // 100, also when it is the user already; 100000 while another object is;
  // 103 for a null user.
  static Foundation::QvCode acquire(const void* user);
  // Ends the use by `user`; false (nothing changes) for anyone else.
  static bool release(const void* user);
  // The current user, or null.
  static const void* getUser();

 private:
  Data::QvProjectData projectState_;
  ConversionContainer container_;
  std::unique_ptr<ImportService::ImportServiceImpl> service_;
  std::shared_ptr<Data::QvDataRepository> repository_;
};

// Holds the state for one user for its lifetime (acquire at construction,
// release at destruction when the use was granted).
class ImporterStateUse {
 public:
  explicit ImporterStateUse(const void* user) : user_(user), code_(ImporterProjectState::acquire(user)) {}
  ~ImporterStateUse() {
    if (granted()) ImporterProjectState::release(user_);
  }
  ImporterStateUse(const ImporterStateUse&) = delete;
  ImporterStateUse& operator=(const ImporterStateUse&) = delete;

  bool granted() const noexcept { return code_ == Foundation::QV_SUCCESS; }
  Foundation::QvCode code() const noexcept { return code_; }

 private:
  const void* user_;
  Foundation::QvCode code_;
};

}  // namespace Korveth::Nexmora::ImportExport
