#pragma once
// The engine-side state of one open project as the annotation layer sees it.
// The project layer's QvProjectData derives from it; the records, the
// information manager and the annotation objects hold it without knowing the
// project layer.
#include <cstdint>

#include "platform/common/QvCode.h"
#include "platform/common/QvUnitType.h"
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

  // ---- the project's own units ----
  // What the project's document stores as its unit type, precision and
  // unit adaptation: read at its load, written at its save, whatever other
  // projects of the process load or save meanwhile. A new state starts with
  // the process-wide units of the unit service; the service itself stays
  // what display texts read. Each setter marks the project changed when the
  // value changes, and none of them touches the service.
  Foundation::QvUnitType getUnitType() const noexcept { return unitType_; }
  void setUnitType(Foundation::QvUnitType type) noexcept;
  int32_t getUnitPrecision() const noexcept { return unitPrecision_; }
  void setUnitPrecision(int32_t precision) noexcept;
  bool getUnitAdapted() const noexcept { return unitAdapted_; }
  void setUnitAdapted(bool adapted) noexcept;
  // Makes the project's units the process-wide units of the unit service.
  void applyUnitsToService() const noexcept;

 protected:
  QvProjectStateBase();

 private:
  std::wstring applicationName_ = L"UNKNOWN_APPLICATION";
  Foundation::QvUnitType unitType_;
  int32_t unitPrecision_;
  bool unitAdapted_;
};

}  // namespace Korveth::Nexmora::Data
