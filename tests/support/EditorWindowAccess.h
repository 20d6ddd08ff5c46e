#pragma once

#include "TfrmEditor.h"

namespace tervio::test {

// What the tests look at in an editor window that the program itself keeps private.
struct EditorWindowAccess
{
    // The curtain over the client area while a document loads.
    static QWidget* Panel1(const TfrmEditor& editor) { return editor.m_Panel1; }
    // Where the office draws the document.
    static QWidget* OleContainer1(const TfrmEditor& editor) { return editor.m_OleContainer1; }
};

} // namespace tervio::test
