/*
 * Loads a WAV image from the embedded resources and hands it to the player, either waiting for the
 * end or letting it run on. Resource problems end in an error box, while a missing sound output is
 * tolerated, so the caller carries on in either case.
 */
#include "EventSounds.h"

#include "IEventSoundPlayer.h"
#include "MessageBoxes.h"
#include "TLog.h"

#include <QFile>

namespace tervio::EventSounds {

namespace {

// Shared by all calls in the process, so the missing output is logged once rather than at each
// beep.
bool g_noOutputLogged = false;

} // namespace

void Play(IEventSoundPlayer* player, const QString& name, Wait wait)
{
    QFile resource(QStringLiteral(":/resources/") + name);
    if (!resource.exists()) {
        MessageBoxes::showError(QStringLiteral("Could not find this Resource"), name);
        return;
    }
    if (!resource.open(QIODevice::ReadOnly)) {
        MessageBoxes::showError(QStringLiteral("Could not load this Resource"), name);
        return;
    }
    const QByteArray image = resource.readAll();
    if (image.isEmpty()) {
        MessageBoxes::showError(QStringLiteral("Resource bad."), name);
        return;
    }
    // Checked only after the resource was read, so a missing or empty resource is reported even
    // without a player.
    if (!player)
        return;
    switch (wait == Wait::UntilHeard ? player->playWavImage(image) : player->startWavImage(image)) {
    case IEventSoundPlayer::Result::Played:
        break;
    case IEventSoundPlayer::Result::BadImage:
        MessageBoxes::showError(QStringLiteral("Resource bad."), name);
        break;
    case IEventSoundPlayer::Result::NoOutput:
        // Dictating goes on without the beeps; one line says why they are missing.
        if (!g_noOutputLogged) {
            g_noOutputLogged = true;
            AppLog().Write(QStringLiteral("Sonido de eventos: no hay salida de sonido disponible"));
        }
        break;
    }
}

} // namespace tervio::EventSounds
