#pragma once

#include "RecorderHost.h"

#include <QString>
#include <memory>

namespace tervio {

class EventSoundPlayer;

// The recorder's pieces the main window owns: the event sound player, a new MP3-to-WAV or WAV-to-MP3 converter
// for each conversion, each window's sound devices, and the host through which every recorder reaches them and
// the program's state.
class MainRecorderParts
{
public:
    explicit MainRecorderParts(ProgramState& program);
    ~MainRecorderParts(); // recorders still there go first: they use these parts

    MainRecorderParts(const MainRecorderParts&) = delete;
    MainRecorderParts& operator=(const MainRecorderParts&) = delete;

    RecorderHost& host() { return m_host; }
    // Logs the dictations an earlier run left unsent in the temporary folder; each patient's recorder
    // offers them when it opens.
    static void ReportUnsentDictations(const QString& stateDir);
    // The end of the login session: every open recorder closes without asking; what is unsent stays.
    static void EndRecordersWithoutQuestion();

private:
    std::unique_ptr<EventSoundPlayer> m_sounds;
    RecorderHost m_host;
};

} // namespace tervio
