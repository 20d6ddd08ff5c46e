#pragma once

#include <QDateTime>
#include <QString>
#include <com/sun/star/frame/XModel.hpp>

namespace tervio::office {

class OfficeService;

// The copy a hosted document is loaded from again after the office died: the file it was opened from or
// last saved to, then the office's own copy of its changes every while. It lives in the office's work
// folder, and goes when its owner does.
class RecoveryCopy
{
public:
    explicit RecoveryCopy(OfficeService& office) : m_office(office) {}
    ~RecoveryCopy();
    RecoveryCopy(const RecoveryCopy&) = delete;
    RecoveryCopy& operator=(const RecoveryCopy&) = delete;

    // The document now stands as `source` (opened, saved, protected): the copy becomes that file.
    void keep(const QString& source);
    // The document's changes since, stored by the office; nothing when it has none or no copy was kept.
    void refresh(const css::uno::Reference<css::frame::XModel>& model);

    QString file() const { return m_file; }
    QDateTime time() const { return m_time; }

private:
    OfficeService& m_office;
    QString m_file;
    QDateTime m_time;
};

} // namespace tervio::office
