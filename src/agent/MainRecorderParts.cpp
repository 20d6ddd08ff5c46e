#include "MainRecorderParts.h"

#include "EventSoundPlayer.h"
#include "Mp3Decoder.h"
#include "RecorderTakeActions.h"
#include "TfRecorder.h"
#include "TfrmMain.h"

namespace tervio {

MainRecorderParts::MainRecorderParts(TfrmMain& main)
    : m_decoder(std::make_unique<Mp3Decoder>()), m_sounds(std::make_unique<EventSoundPlayer>())
{
    m_host.tempDir = &main.TempDir;
    m_host.currentRecorder = &main.CurrentRecorder;
    m_host.conversionDone = &main.ConversionDone;
    m_host.openWindows = &main.OpenWindows;
    m_host.mp3ToWav = m_decoder.get();
    m_host.eventSounds = m_sounds.get();
    m_host.focusWebWindow = [&main] { main.FocusWebWindow(); };
    m_host.popToTop = [&main](QWidget* window) { main.PopToTop(window); };
    m_host.forceForegroundWindow = [&main](QWidget* window) { return main.ForceForegroundWindow(window); };
    // Takes and playback on the default sound input and output.
    m_host.makeActions = [](TfRecorder& recorder) { return MakeRecorderTakeActions(recorder); };
}

MainRecorderParts::~MainRecorderParts()
{
    for (TfRecorder* recorder : TfRecorder::AllRecorders())
        delete recorder;
}

} // namespace tervio
