#include "DictationPlayerFactory.h"

#include <QWindow>

namespace tervio {

DictationPlayerFactory::DictationPlayerFactory(ISoundLibrary& sound, const ProgramState& program, QString settingsFile,
                                               QObject* parent)
    : QObject(parent), m_sound(sound), m_program(program), m_settingsFile(std::move(settingsFile))
{
}

QWidget* DictationPlayerFactory::OpenPlayer(QWidget* editor, const QString& audioFile,
                                            std::function<void()> giveKeyboardBack)
{
    TfPlayer::Environment environment;
    environment.sound = &m_sound;
    environment.program = &m_program;
    environment.settings = PlayerSettings(m_settingsFile, m_program.userName());
    // Owned by the application, not by the editor's window: a window of its own at the top of the screen.
    auto* player = new TfPlayer(std::move(environment));
    player->PlaceOnPrimaryScreen();
    player->DictationFile = audioFile;
    player->Timer1.setInterval(20);
    player->Timer1.start();
    player->OwnerEditor = editor;
    player->GiveKeyboardBack = std::move(giveKeyboardBack);
    // The editor's transient window: the window manager itself keeps it above the editor, however the
    // editor comes to the front (a click in the document raises it without a word to us). Both stay on top
    // of other windows, and among those the one activated last would otherwise cover the other.
    if (editor) {
        player->winId();
        editor->window()->winId();
        player->windowHandle()->setTransientParent(editor->window()->windowHandle());
    }
    if (!player->LoadDictation(audioFile)) {
        delete player;
        return nullptr;
    }
    player->show();
    player->EnableTopTimer();
    return player;
}

} // namespace tervio
