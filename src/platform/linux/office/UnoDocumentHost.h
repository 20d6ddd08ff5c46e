#pragma once

#include "IWordProcessor.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>

namespace tervio::office {

class OfficeService;
class OfficeFrameHost;
struct HostSession;
class RecoveryCopy;

// A document of our office drawn inside a Qt widget, in the frame OfficeFrameHost keeps there. It is the
// hosted document, its application and its selection at once (the editor holds one document at a time).
// The office's menus, standard toolbar and status bar are hidden; its commands that would save, print,
// open or close behind the editor's back are blocked.
class UnoDocumentHost final : public QObject,
                              public IDocumentHost,
                              public IWordDocument,
                              public IWordApplication,
                              public IWordSelection
{
    Q_OBJECT

public:
    UnoDocumentHost(OfficeService& office, QWidget* parent);
    ~UnoDocumentHost() override;

    // IDocumentHost
    QWidget* widget() override;
    void LoadFromFile(const QString& fileName) override;
    bool IsLoaded() const override;
    IWordDocument* document() override;
    void Close() override;
    void setRecoveryNotice(std::function<void(const QString& message)> notice) override;
    void setWindowShortcuts(const QStringList& keys, std::function<void(const QString& key)> handler) override;

    // IWordDocument
    void activate() override;
    IWordApplication& Application() override { return *this; }
    bool Saved() override;
    void setSaved(bool saved) override;
    void Protect(int type, const QString& password) override;
    void ReplaceAll(const QString& findText, const QString& replaceWith) override;
    void ReplaceEach(const QList<std::pair<QString, QString>>& replacements) override;
    QStringList FindAll(const QString& regularExpression) override;
    void PrintOut() override;
    void SaveAs(const QString& fileName) override;
    void SaveCopy(const QString& fileName, std::chrono::milliseconds limit) override;

    // IWordApplication
    IWordSelection& Selection() override { return *this; }

    // IWordSelection
    void EndOf(int unit, int extend) override;
    void GoTo(int what, const QString& name) override;
    void InsertBreak(int type) override;
    void InsertFile(const QString& fileName) override;
    double Information(int type) override;
    void AddFloatingPicture(const FloatingPicture& picture) override;

    // Writes the recovery copy now when the document has unsaved changes (also runs on a timer).
    void refreshRecoveryCopy();

    static constexpr std::chrono::seconds kRecoveryInterval{30};

private:
    void loadIntoFrame(const QString& fileName, bool readOnly);
    void prepareView();
    void dropSession();
    void onOfficeLost();
    void onOfficeReady();
    void recover();
    void requireDocument() const;
    void runKeyHandler(const QString& key);
    // The document stored into `fileName` in the format its name says, within `limit`.
    void storeTo(const QString& fileName, std::chrono::milliseconds limit);
    // One call into the office: under the watchdog for `limit`, any failure a WordError naming `action`.
    template <typename F>
    auto officeCall(const QString& action, std::chrono::milliseconds limit, F&& fn) -> decltype(fn());

    OfficeService& m_office;
    std::unique_ptr<HostSession> m_session;
    std::unique_ptr<OfficeFrameHost> m_frame;
    QTimer m_recoveryTimer;
    std::unique_ptr<RecoveryCopy> m_recovery;
    bool m_hadDocument = false;
    bool m_recoveryPending = false;
    int m_busy = 0;
    bool m_readOnly = false;
    bool m_readOnlySaved = true;
    int m_protectCopies = 0;
    std::function<void(const QString&)> m_notice;
    std::function<void(const QString&)> m_shortcutHandler;
    friend class BusyScope;
};

} // namespace tervio::office
