#include "platform/dataaccess/QvPointIterators.h"

namespace Korveth::Nexmora::Data {

// ---- point by point ----

QvWalkerPointIterator::QvWalkerPointIterator(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan,
                                             QvPointWalker::Options options, bool readOnly)
    : walker_(project, scan, options), readOnly_(readOnly) {
  bind();
}

void QvWalkerPointIterator::bind() {
  if (walker_.atEnd())
    accessor_.bind(nullptr, nullptr, nullptr, 0, 0);
  else
    accessor_.bind(&walker_.container(), &walker_.toWorld(), walker_.selection(), cursor_, 1);
}

void QvWalkerPointIterator::reset() {
  walker_.restart();
  cursor_ = 0;
  index_ = 0;
  bind();
}

bool QvWalkerPointIterator::moveToNextPoint() {
  if (walker_.atEnd()) return false;
  ++index_;
  if (++cursor_ >= walker_.size()) {
    cursor_ = 0;
    walker_.nextContainer();
  }
  bind();
  return !walker_.atEnd();
}

bool QvWalkerPointIterator::moveToPoint(uint64_t index) {
  if (index < index_) reset();
  while (!walker_.atEnd() && index_ < index) {
    const uint64_t left = walker_.size() - cursor_;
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
}

// ---- batch by batch ----

QvWalkerBatchIterator::QvWalkerBatchIterator(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan,
                                             QvPointWalker::Options options, bool readOnly)
    : walker_(project, scan, options), readOnly_(readOnly) {
  bind();
}

void QvWalkerBatchIterator::bind() {
  if (walker_.atEnd())
    accessor_.bind(nullptr, nullptr, nullptr, 0, 0);
  else
    accessor_.bind(&walker_.container(), &walker_.toWorld(), walker_.selection(), 0, walker_.size());
}

void QvWalkerBatchIterator::reset() {
  walker_.restart();
  index_ = 0;
  bind();
}

bool QvWalkerBatchIterator::moveToNextPoint() {
  if (walker_.atEnd()) return false;
  ++index_;
  walker_.nextContainer();
  bind();
  return !walker_.atEnd();
}

bool QvWalkerBatchIterator::moveToPoint(uint64_t index) {
  if (index < index_) reset();
  while (!walker_.atEnd() && index_ < index) {
    ++index_;
    walker_.nextContainer();
  }
  bind();
  return !walker_.atEnd();
}

}  // namespace Korveth::Nexmora::Data
