// Signing the report and appending other Word files to it.
#include "ReportCommands.h"
#include "TfrmEditor.h"
#include "TfrmSigns.h"

namespace tervio {

TfrmSigns& TfrmEditor::Signs()
{
    if (m_context.signs)
        return *m_context.signs;
    if (!m_ownSigns)
        m_ownSigns = std::make_unique<TfrmSigns>();
    return *m_ownSigns;
}

void TfrmEditor::mniAgregarfirma1Click()
{
    // One signing at a time in the whole program: the signatures window is shared, and the office can hand
    // the shortcut over while it is up.
    for (const TfrmEditor* editor : OpenEditors()) {
        if (editor->m_session.busyWith(EditorSession::State::Signing))
            return;
    }
    ReportCommands::Sign(m_session, *this, Signs());
}

void TfrmEditor::A1Click()
{
    ReportCommands::InsertFile(m_session, *this);
}

} // namespace tervio
