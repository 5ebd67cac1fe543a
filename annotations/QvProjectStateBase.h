#pragma once
// The engine-side state of one open project as the annotation layer sees it.
// The project layer's QvProjectData derives from it; the records, the
// information manager and the annotation objects hold it without knowing the
// project layer.
#include "platform/common/QvCode.h"
#include "platform/engine/QvEngineState.h"

namespace Korveth::Nexmora::Data {

class QvProjectInfoMgr;

class QvProjectStateBase : public Engine::QvEngineState {
 public:
  ~QvProjectStateBase() override = default;

  // Builds the engine objects from a filled information manager and keeps a
  // copy of it; `loadFlag` allows the re-centring of a far-off project.
  virtual Foundation::QvCode loadProjectFile(QvProjectInfoMgr& info, bool loadFlag) = 0;

  // The application that saved the loaded document ("UNKNOWN_APPLICATION" in
  // a new state).
  const std::wstring& getApplicationName() const noexcept { return applicationName_; }
  void setApplicationName(std::wstring name) { applicationName_ = std::move(name); }

 protected:
  QvProjectStateBase() = default;

 private:
  std::wstring applicationName_ = L"UNKNOWN_APPLICATION";
};

}  // namespace Korveth::Nexmora::Data
