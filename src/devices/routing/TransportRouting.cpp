/*
 * Sends hotkeys, handed-over actions, pedal actions and microphone buttons to one of two targets:
 * the player of our editor in front, or the program's current recorder. The window in front and
 * the recorder are looked up again for each event, so no target is remembered between two of them.
 * Handed-over actions become hotkeys, and microphone buttons mostly reuse the hotkey and pedal
 * paths, so a change to those paths reaches them too. An event whose target is missing is dropped.
 */
#include "TransportRouting.h"

#include "EditorOpener.h"
#include "IPlayerControl.h"
#include "TLog.h"
#include "TfRecorder.h"

namespace tervio {

TransportRouting::TransportRouting(IWindowFocus& focus, const ProgramState& program, IPlayerControl& player,
                                   ForegroundLookup lookup)
    : m_focus(focus), m_program(program), m_player(player), m_lookup(std::move(lookup))
{
}

TransportRouting::Foreground TransportRouting::OpenEditorInFront(IWindowFocus::WindowId window)
{
    const EditorOpener::EditorWindow editor = EditorOpener::EditorOfWindow(window);
    return {editor.found, editor.player};
}

void TransportRouting::HotkeyPressed(Hotkey key)
{
    switch (key) {
    case Hotkey::TeclaPlay:
    case Hotkey::TeclaRwd:
    case Hotkey::TeclaFwd: {
        // Only while one of our editors is in front, and only when it has a player.
        QWidget* player = m_lookup(m_focus.ForegroundWindow()).player;
        if (!player)
            return;
        if (key == Hotkey::TeclaPlay) {
            // A mouse click flips a checkable button before its click handler runs, so the state
            // is changed first here too. With the button up, it goes down and PlayClick then finds
            // it down; in the other order the handler would see the old state.
            m_player.SetPlayDown(player, !m_player.PlayDown(player));
            m_player.PlayClick(player);
        } else if (key == Hotkey::TeclaRwd) {
            m_player.RewindClick(player);
        } else {
            m_player.ForwardClick(player);
        }
        return;
    }
    default:
        // The remaining keys go to the recorder without a look at the window in front, so they
        // also work from another program.
        recorderHotkey(key);
    }
}

void TransportRouting::ActionHandedOver(const QString& action)
{
    // Having an editor in front is enough to choose the player's keys, even when it has no player:
    // "play" then becomes TeclaPlay, which finds no player and stops, and the recorder is left
    // alone.
    const bool editorInFront = m_lookup(m_focus.ForegroundWindow()).isOurEditor;
    if (action == QLatin1String("play"))
        HotkeyPressed(editorInFront ? Hotkey::TeclaPlay : Hotkey::GrabPlay);
    else if (action == QLatin1String("rewind"))
        HotkeyPressed(editorInFront ? Hotkey::TeclaRwd : Hotkey::GrabRwd);
    else if (action == QLatin1String("forward"))
        HotkeyPressed(editorInFront ? Hotkey::TeclaFwd : Hotkey::GrabFwd);
    else if (action == QLatin1String("record"))
        HotkeyPressed(Hotkey::GrabRec);
    else if (action == QLatin1String("save"))
        HotkeyPressed(Hotkey::GrabSave);
    else {
        // Key names are compared exactly, letter case included; a text that matches no entry does
        // nothing.
        for (const HotkeyDefinition& key : HotkeyTable) {
            if (action == QLatin1String(key.name))
                HotkeyPressed(key.key);
        }
    }
}

void TransportRouting::recorderHotkey(Hotkey key)
{
    // The cast gives null both when there is no current recorder and when the object is of another
    // type.
    auto* recorder = qobject_cast<TfRecorder*>(m_program.currentRecorder());
    if (!recorder)
        return;
    switch (key) {
    case Hotkey::GrabPlay:
        recorder->TogglePlayback();
        break;
    case Hotkey::GrabRwd:
        recorder->StepBack();
        break;
    case Hotkey::GrabFwd:
        recorder->StepForward();
        break;
    case Hotkey::GrabRec:
        recorder->ToggleRecording();
        break;
    case Hotkey::GrabSave:
        recorder->SaveButtonClick();
        break;
    default: // GrabSign is held only so that no other program gets it
        break;
    }
}

void TransportRouting::PedalActionTaken(PedalAction action)
{
    const IWindowFocus::WindowId front = m_focus.ForegroundWindow();
    // With no known window in front the pedal does nothing, not even on the recorder, unlike the
    // recorder's hotkeys.
    if (front == 0)
        return;
    const Foreground editor = m_lookup(front);
    if (editor.isOurEditor) {
        QWidget* player = editor.player;
        // An editor without a player still takes the pedal action; it does not fall through to the
        // recorder.
        if (!player)
            return;
        switch (action) {
        case PedalAction::Stop:
            // Stop and Play ask for a state instead of flipping it, so a repeated action is
            // harmless: a second Play finds the button down and runs no click.
            if (m_player.PlayDown(player)) {
                m_player.SetPlayDown(player, false);
                m_player.PlayClick(player);
            }
            break;
        case PedalAction::Play:
            if (!m_player.PlayDown(player)) {
                m_player.SetPlayDown(player, true);
                m_player.PlayClick(player);
            }
            break;
        case PedalAction::Rewind:
            m_player.RewindClick(player);
            break;
        case PedalAction::Forward:
            m_player.ForwardClick(player);
            break;
        case PedalAction::Record: // nothing to record into in an editor
            break;
        }
        return;
    }
    auto* recorder = qobject_cast<TfRecorder*>(m_program.currentRecorder());
    if (!recorder)
        return;
    switch (action) {
    case PedalAction::Stop:
        recorder->PausePlayback();
        break;
    case PedalAction::Play:
        // Here Play is a toggle, whatever the recorder is doing, unlike the editor branch above.
        recorder->TogglePlayback();
        break;
    case PedalAction::Record:
        recorder->StartRecording();
        break;
    case PedalAction::Rewind:
        recorder->StepBack();
        break;
    case PedalAction::Forward:
        recorder->StepForward();
        break;
    }
}

void TransportRouting::MicrophoneActionTaken(MicAction action)
{
    switch (action) {
    case MicAction::None:
        return;
    case MicAction::Record:
        // The recorder is called directly, so these two buttons work with any window in front, or
        // with none.
        recorderHotkey(Hotkey::GrabRec);
        return;
    case MicAction::EndDictation:
        recorderHotkey(Hotkey::GrabSave);
        return;
    case MicAction::Stop:
        PedalActionTaken(PedalAction::Stop);
        return;
    case MicAction::Rewind:
        PedalActionTaken(PedalAction::Rewind);
        return;
    case MicAction::Forward:
        PedalActionTaken(PedalAction::Forward);
        return;
    case MicAction::Play:
    case MicAction::PlayWhileHeld:
    case MicAction::PlayStop:
        break;
    }
    // PlayStop flips playback, while Play and PlayWhileHeld only start it. With the player's
    // button already down, PlayStop goes through TeclaPlay and lets it up; Play goes through the
    // pedal's Play and changes nothing.
    const bool toggle = action == MicAction::PlayStop;
    const IWindowFocus::WindowId front = m_focus.ForegroundWindow();
    if (front == 0)
        return; // as for a pedal
    const Foreground editor = m_lookup(front);
    if (editor.isOurEditor) {
        if (editor.player && toggle)
            HotkeyPressed(Hotkey::TeclaPlay);
        else if (editor.player)
            PedalActionTaken(PedalAction::Play);
        return;
    }
    auto* recorder = qobject_cast<TfRecorder*>(m_program.currentRecorder());
    // Play starts or resumes; on a dictation already playing it changes nothing (a slider left at play).
    if (recorder && (toggle || !recorder->PlaybackRunning()))
        recorder->TogglePlayback();
}

void TransportRouting::MicrophonePulledOut()
{
    auto* recorder = qobject_cast<TfRecorder*>(m_program.currentRecorder());
    // The state is checked first because the call below is a toggle: outside a take it would not
    // be ending one.
    if (!recorder || recorder->session().state() != DictationSession::State::Recording)
        return;
    AppLog().Write(QStringLiteral("Grabadora: micrófono desconectado durante una toma; la toma se detiene"));
    recorder->ToggleRecording();
}

RecorderLight TransportRouting::RecorderLightNow() const
{
    const auto* recorder = qobject_cast<const TfRecorder*>(m_program.currentRecorder());
    // Closing is tested before the recording state, so a session on its way out shows Off even if
    // it still counts as recording.
    if (!recorder || recorder->session().closing())
        return RecorderLight::Off;
    return recorder->session().state() == DictationSession::State::Recording ? RecorderLight::Recording
                                                                             : RecorderLight::Ready;
}

} // namespace tervio
