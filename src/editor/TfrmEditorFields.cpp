// The exam's data into the document's placeholders, and the properties window.
#include "FieldReplacement.h"
#include "TLog.h"
#include "TfProps.h"
#include "TfrmEditor.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QScopeGuard>

namespace tervio {

void TfrmEditor::ReplaceFields()
{
    if (m_context.showWaiting)
        m_context.showWaiting(QStringLiteral("Remplazando datos"));
    QCoreApplication::processEvents();
    const auto done = qScopeGuard([this] {
        if (m_context.closeWaiting)
            m_context.closeWaiting();
        if (TfProps* props = TfProps::Existing())
            props->Gauge1->setValue(0);
    });

    if (TfProps* props = TfProps::Existing()) {
        const int maximum = static_cast<int>(m_session.fields().size()) - 1;
        props->Gauge1->setRange(0, maximum > 0 ? maximum : 1);
        props->Gauge1->setValue(0);
    }
    IWordDocument* document = Document();
    if (!document)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    // All in one pass over the document: walking it once per property made the opening wait on the office.
    QList<std::pair<QString, QString>> pairs;
    for (const FieldReplacement::Replacement& replacement : FieldReplacement::Replacements(m_session.fields()))
        pairs.append({replacement.searchText, FieldReplacement::DecodeValue(replacement.value)});
    document->ReplaceEach(pairs);
    if (TfProps* props = TfProps::Existing())
        props->Gauge1->setValue(props->Gauge1->maximum());
    document->setSaved(false);

    // What the server left unfilled is a hint for the user; a failure to look must not undo the replacement.
    try {
        m_session.setMissingFields(FieldReplacement::MissingPlaceholders(
            document->FindAll(FieldReplacement::PlaceholderPattern()), m_session.fields()));
    } catch (const WordError& e) {
        m_session.setMissingFields({});
        AppLog().Write(e.message());
    }
    if (TfProps* props = TfProps::Existing(); props && props->Editor() == this)
        props->ShowMissingFields(m_session.missingFields());
}

void TfrmEditor::ReplaceField(const QString& searchText, const QString& value)
{
    IWordDocument* document = Document();
    if (!document)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    document->ReplaceAll(searchText, FieldReplacement::DecodeValue(value));
}

void TfrmEditor::mniPropiedades1Click()
{
    if (!accepts(EditorSession::Request::Properties))
        return;
    TfProps& props = TfProps::Instance();
    props.SetEditor(this);
    // Sorted for reading only: replacements and uploads keep the server's order.
    props.ShowProperties(m_session.sortedFields(), m_session.missingFields());
    props.exec();
}

} // namespace tervio
