#pragma once
// QvPointIteratorSettings: how a project or scan makes its point iterators.
// New settings are read-only, over every point (not only the visible ones),
// at density -1.0: any density of 0 or less means every point; a positive
// density, in millimetres, samples one point per cell of that edge.
//
// Settings that could not get memory for their record answer the defaults
// and take a value set later once memory allows; nothing here throws.
#include "KvthQvExport.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API QvPointIteratorSettings {
 public:
  QvPointIteratorSettings();
  QvPointIteratorSettings(const QvPointIteratorSettings& other);
  QvPointIteratorSettings& operator=(const QvPointIteratorSettings& other);
  ~QvPointIteratorSettings();

  bool getIsReadOnly() const;
  void setIsReadOnly(bool readOnly);
  bool getIsVisiblePointsOnly() const;
  void setIsVisiblePointsOnly(bool visibleOnly);
  double getDensity() const;
  void setDensity(double density);

 private:
  struct Record;
  // The record, or the defaults without one.
  const Record& values() const noexcept;
  // The record, made when there is none; null when memory ran out.
  Record* writable() noexcept;

  Record* record_;
};

}  // namespace Korveth::Nexmora::Data
