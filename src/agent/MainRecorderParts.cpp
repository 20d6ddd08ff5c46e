/*
 * Fills a RecorderHost with the converter factories, event sounds and take actions a recorder
 * works with, and handles the recorders still there when the program or the login session ends.
 * The host keeps a plain pointer to the event sound player, so m_sounds is declared before m_host
 * and outlives it.
 */
#include "MainRecorderParts.h"

#include "DictationSender.h"
#include "EventSoundPlayer.h"
#include "Mp3Decoder.h"
#include "Mp3Encoder.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "RecorderTakeActions.h"
#include "TLog.h"
#include "TfRecorder.h"

namespace tervio {

MainRecorderParts::MainRecorderParts(ProgramState& program)
    : m_sounds(std::make_unique<EventSoundPlayer>()), m_host(program)
{
    m_host.newMp3ToWav = [] { return std::make_unique<Mp3Decoder>(); };
    m_host.newWavToMp3 = [] { return std::make_unique<Mp3Encoder>(); };
    m_host.eventSounds = m_sounds.get();
    // Takes and playback on the default sound input and output of the sound server, each window with
    // devices of its own; saving and sending around them.
    m_host.makeActions = [](DictationSession& session, IRecorderView& view) {
        // Each call makes a new recorder and player device, which pass into the take actions;
        // those pass in turn into the sending layer, so one returned object carries the whole
        // chain.
        return WithDictationSending(session, view,
                                    std::make_unique<RecorderTakeActions>(session, view,
                                                                          std::make_unique<PulseAudioRecorder>(),
                                                                          std::make_unique<PulseAudioPlayer>()));
    };
}

MainRecorderParts::~MainRecorderParts()
{
    // The destructor's body runs before the members are destroyed, so the host and the sounds
    // still exist while each recorder goes.
    for (TfRecorder* recorder : TfRecorder::AllRecorders())
        delete recorder;
}

void MainRecorderParts::EndRecordersWithoutQuestion()
{
    for (TfRecorder* recorder : TfRecorder::OpenRecorders())
        recorder->EndWithoutQuestion();
}

void MainRecorderParts::ReportUnsentDictations(const QString& stateDir)
{
    for (const QString& file : DictationSending::UnsentCopies(stateDir))
        AppLog().Write(QStringLiteral("Dictado sin enviar de una sesión anterior: ") + file);
}

} // namespace tervio
