#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;

namespace tervio {

class TfrmEditor;

// The properties window: the session properties of the editor that showed it last, the button that fills
// the document's placeholders on demand and the automatic replacement option (kept in props.ini). One for
// the whole program, created on first use. Below the grid, the placeholders the server did not fill.
class TfProps : public QDialog
{
    Q_OBJECT

public:
    // The window, created when it does not exist yet.
    static TfProps& Instance();
    // The window, or null before its first use.
    static TfProps* Existing();
    ~TfProps() override;

    void SetEditor(TfrmEditor* editor) { m_editor = editor; }
    TfrmEditor* Editor() const { return m_editor; }
    // Clears the grid and fills it with the name=value lines (a line without "=" is a name alone), and
    // lists the placeholders left unfilled.
    void ShowProperties(const QStringList& lines, const QStringList& missing);
    void ShowMissingFields(const QStringList& missing);

    void btn1Click();

    QTableWidget* vl = nullptr;
    QWidget* pnl1 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QPushButton* btn1 = nullptr;
    QCheckBox* chk1 = nullptr;
    QLabel* lblMissing = nullptr;

    // props.ini in the program folder.
    static QString IniFileName();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TfProps();
    void FormCreate();
    void FormShow();
    void restoreOption();
    void storeOption();

    QPointer<TfrmEditor> m_editor;
};

// The automatic replacement option: [TfProps] chk1_Checked of props.ini is exactly "True" ("True" when the
// file, the section or the key is missing).
bool AutoReplaceEnabled();

} // namespace tervio
