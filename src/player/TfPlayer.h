#pragma once

#include "IDictationPlayerFactory.h"
#include "ISoundLibrary.h"
#include "PlayerSettings.h"
#include "ProgramState.h"
#include "ScreenPlacement.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QMenu;
class QProgressBar;
class QToolButton;

namespace tervio {

// The dictation player "Dictado": a small always-on-top tool window beside an editor, playing the exam's
// dictation under three picture buttons (rewind, play/pause, forward) with a percentage gauge of the
// position. The buttons, the hotkeys and the pedal all end by handing the keyboard back to the editor's
// document. Its context menu sets the speed and what a resume replays, kept per user.
class TfPlayer : public QWidget, public PlacedWindow, public IDictationPlayer
{
    Q_OBJECT

public:
    struct Environment
    {
        ISoundLibrary* sound = nullptr;
        // The program's state: the player may close only while it closes its windows (ClosingAll), and
        // it is put above the others with the program's routine (raise() when there is none).
        const ProgramState* program = nullptr;
        PlayerSettings settings{PlayerSettings::DefaultFile(), QString()};
    };

    explicit TfPlayer(Environment environment, QWidget* parent = nullptr);
    ~TfPlayer() override; // FormDestroy

    // Opens `path` as the player's stream, not playing, the gauge at 0; false when it cannot be played.
    bool LoadDictation(const QString& path);
    // Starts or pauses playback according to btnPlay's state (set by a click, or by the caller first).
    void btnPlayClick();
    void SpeedButton1Click(); // rewind
    void SpeedButton4Click(); // forward
    // Every 20 ms: the gauge follows the position; the play button comes up once playback has stopped.
    void Timer1Timer();
    // Once: the window back on top of all windows.
    void Timer2Timer();
    // The keyboard back to the owning editor's document.
    void FormClick();
    // At the top of the primary monitor, 60 pixels in from its right edge.
    void PlaceOnPrimaryScreen() override;

    // The playback speed in percent (pitch kept) and what a resume replays (ms, or the standard bytes).
    void SetSpeed(int percent);
    int Speed() const { return m_speed; }
    void SetReplayMs(int ms);
    // Bytes replayed on resume for the open dictation.
    qint64 ReplayBytes() const;
    ISoundStream* Stream() const { return m_stream.get(); }
    // The context menu of the window (built on first use).
    QMenu* ContextMenu();

    QToolButton* SpeedButton1 = nullptr;
    QToolButton* btnPlay = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QTimer Timer1;
    QTimer Timer2;
    QString DictationFile;
    // The editor it sits beside, and how its document gets the keyboard back.
    QPointer<QWidget> OwnerEditor;
    std::function<void()> GiveKeyboardBack;

public slots:
    // The editor asks for the topmost raise when it is shown, activated or has opened a document.
    void EnableTopTimer() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void buildMenu();
    void showTooltip(qint64 position);

    Environment m_env;
    std::unique_ptr<ISoundStream> m_stream;
    QMenu* m_menu = nullptr;
    QMenu* m_speedMenu = nullptr;
    int m_speed = PlayerSettings::NormalSpeed;
    int m_replayMs = PlayerSettings::StandardReplay;
    qint64 m_shownSecond = -1;
};

} // namespace tervio
