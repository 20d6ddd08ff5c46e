#pragma once

#include "IWordProcessor.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace tervio {

// A word processor that only records what it is asked, for tests of the windows. Every call on the
// document, its application and its selection is appended to `calls` as "Member(arguments)".
class FakeDocumentHost final : public IDocumentHost,
                               public IWordDocument,
                               public IWordApplication,
                               public IWordSelection
{
public:
    // registry: the list this host removes itself from (sets its entry to null) when destroyed.
    FakeDocumentHost(QWidget* parent, QList<FakeDocumentHost*>* registry = nullptr);
    ~FakeDocumentHost() override;

    QWidget* widget() override { return m_widget; }
    void LoadFromFile(const QString& fileName) override;
    bool IsLoaded() const override { return loaded; }
    bool IsLinked() const override { return linked; }
    IWordDocument* document() override { return loaded ? this : nullptr; }
    void Close() override;
    void setRecoveryNotice(std::function<void(const QString&)> notice) override { recoveryNotice = std::move(notice); }
    void setWindowShortcuts(const QStringList& keys, std::function<void(const QString&)> handler) override;

    void activate() override { calls << QStringLiteral("activate()"); }
    IWordApplication& Application() override { return *this; }
    bool Saved() override;
    void setSaved(bool value) override;
    void Protect(int type, const QString& password) override;
    void ReplaceAll(const QString& findText, const QString& replaceWith) override;
    QStringList FindAll(const QString& regularExpression) override;
    void PrintOut() override;
    void SaveAs(const QString& fileName) override;

    IWordSelection& Selection() override { return *this; }
    void EndOf(int unit, int extend) override;
    void GoTo(int what, const QString& name) override;
    void InsertBreak(int type) override;
    void InsertFile(const QString& fileName) override;
    double Information(int type) override;
    void AddFloatingPicture(const FloatingPicture& picture) override;

    // Test controls.
    QStringList calls;
    bool loaded = false;
    bool saved = true;
    bool linked = false;
    // The document's text: ReplaceAll works on it (letter case ignored, literally) and FindAll reads it.
    QString text;
    // Replacement fails with this message when the search text equals it.
    QString replaceErrorFor;
    QString loadError;                // LoadFromFile throws WordError with it when set
    std::function<void()> duringLoad; // runs inside LoadFromFile, as events do while the office loads
    QString insertFileError;          // InsertFile throws WordError with it when set
    QString saveAsError;              // SaveAs throws WordError with it when set; else it writes `text`
    QString printError;               // PrintOut throws WordError with it when set
    QList<QByteArray> pictures;       // the bytes of each picture file AddFloatingPicture was given
    double verticalPosition = 100.0;
    QStringList shortcutKeys;
    std::function<void(const QString&)> shortcutHandler;
    std::function<void(const QString&)> recoveryNotice;

private:
    QPointer<QWidget> m_widget;
    QList<FakeDocumentHost*>* m_registry;
};

class FakeWordProcessor final : public IWordProcessor
{
public:
    bool IsInstalled() const override { return installed; }
    std::unique_ptr<IDocumentHost> createHost(QWidget* parent) override;

    bool installed = true;
    // Runs on every new host (to give it text or faults before the window uses it).
    std::function<void(FakeDocumentHost&)> onCreate;
    // The hosts created so far (owned by their windows; null once destroyed).
    QList<FakeDocumentHost*> hosts;
    FakeDocumentHost* lastHost() const { return hosts.isEmpty() ? nullptr : hosts.last(); }
};

} // namespace tervio
