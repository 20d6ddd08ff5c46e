/*
 * Keeps one file on disk from which a document can be loaded again. keep() fills it by copying a
 * file, refresh() has the office write the open document over it, and m_time records when either
 * last succeeded. Errors are logged and not passed on, so a failed copy does not stop the caller's
 * work.
 */
#include "RecoveryCopy.h"

#include "OfficeService.h"
#include "TLog.h"
#include "UnoCalls.h"
#include "WordFileFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/util/XModifiable.hpp>

using namespace css;

namespace tervio::office {

RecoveryCopy::~RecoveryCopy()
{
    if (!m_file.isEmpty())
        QFile::remove(m_file);
}

void RecoveryCopy::keep(const QString& source)
{
    const QString folder = m_office.workFolder();
    if (folder.isEmpty())
        return;
    // The random name is chosen once and reused, so later calls replace the same file and the
    // destructor has one to remove.
    if (m_file.isEmpty())
        m_file = folder + QStringLiteral("recover-%1.docx").arg(QRandomGenerator::global()->generate64(), 0, 16);
    // The copy keeps the source's own format; the extension does not matter to the load (first bytes do).
    if (QFileInfo(source).absoluteFilePath() != QFileInfo(m_file).absoluteFilePath()) {
        // QFile::copy does not overwrite, so the former copy has to go first.
        QFile::remove(m_file);
        if (!QFile::copy(source, m_file)) {
            AppLog().Write(QStringLiteral("No se pudo guardar la copia de recuperación %1").arg(m_file));
            return;
        }
    }
    m_time = QDateTime::currentDateTime();
}

void RecoveryCopy::refresh(const uno::Reference<frame::XModel>& model)
{
    if (m_file.isEmpty() || !model.is())
        return;
    try {
        const bool stored = m_office.watchdog().run(QStringLiteral("copia de recuperación"), kSaveLimit, [&] {
            const uno::Reference<util::XModifiable> modifiable(model, uno::UNO_QUERY_THROW);
            // With no changes nothing is written and m_time keeps its earlier value, which still
            // describes the file's contents.
            if (!modifiable->isModified())
                return false;
            const uno::Reference<frame::XStorable> storable(model, uno::UNO_QUERY_THROW);
            // storeToURL writes a copy: the document keeps its own location and its modified flag.
            storable->storeToURL(
                fileUrl(m_file),
                propertyValues({propertyValue("FilterName", uno::Any(toOUString(filterName(WordFileKind::Docx)))),
                                propertyValue("Overwrite", uno::Any(true))}));
            return true;
        });
        if (stored)
            m_time = QDateTime::currentDateTime();
    } catch (const uno::Exception& e) {
        AppLog().Write(QStringLiteral("No se pudo guardar la copia de recuperación: %1").arg(toQString(e.Message)));
    }
}

} // namespace tervio::office
