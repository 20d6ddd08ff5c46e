#pragma once

#include <QString>
#include <functional>

namespace tervio {

class IWordDocument;

// What the report's commands (upload, print, insert, sign) read from the editor window and show in it. The
// window implements it; the report's state lives in EditorSession.
class IEditorView
{
public:
    virtual ~IEditorView() = default;

    // The hosted document; null while only the placeholder is hosted.
    virtual IWordDocument* document() const = 0;
    // Where the upload file and the signature's picture go, with its trailing "/".
    virtual QString workFolder() const = 0;
    // The file-open dialog for a Word file; empty when cancelled.
    virtual QString chooseDocumentFile() = 0;

    // The wait splash shown while the report is sent. The functions stay usable after the window went (the
    // server is awaited with events running).
    struct WaitSplash
    {
        std::function<void(const QString& title)> show;
        std::function<void()> close;
    };
    virtual WaitSplash waitSplash() const = 0;
};

} // namespace tervio
