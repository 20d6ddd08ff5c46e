#include "MainRecorderParts.h"

#include "EventSoundPlayer.h"
#include "IWindowFocus.h"
#include "Mp3Decoder.h"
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
}

MainRecorderParts::~MainRecorderParts()
{
    for (TfRecorder* recorder : TfRecorder::AllRecorders())
        delete recorder;
}

void MainRecorderParts::useWindowFocus(IWindowFocus* focus)
{
    if (!focus) {
        m_host.focusWebWindow = nullptr;
        m_host.popToTop = nullptr;
        m_host.forceForegroundWindow = nullptr;
        return;
    }
    m_host.focusWebWindow = [focus] { focus->FocusWebWindow(); };
    m_host.popToTop = [focus](QWidget* window) { focus->PopToTop(window->winId()); };
    m_host.forceForegroundWindow = [focus](QWidget* window) { return focus->ForceForegroundWindow(window->winId()); };
}

} // namespace tervio
