#pragma once
// QvProjectConnector: makes a project handle around a project state (and a
// repository) that already exist, for code that built them itself. The
// handle it gives is always read-only and shares the state and repository
// with their other holders.
#include "KvthQvExport.h"
#include "platform/common/QvSharedPtr.h"
#include "QvProject.h"

namespace Korveth::Nexmora::Data {

class QvProjectData;
class QvDataRepository;

class KVTHQV_API QvProjectConnector : public QvProject {
 public:
  // A read-only project over `state` (and `repository` when it is not
  // empty); an empty handle when `state` is empty.
  static Foundation::QvSharedPtr<QvProject> createQvProjectInstance(
      Foundation::QvSharedPtr<QvProjectData>& state, Foundation::QvSharedPtr<QvDataRepository>& repository);

  // Copies share the other handle's project record; a move hands the
  // record over (it allocates nothing and cannot fail), and the handle moved
  // from may then only be assigned to or destroyed.
  QvProjectConnector(const QvProjectConnector& other);
  QvProjectConnector(QvProjectConnector&& other) noexcept;
  QvProjectConnector& operator=(const QvProjectConnector& other);
  QvProjectConnector& operator=(QvProjectConnector&& other) noexcept;
  ~QvProjectConnector() override;

 private:
  QvProjectConnector();
  // Takes the other handle's place among its record's handles.
  void takeRecordOf(QvProjectConnector& other) noexcept;
};

}  // namespace Korveth::Nexmora::Data
