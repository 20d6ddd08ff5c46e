// The exam's data into the document's placeholders, and the properties window.
#include "TfrmEditor.h"

#include "FieldReplacement.h"
#include "TLog.h"
#include "TfProps.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QScopeGuard>

#include <algorithm>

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
        const int maximum = static_cast<int>(Props.size()) - 1;
        props->Gauge1->setRange(0, maximum > 0 ? maximum : 1);
        props->Gauge1->setValue(0);
    }
    const QList<FieldReplacement::Replacement> replacements = FieldReplacement::Replacements(Props);
    for (qsizetype index = 0; index < replacements.size(); ++index) {
        ReplaceField(replacements[index].searchText, replacements[index].value);
        if (TfProps* props = TfProps::Existing())
            props->Gauge1->setValue(static_cast<int>(index));
    }
    IWordDocument* document = Document();
    if (!document)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    document->setSaved(false);

    // What the server left unfilled is a hint for the user; a failure to look must not undo the replacement.
    try {
        MissingFields = FieldReplacement::MissingPlaceholders(
            document->FindAll(FieldReplacement::PlaceholderPattern()), Props);
    } catch (const WordError& e) {
        MissingFields.clear();
        AppLog().Write(e.message());
    }
    if (TfProps* props = TfProps::Existing(); props && props->Editor() == this)
        props->ShowMissingFields(MissingFields);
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
    TfProps& props = TfProps::Instance();
    props.SetEditor(this);
    // The sort stays: later replacements and uploads walk the properties in this order.
    std::stable_sort(Props.begin(), Props.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    props.ShowProperties(Props, MissingFields);
    props.exec();
}

} // namespace tervio
