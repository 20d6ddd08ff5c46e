#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

class QWidget;

// The word processor as the report editor sees it: the members of Word's object model that the editor
// calls, with Word's semantics, and the container that draws a document inside an editor window.
// Every call runs on the main thread; a failing call throws WordError.
namespace tervio {

// An error of the word processor. what() is plain text for the user.
class WordError : public std::runtime_error
{
public:
    explicit WordError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Word's constants for the arguments the editor passes.
enum WdUnits
{
    wdStory = 6
};
enum WdMovementType
{
    wdMove = 0
};
enum WdGoToItem
{
    wdGoToBookmark = -1
};
enum WdBreakType
{
    wdLineBreak = 6
};
enum WdProtectionType
{
    wdAllowOnlyComments = 1
};
enum WdInformation
{
    wdVerticalPositionRelativeToPage = 6
};

// Word's built-in bookmark at the end of the document.
inline const QString kEndOfDocBookmark = QStringLiteral("\\EndOfDoc");

// A picture floating in front of the text (InlineShapes.AddPicture, then ConvertToShape and the
// shape's settings): embedded in the document, `width` points wide with its proportions kept, centred
// between the page's edges, its top `top` points below the top of the page of the insertion point,
// the alternative text set, and selected afterwards.
struct FloatingPicture
{
    QString fileName;
    QString alternativeText;
    double width = 160.0;
    double top = 0.0;
};

// Application.Selection: the insertion point of the hosted document.
class IWordSelection
{
public:
    virtual ~IWordSelection() = default;
    // EndOf(wdStory, wdMove): the insertion point goes to the end of the document.
    virtual void EndOf(int unit = wdStory, int extend = wdMove) = 0;
    // GoTo(wdGoToBookmark, , , "\EndOfDoc"): the insertion point goes to the end of the document.
    virtual void GoTo(int what, const QString& name) = 0;
    // InsertBreak(wdLineBreak): a manual line break at the insertion point.
    virtual void InsertBreak(int type = wdLineBreak) = 0;
    // InsertFile: the whole content of a Word file (.docx or .doc) at the insertion point. A file that
    // is not a readable Word document gives WordError and inserts nothing.
    virtual void InsertFile(const QString& fileName) = 0;
    // Information(wdVerticalPositionRelativeToPage): points from the top of the insertion point's page.
    virtual double Information(int type) = 0;
    // The picture of FloatingPicture anchored at the insertion point.
    virtual void AddFloatingPicture(const FloatingPicture& picture) = 0;
};

class IWordApplication
{
public:
    virtual ~IWordApplication() = default;
    virtual IWordSelection& Selection() = 0;
};

// The hosted document.
class IWordDocument
{
public:
    virtual ~IWordDocument() = default;
    // The document takes the keyboard focus.
    virtual void activate() = 0;
    virtual IWordApplication& Application() = 0;
    // True when there are no unsaved changes; the user's typing clears it.
    virtual bool Saved() = 0;
    virtual void setSaved(bool saved) = 0;
    // Protect(wdAllowOnlyComments, , password): the saved file carries Word's comments-only protection
    // with the password hashed as Word does; in the editor the document can no longer be changed.
    // Calling it again on a protected document succeeds.
    virtual void Protect(int type, const QString& password) = 0;
    // Range.Find.Execute over the whole document with Replace := wdReplaceAll after ClearFormatting,
    // Forward, Wrap := wdFindContinue, Format and every Match* option false: each occurrence of
    // `findText` (letter case ignored, also inside longer words, in the body, tables, headers and
    // footers, footnotes and text boxes, also where a comment or a content control sits inside it)
    // becomes `replaceWith`, taken literally.
    virtual void ReplaceAll(const QString& findText, const QString& replaceWith) = 0;
    // Not one of Word's members: ReplaceAll of each pair in turn, with the same result; a word processor
    // may do it in one pass over the document.
    virtual void ReplaceEach(const QList<std::pair<QString, QString>>& replacements)
    {
        for (const auto& [findText, replaceWith] : replacements)
            ReplaceAll(findText, replaceWith);
    }
    // Not one of Word's members: the text of every match of `regularExpression` (ICU syntax, letter case
    // counts) in the body, tables, headers, footers and frames, for the placeholders left unfilled.
    virtual QStringList FindAll(const QString& regularExpression) = 0;
    // PrintOut(false, false, 0): the whole document goes to the default printer before the call returns.
    virtual void PrintOut() = 0;
    // SaveAs with the file name alone: a .doc name gets Word 97 format, anything else .docx. The saved
    // flag is left as it was: the caller decides when the text counts as saved.
    virtual void SaveAs(const QString& fileName) = 0;
    // Not one of Word's members: a copy of the document as it stands, written as SaveAs writes it, when the
    // program cannot wait long (the login session ends): past `limit` the office is ended and WordError thrown.
    virtual void SaveCopy(const QString& fileName, std::chrono::milliseconds limit)
    {
        (void)limit;
        SaveAs(fileName);
    }
};

// The container that draws a document inside a window (the OLE container's role). Before the first
// LoadFromFile it holds only a placeholder: document() is null.
class IDocumentHost
{
public:
    virtual ~IDocumentHost() = default;
    // The widget to place in the window; the document is drawn inside it and follows its size.
    virtual QWidget* widget() = 0;
    // Creates the hosted document from a .docx or .doc file (checked by its first bytes), replacing
    // the one hosted before, and shows it editable. Waits for the office while the event loop runs.
    virtual void LoadFromFile(const QString& fileName) = 0;
    // An object is hosted (a document has been loaded and not closed).
    virtual bool IsLoaded() const = 0;
    // The hosted object is a link to a file rather than an embedded document (ours are always embedded).
    virtual bool IsLinked() const { return false; }
    virtual IWordDocument* document() = 0;
    // Closes and destroys the hosted document; the host is empty afterwards.
    virtual void Close() = 0;
    // When the office dies, it is restarted and the document reloaded from its last saved copy (the
    // last load, SaveAs or automatic copy); `notice` then gets a message for the user.
    virtual void setRecoveryNotice(std::function<void(const QString& message)> notice) = 0;
    // Key presses typed into the document that the window handles itself (its menu shortcuts).
    // `keys` are QKeySequence-style strings such as "Ctrl+G"; `handler` runs on the main thread.
    virtual void setWindowShortcuts(const QStringList& keys, std::function<void(const QString& key)> handler) = 0;
};

// The word processor installed on the machine.
class IWordProcessor
{
public:
    virtual ~IWordProcessor() = default;
    // IsWordInstalled: the office program is present.
    virtual bool IsInstalled() const = 0;
    virtual std::unique_ptr<IDocumentHost> createHost(QWidget* parent) = 0;
};

} // namespace tervio
