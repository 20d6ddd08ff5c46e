#pragma once

#include "DictationSession.h"
#include "HttpClient.h"
#include "IClosableWindow.h"
#include "IRecorderActions.h"
#include "IRecorderView.h"
#include "NameValueList.h"
#include "RecorderHost.h"
#include "RecorderOptions.h"
#include "ScreenPlacement.h"
#include "TGauge.h"

#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include <memory>

namespace tervio {

class DictationConversions;
namespace test {
struct RecorderWindowAccess;
}

// The dictation recorder: a small borderless always-on-top window in the bottom-right corner of the
// work area, without a taskbar entry, listing the studies of one patient. The window only binds its
// controls: the dictation itself (studies, files, changed flags, unsent copies, state) is its
// DictationSession's, and recording, playback and sending act on it through IRecorderActions. While a
// splice or a send runs, the controls that cannot act are disabled.
class TfRecorder : public QWidget, public IClosableWindow, public IRecorderView, public PlacedWindow
{
    Q_OBJECT

public:
    static constexpr int DesignWidth = 536;
    static constexpr int DesignHeight = 136;
    static constexpr int BaseHeight = 152;

    // FormCreate: options read, placed in the corner, made the current recorder.
    explicit TfRecorder(RecorderHost& host, QWidget* parent = nullptr);
    ~TfRecorder() override; // FormDestroy

    // The open recorders that are not closing, oldest first.
    static QList<TfRecorder*> OpenRecorders();
    // Every recorder not yet destroyed, closed ones waiting for their release included.
    static QList<TfRecorder*> AllRecorders();

    // Session properties as handed over by the main window (name=value lines).
    void setSessionProperties(const QString& text);
    QString sessionPropertiesText() const { return m_session.props().toText(); }
    const NameValueList& Props() const { return m_session.props(); }
    DictationSession& session() { return m_session; }
    const DictationSession& session() const { return m_session; }

    // Fills the list and fetches the stored dictations. A failed download ends it with an exception
    // (std::runtime_error) after the rows already converted are kept on disk; closing the window meanwhile
    // ends it quietly.
    void LoadStudies();
    // The last steps of opening: first-show work, and topmost again a moment later.
    void startOpeningTimers();

    // Row click: the selected study becomes the current one.
    void sListView1Click();
    // The "X" button.
    void sBitBtn7Click();

    // The closing steps: the close question, then the close sequence (runs once).
    bool FormCloseQuery();
    void FormClose();
    // The end of the login session: no question, nothing waited for. A take is stopped where it is and
    // every unsent dictation stays as an unsent copy (with its take) for the next start.
    void EndWithoutQuestion();

    // IClosableWindow (the program's closing walk).
    bool closeQuery() override;
    void destroyNow() override;
    // Back in the bottom-right corner of the primary monitor's work area, at its present height.
    void PlaceOnPrimaryScreen() override;

    // The recorder's actions as the buttons, hidden buttons, hotkeys and pedal reach them. In a locked
    // session the record and save actions do nothing.
    void ToggleRecording();
    void StartRecording();
    void StopTake();
    void TogglePlayback();
    void PausePlayback();
    void StopPlayback();
    void StepBack();
    void StepForward();
    void SaveButtonClick();
    // Sound is playing (the play button shows its pause picture): not stopped, not paused.
    bool PlaybackRunning() const { return m_pausePictureShown; }
    // Converts and uploads every dictation due; true when all were sent. Without keepOpen the window then
    // closes when nothing is left unsent.
    bool SaveAndSend(bool keepOpen);
    void SpeedButton2Click(); // end a running take, pause a playing dictation without a sound

    // Plays an event sound resource to its end when "Sonido de eventos" is checked.
    void PlayEventSound(const QString& name);

    int StudyCount() const { return m_session.studyCount(); }
    bool IsUnified() const { return sCheckBox2->isChecked(); }
    bool IsLocked() const { return m_session.locked(); }
    bool RowHasIcon(int row) const;
    IRecorderActions& actions() { return *m_actions; }

    // IRecorderView.
    qint64 cursorMs() const override;
    void setCursorMs(qint64 ms) override;
    qint64 lengthMs() const override;
    void setLengthMs(qint64 ms) override;
    int gaugeWidth() const override;
    void repaintGauge(bool now) override;
    qint64 counter() const override { return m_counter; }
    void setCounter(qint64 hundredths) override { m_counter = hundredths; }
    void showCounter() override;
    QTimer& blinkTimer() override { return tmrBlink; }
    QTimer& positionTimer() override { return VrTimer1; }
    void showRecordPicture(bool shown) override;
    void showPausePicture(bool shown) override;
    int selectedRow() const override;
    QString rowCaption(int row) const override;
    QString statusText() const override;
    void setStatusText(const QString& text) override;
    bool autosave() const override;
    void playEventSound(const QString& name) override { PlayEventSound(name); }
    void requestClose() override { close(); }
    RecorderHost& host() override { return m_host; }
    void holdOpen() override { ++m_busy; }
    void releaseHold() override;

    // Controls, named as in the window's design.
    QTreeWidget* sListView1 = nullptr;
    QFrame* sPanel4 = nullptr; // around the close button
    QToolButton* sBitBtn7 = nullptr;
    QLabel* sLabel1 = nullptr;
    QFrame* sPanel2 = nullptr; // bottom panel
    TGauge* sGauge1 = nullptr;
    QToolButton* sBitBtn1 = nullptr; // record
    QToolButton* sBitBtn3 = nullptr; // listen
    QToolButton* sBitBtn4 = nullptr; // step back
    QToolButton* sBitBtn5 = nullptr; // step forward
    QToolButton* sBitBtn2 = nullptr; // pause, hidden
    QCheckBox* sCheckBox1 = nullptr; // "Sonido de eventos"
    QCheckBox* sCheckBox2 = nullptr; // "Dictado unificado"
    QLabel* lblCounter = nullptr;
    QCheckBox* sCheckBox3 = nullptr; // "Autoguardar"
    QPushButton* sBitBtn6 = nullptr; // "Guardar"
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QToolButton* SpeedButton5 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The tests read the window's top after its first placement and the saved pictures.
    friend struct test::RecorderWindowAccess;

    void buildControls();
    void layoutControls();
    void FormShow();
    void FormActivate();
    void tmr2Timer();
    void Timer1Timer();
    void sCheckBoxClick(RecorderOptions::Option option, bool on);
    void IdHTTP1WorkBegin(qint64 expected);
    void IdHTTP1Work(qint64 received);
    void setLoadControlsEnabled(bool enabled);
    void mirrorState(DictationSession::State state);
    void runDeferred(DictationSession::Request request);
    void SetRowIcon(int row, bool on);
    void SetCurrentRecorder(QWidget* recorder);
    QWidget* CurrentRecorder() const;
    void requestRelease();

    RecorderHost& m_host;
    DictationSession m_session;
    std::unique_ptr<IRecorderActions> m_actions;
    RecorderOptions m_options;

    QTimer tmrBlink; // 200 ms, the record button blinks during a take
    QTimer tmr2;     // 10 ms, first-show work
    QTimer Timer1;   // 20 ms, topmost again after opening
    QTimer VrTimer1; // 10 ms, position display
    HttpClient IdHTTP1;
    QIcon DictationIcon; // image 0 of the list's image list

    qint64 m_counter = 0; // hundredths of a second
    // Copies of the record, play and pause pictures, taken at first show.
    QIcon m_recordPicture;
    QIcon m_playPicture;
    QIcon m_pausePicture;
    bool m_picturesSaved = false;
    bool m_pausePictureShown = false;
    int m_savedTop = 0;
    bool m_firstShowDone = false;
    DictationConversions* m_conversions = nullptr; // the load's conversions while they run
    bool m_loadControlsEnabled = false;
    int m_busy = 0;
    bool m_releasePending = false;
    QIcon m_noIcon;
};

} // namespace tervio
