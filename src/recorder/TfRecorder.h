#pragma once

#include "HttpClient.h"
#include "IClosableWindow.h"
#include "IRecorderActions.h"
#include "NameValueList.h"
#include "RecorderHost.h"
#include "RecorderOptions.h"
#include "TGauge.h"

#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVector>
#include <QWidget>

#include <memory>

namespace tervio {

// The dictation recorder: a small borderless always-on-top window in the bottom-right corner of the
// work area, without a taskbar entry, listing the studies of one patient. It fetches each study's stored
// dictation into its own WAV file in the temporary folder; recording, playback and sending act on those
// files through IRecorderActions.
class TfRecorder : public QWidget, public IClosableWindow
{
    Q_OBJECT

public:
    static constexpr int DesignWidth = 536;
    static constexpr int DesignHeight = 136;

    // FormCreate: options read, placed in the corner, made the current recorder.
    explicit TfRecorder(RecorderHost& host, QWidget* parent = nullptr);
    ~TfRecorder() override; // FormDestroy

    // The open recorders that are not closing, oldest first.
    static QList<TfRecorder*> OpenRecorders();
    // Every recorder not yet destroyed, closed ones waiting for their release included.
    static QList<TfRecorder*> AllRecorders();

    // Session properties as handed over by the main window (name=value lines).
    void setSessionProperties(const QString& text);
    QString sessionPropertiesText() const { return m_props.toText(); }
    const NameValueList& Props() const { return m_props; }

    // Fills the list and fetches the stored dictations. A failed download ends it with an exception
    // (std::runtime_error) after the rows already converted are kept on disk; closing the window meanwhile
    // ends it quietly.
    void LoadStudies();

    // Row click: the selected study becomes the current one.
    void sListView1Click();
    // The "X" button.
    void sBitBtn7Click();

    // The closing steps: the close question, then the close sequence (runs once).
    bool FormCloseQuery();
    void FormClose();

    // IClosableWindow (the program's closing walk).
    bool closeQuery() override;
    void destroyNow() override;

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
    // Converts and uploads every dictation due; true when all were sent. Without keepOpen the window then
    // closes when nothing is left unsent.
    bool SaveAndSend(bool keepOpen);
    void SpeedButton2Click(); // end a running take, pause a playing dictation without a sound

    // Plays an event sound resource to its end when "Sonido de eventos" is checked.
    void PlayEventSound(const QString& name);

    // The temporary folder (with its trailing "/").
    QString TempDir() const;
    // Where unsent copies and takes being recorded go (kept over a reboot), with its trailing "/".
    QString StateDir() const;
    // Study identifier of a row (the first study's with unified dictation) and the dictation file of a study.
    QString StudyIdOfRow(int row) const;
    QString DictationFileOf(const QString& studyId) const;
    int StudyCount() const;
    bool IsUnified() const { return sCheckBox2->isChecked(); }
    bool IsLocked() const { return m_locked; }
    // Gives a row the dictation icon or takes it away.
    void SetRowIcon(int row, bool on);
    bool RowHasIcon(int row) const;

    IRecorderActions& actions() { return *m_actions; }
    RecorderHost& host() { return m_host; }

    // While one is held the window is never deleted: a close then waits for the last one to end. Whatever
    // runs a nested event loop on the window's behalf holds one.
    class BusyScope
    {
    public:
        explicit BusyScope(TfRecorder& recorder);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        TfRecorder& m_recorder;
    };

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
    QIcon DictationIcon; // image 0 of the list's image list

    QTimer tmrBlink; // 200 ms, the record button blinks during a take
    QTimer tmr2;     // 10 ms, first-show work
    QTimer Timer1;   // 20 ms, topmost again after opening
    QTimer VrTimer1; // 10 ms, position display
    HttpClient IdHTTP1;

    // Recorder state.
    QString sid;
    QString server;
    QVector<bool> ChangedFlags;
    int CurrentStudyIndex = -1;
    QString CurrentStudyId;
    QString CurrentDictationPath;
    qint64 Counter = 0; // hundredths of a second
    QIcon RecordPicture;
    QIcon PlayPicture;
    QIcon PausePicture;
    bool PicturesSaved = false;
    int BaseHeight = 152;
    int SavedTop = 0;
    bool Closing = false;

signals:
    // The list is built (LoadStudies ended normally).
    void studiesLoaded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildControls();
    void layoutControls();
    void FormShow();
    void FormActivate();
    void tmr2Timer();
    void Timer1Timer();
    void sCheckBoxClick(RecorderOptions::Option option, bool on);
    void IdHTTP1WorkBegin(qint64 expected);
    void IdHTTP1Work(qint64 received);
    QString ConvertDownloadedDictation(const QString& mp3, const QString& wav);
    void setLoadControlsEnabled(bool enabled);
    void SetCurrentRecorder(QWidget* recorder);
    QWidget* CurrentRecorder() const;
    void requestRelease();
    void endBusy();

    RecorderHost& m_host;
    std::unique_ptr<IRecorderActions> m_actions;
    RecorderOptions m_options;
    NameValueList m_props;
    bool m_locked = false;
    bool m_firstShowDone = false;
    bool m_converting = false;
    int m_busy = 0;
    bool m_releasePending = false;
    QString m_ownTempDir;
    QString m_ownStateDir;
    QPointer<QWidget> m_ownCurrentRecorder;
    QIcon m_noIcon;
};

} // namespace tervio
