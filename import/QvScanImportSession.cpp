/*
 * Forwards a host's scan import to a stream importer through an implementation record that the
 * session owns. The static init makes the record and its importer, gives the record to a new
 * session and returns that in a shared pointer; the other calls then pass straight through to the
 * importer. A session can exist without an importer, so each forwarding method of the record tests
 * for one first.
 */
#include "QvScanImportSession.h"

#include <memory>
#include <new>
#include <utility>

#include "import/QvScanImportSessionImpl.h"

namespace Korveth::Nexmora::Data {

using namespace Foundation;

QvSharedPtr<QvScanImportSession> QvScanImportSession::init(const QvString& outputFolder, const QvScanMetadata& metadata,
                                                           const QvScanImportOptions& options, QvCode& code) {
  return Impl::init(outputFolder, metadata, options, code, {});
}

QvSharedPtr<QvScanImportSession> QvScanImportSession::Impl::init(const QvString& outputFolder,
                                                                 const QvScanMetadata& metadata,
                                                                 const QvScanImportOptions& options, QvCode& code,
                                                                 QvScanDataStreamImporter::Impl::Parts parts) {
  // Set before anything can fail: a bad_alloc or an empty handle leaves this code with the caller,
  // and the importer's own result replaces it only once the handle exists.
  code = QV_OUT_OF_MEMORY;
  try {
    auto impl = std::make_unique<Impl>();
    // No queue: the importer makes a serial queue of its own when it starts.
    std::shared_ptr<Dispatch::QvTaskQueue> noQueue;
    QvCode made = QV_OUT_OF_MEMORY;
    impl->importer_ =
        QvScanDataStreamImporter::Impl::create(outputFolder, metadata, options, made, noQueue, {}, std::move(parts));
    if (impl->importer_) impl->scanName_ = metadata.name;
    // The record is released only after the session exists. If this allocation throws, the
    // unique_ptr still frees it; from the release on, the session's destructor does.
    auto* session = new QvScanImportSession(impl.get());
    impl.release();
    QvSharedPtr<QvScanImportSession> handle(session);
    // A failed importer still gives a session, so a caller has to look at the code and not just at
    // the handle.
    if (handle) code = made;
    return handle;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

QvCode QvScanImportSession::Impl::addPoints(const QvPointBuffer& points) {
  return importer_ ? importer_->importPoints(points) : QV_FAILURE;
}

void QvScanImportSession::Impl::process(ProgressFunction progress, CompletionFunction completion) {
  if (!importer_) {
    // Runs on the calling thread before process returns. The name is empty here, since init stores
    // it only when there is an importer.
    if (completion != nullptr) completion(QvScanImportStatus{scanName_, QV_FAILURE});
    return;
  }
  QvScanDataStreamImporter::ProgressCallback onProgress;
  if (progress != nullptr) onProgress = [progress](QvIOStatus& status) { progress(status); };
  QvScanDataStreamImporter::CompletionCallback onCompletion;
  if (completion != nullptr) onCompletion = [completion](const QvScanImportStatus& status) { completion(status); };
  importer_->startImport(std::move(onProgress), std::move(onCompletion));
}

void QvScanImportSession::Impl::cancel() {
  if (importer_) importer_->cancel();
}

void QvScanImportSession::Impl::waitTillFinished() {
  if (importer_) importer_->waitTillFinished();
}

// ---- The exported class ----

QvScanImportSession::~QvScanImportSession() { delete impl_; }

QvCode QvScanImportSession::addPoints(const QvPointBuffer& points) { return impl_->addPoints(points); }

void QvScanImportSession::process(ProgressFunction progress, CompletionFunction completion) {
  impl_->process(progress, completion);
}

void QvScanImportSession::cancel() { impl_->cancel(); }

void QvScanImportSession::waitTillFinished() { impl_->waitTillFinished(); }

}  // namespace Korveth::Nexmora::Data
