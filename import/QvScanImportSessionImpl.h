#pragma once
// The implementation record of QvScanImportSession: the session's importer
// (empty when none was made) and its scan's name.
#include "import/QvScanDataStreamImporterImpl.h"
#include "QvScanImportSession.h"

namespace Korveth::Nexmora::Data {

class QvScanImportSession::Impl {
 public:
  // As QvScanImportSession::init, with the importer made of the given parts.
  static Foundation::QvSharedPtr<QvScanImportSession> init(const Foundation::QvString& outputFolder,
                                                           const QvScanMetadata& metadata,
                                                           const QvScanImportOptions& options, Foundation::QvCode& code,
                                                           QvScanDataStreamImporter::Impl::Parts parts);

  Foundation::QvCode addPoints(const QvPointBuffer& points);
  void process(ProgressFunction progress, CompletionFunction completion);
  void cancel();
  void waitTillFinished();

  const Foundation::QvSharedPtr<QvScanDataStreamImporter>& getImporter() const noexcept { return importer_; }

 private:
  Foundation::QvSharedPtr<QvScanDataStreamImporter> importer_;
  Foundation::QvString scanName_;
};

}  // namespace Korveth::Nexmora::Data
