#pragma once
// The point iterators of projects and scans. Points come scan by scan,
// container by container, in file order, with world positions. The batch
// iterators deliver one container's points per step and count batches.
// "Visible only" keeps the points a viewer would show; the density variants
// keep the first point of every cell of edge d on a world grid anchored at
// the minimum of the scan's (or the project's) box. Iterators only read; the
// read-only flag is kept and answered. An iterator does not keep its project
// or scan alive: it stands at its end once either is gone (see the walker). A
// step that runs out of memory ends the walk (at the end, no more points);
// nothing leaves an iterator as an exception.
#include <cstdint>

#include "IQvPointBatchIterator.h"
#include "IQvPointIterator.h"
#include "platform/dataaccess/QvPointWalker.h"

namespace Korveth::Nexmora::Data {

// Both iterator kinds over one walker: point by point (each step one point
// of the current container) or batch by batch (each step one container).
template <class Interface, bool kBatches>
class QvWalkerIterator : public Interface {
 public:
  void reset() override;
  bool moveToNextPoint() override;
  bool atEnd() const override { return walker_.atEnd(); }
  uint64_t getCurrentIndex() const override { return index_; }
  int getScanIndex() const override { return walker_.scanIndex(); }
  // Once the project or the scan is gone, the accessor of the end (no points).
  const IQvPointAccessor& getPoint() const override { return walker_.atEnd() ? atEndAccessor_ : accessor_; }
  bool moveToPoint(uint64_t index) override;
  bool isReadOnly() const override { return readOnly_; }
  bool hasSkippedDamagedData() const override { return walker_.skippedDamagedData(); }

 protected:
  QvWalkerIterator(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan, QvPointWalker::Options options,
                   bool readOnly);

 private:
  void bind();
  // Ends the walk: what a step that fails (memory running out) leaves.
  void end() noexcept;
  // Runs one step of the walk and answers it; a step that fails (memory
  // running out) ends the walk and answers false.
  template <class Step>
  bool guardedStep(Step&& step) noexcept;
  QvPointWalker walker_;
  QvContainerPointAccessor accessor_;
  QvContainerPointAccessor atEndAccessor_;
  uint64_t cursor_ = 0;  // point within the container (point iterators)
  uint64_t index_ = 0;
  bool readOnly_;
};

using QvWalkerPointIterator = QvWalkerIterator<IQvPointIterator, false>;
using QvWalkerBatchIterator = QvWalkerIterator<IQvPointBatchIterator, true>;
extern template class QvWalkerIterator<IQvPointIterator, false>;
extern template class QvWalkerIterator<IQvPointBatchIterator, true>;

// ---- one scan ----

class QvScanPointIterator final : public QvWalkerPointIterator {
 public:
  QvScanPointIterator(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan, bool visibleOnly,
                      bool readOnly)
      : QvWalkerPointIterator(project, scan, {visibleOnly, 0.0}, readOnly) {}
};

class QvScanPointBatchIterator final : public QvWalkerBatchIterator {
 public:
  QvScanPointBatchIterator(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan, bool visibleOnly,
                           bool readOnly)
      : QvWalkerBatchIterator(project, scan, {visibleOnly, 0.0}, readOnly) {}
};

class QvScanPointSampleByDensityIterator final : public QvWalkerPointIterator {
 public:
  QvScanPointSampleByDensityIterator(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan, double density,
                                     bool visibleOnly)
      : QvWalkerPointIterator(project, scan, {visibleOnly, density}, true) {}
};

class QvScanPointBatchSampleByDensityIterator final : public QvWalkerBatchIterator {
 public:
  QvScanPointBatchSampleByDensityIterator(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan,
                                          double density, bool visibleOnly)
      : QvWalkerBatchIterator(project, scan, {visibleOnly, density}, true) {}
};

// ---- every scan of a project ----

class QvProjectPointIterator final : public QvWalkerPointIterator {
 public:
  QvProjectPointIterator(Engine::PointCloudProject* project, bool visibleOnly, bool readOnly)
      : QvWalkerPointIterator(project, nullptr, {visibleOnly, 0.0}, readOnly) {}
};

class QvProjectPointBatchIterator final : public QvWalkerBatchIterator {
 public:
  QvProjectPointBatchIterator(Engine::PointCloudProject* project, bool visibleOnly, bool readOnly)
      : QvWalkerBatchIterator(project, nullptr, {visibleOnly, 0.0}, readOnly) {}
};

class QvProjectPointIteratorByDensity final : public QvWalkerPointIterator {
 public:
  QvProjectPointIteratorByDensity(Engine::PointCloudProject* project, double density, bool visibleOnly)
      : QvWalkerPointIterator(project, nullptr, {visibleOnly, density}, true) {}
};

class QvProjectDownSamplePointBatchIteratorByDensity final : public QvWalkerBatchIterator {
 public:
  QvProjectDownSamplePointBatchIteratorByDensity(Engine::PointCloudProject* project, double density, bool visibleOnly)
      : QvWalkerBatchIterator(project, nullptr, {visibleOnly, density}, true) {}
};

}  // namespace Korveth::Nexmora::Data
