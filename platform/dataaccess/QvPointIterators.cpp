/*
 * Turns the container-wise walk of QvPointWalker into steps of one point or one batch. The walker
 * holds the current container, while the iterator adds a cursor inside it and a running index. The
 * accessor points into the walker's state, so whatever moves or stops the walker must call bind()
 * before the accessor is read again.
 */
#include "platform/dataaccess/QvPointIterators.h"

#include <utility>

#include "platform/common/QvBoundary.h"

namespace Korveth::Nexmora::Data {

template <class Interface, bool kBatches>
QvWalkerIterator<Interface, kBatches>::QvWalkerIterator(Engine::PointCloudProject* project,
                                                        Engine::VoxelTreeRunTime* scan, QvPointWalker::Options options,
                                                        bool readOnly)
    : walker_(project, scan, options), readOnly_(readOnly) {
  // The walker has already sought its first container, so the first point is readable before any
  // move.
  bind();
}

template <class Interface, bool kBatches>
void QvWalkerIterator<Interface, kBatches>::bind() {
  if (walker_.atEnd()) accessor_.bind(nullptr, nullptr, nullptr, nullptr, 0, 0);
  else
    accessor_.bind(&walker_.container(), &walker_.toWorld(), &walker_.attributes(), walker_.selection(),
                   kBatches ? 0 : cursor_, kBatches ? walker_.size() : 1);
}

template <class Interface, bool kBatches>
void QvWalkerIterator<Interface, kBatches>::end() noexcept {
  walker_.stop();
  bind();
}

template <class Interface, bool kBatches>
template <class Step>
bool QvWalkerIterator<Interface, kBatches>::guardedStep(Step&& step) noexcept {
  return Foundation::qvBoundary(std::forward<Step>(step), [this](Foundation::QvCode) noexcept {
    end();
    return false;
  });
}

// The outcome of the step is not returned; a failed restart shows as atEnd().
template <class Interface, bool kBatches>
void QvWalkerIterator<Interface, kBatches>::reset() {
  guardedStep([&] {
    cursor_ = 0;
    index_ = 0;
    walker_.restart();
    bind();
    return true;
  });
}

template <class Interface, bool kBatches>
bool QvWalkerIterator<Interface, kBatches>::moveToNextPoint() {
  return guardedStep([&] {
    if (walker_.atEnd()) return false;
    ++index_;
    // Batches short-circuit here, so their cursor stays 0 and each step takes a new container.
    if (kBatches || ++cursor_ >= walker_.size()) {
      cursor_ = 0;
      walker_.nextContainer();
    }
    bind();
    return !walker_.atEnd();
  });
}

template <class Interface, bool kBatches>
bool QvWalkerIterator<Interface, kBatches>::moveToPoint(uint64_t index) {
  return guardedStep([&] {
    // The walk only runs forward, so an earlier index means starting again from 0.
    if (index < index_) reset();
    while (!walker_.atEnd() && index_ < index) {
      // A batch is one step; points skip whole containers where they can.
      const uint64_t left = kBatches ? 1 : walker_.size() - cursor_;
      // With containers of 100 and 50 points, going from 0 to 120 skips the first (index_ 100),
      // then sets cursor_ to 20. A batch never gets here, as left is 1 and the distance at least
      // 1.
      if (index - index_ < left) {
        cursor_ += index - index_;
        index_ = index;
      } else {
        index_ += left;
        cursor_ = 0;
        walker_.nextContainer();
      }
    }
    bind();
    return !walker_.atEnd();
  });
}

// The member templates are defined in this file only, so another interface or mode needs its own
// instantiation here.
template class QvWalkerIterator<IQvPointIterator, false>;
template class QvWalkerIterator<IQvPointBatchIterator, true>;

}  // namespace Korveth::Nexmora::Data
