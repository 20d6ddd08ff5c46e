#pragma once

#include "TfRecorder.h"

namespace tervio::test {

// What the tests read of a recorder window that the program itself keeps private.
struct RecorderWindowAccess
{
    // The window's top after its first placement.
    static int savedTop(const TfRecorder& r) { return r.m_savedTop; }
    // The copies of the record, play and pause pictures are taken at first show.
    static bool picturesSaved(const TfRecorder& r) { return r.m_picturesSaved; }
    static QIcon playPicture(const TfRecorder& r) { return r.m_playPicture; }
    static QIcon pausePicture(const TfRecorder& r) { return r.m_pausePicture; }
};

} // namespace tervio::test
