#pragma once

#include "PulseAudioRecorder.h"

namespace tervio::test {

// What the tests follow of a recording device that the program itself does not ask.
struct AudioRecorderAccess
{
    // Sound written to the file so far, in bytes of 16-bit samples.
    static qint64 recordedBytes(const PulseAudioRecorder& recorder) { return recorder.m_written.load(); }
};

} // namespace tervio::test
