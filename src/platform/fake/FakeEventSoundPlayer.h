#pragma once

#include "IEventSoundPlayer.h"

#include <QByteArrayList>

namespace tervio {

// Records the sounds it is asked to play and answers with `result`.
class FakeEventSoundPlayer final : public IEventSoundPlayer
{
public:
    Result playWavImage(const QByteArray& image) override
    {
        played.append(image);
        return result;
    }

    QByteArrayList played;
    Result result = Result::Played;
};

} // namespace tervio
