// A dictation playing at 75 % on the real audio server: the gauge and its tooltip still show where the sound
// is, within 1 % of what the mic heard of it. `make soak` plays ten minutes; `make test` one minute, enough
// for a position that runs away from the sound heard (counted at the wrong rate, or from sound not yet
// played: 1 % of a minute is 0.45 s of dictation).

#include "AudioTestKit.h"
#include "CannotRun.h"
#include "DictationPlayerFactory.h"
#include "PlayerSteps.h"
#include "PulseSoundLibrary.h"
#include "TfPlayer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstdio>

#include <gtest/gtest.h>

using namespace tervio;
using namespace tervio::test;

namespace {

TEST(DictationPlayerDrift, AtSeventyFivePercentTheGaugeAndTooltipStayWithinOnePercentOfTheTimePlayed)
{
    if (!InTestEnvironment()) {
        TERVIO_CANNOT_RUN("needs the headless test environment: run it under scripts/with-testenv");
    }
    const qint64 playMs = FullSoak() ? 10 * 60 * 1000 : 60 * 1000;
    ASSERT_TRUE(SoundServerAnswers());
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("d.wav"));
    const QString mp3 = dir.filePath(QStringLiteral("d.mp3"));
    for (const auto& [program, arguments] :
         {std::pair{QStringLiteral("sox"), QStringList{"-n", "-r", "11025", "-c", "1", "-b", "16", wav, "synth", "480",
                                                       "sine", "300-900", "vol", "0.3"}},
          std::pair{QStringLiteral("lame"), QStringList{"--quiet", "-b", "32", wav, mp3}}}) {
        QProcess p;
        p.start(program, arguments);
        ASSERT_TRUE(p.waitForFinished(300000) && p.exitCode() == 0) << program.toStdString();
    }
    PulseSoundLibrary sound;
    ASSERT_TRUE(sound.init());
    ProgramState state;
    state.setUserName(QStringLiteral("prueba"));
    DictationPlayerFactory factory(sound, state, dir.filePath(QStringLiteral("reproductor.ini")));
    std::unique_ptr<TfPlayer> player(static_cast<TfPlayer*>(factory.OpenPlayer(nullptr, mp3, {})));
    ASSERT_NE(player, nullptr);
    player->SetSpeed(75);
    // The truth is what the mic heard, not the clock: on a busy machine the sound may stall, and the gauge
    // must then stall with it.
    QString error;
    const QByteArray heard = HeardWhile(dir.filePath(QStringLiteral("heard.wav")), [&] {
        player->btnPlay->setChecked(true);
        player->btnPlayClick();
        QElapsedTimer clock;
        clock.start();
        const bool played = WaitFor([&] { return clock.elapsed() >= playMs; }, int(playMs + 60 * 1000));
        player->btnPlay->setChecked(false);
        player->btnPlayClick(); // paused: the gauge stands still where the sound stopped
        return played;
    }, &error);
    ASSERT_FALSE(heard.isEmpty()) << error.toStdString();
    const HeardTone tone = HeardToneOf(heard, 300);
    const double truthMs = 0.75 * tone.soundingMs;
    // What the sound server dropped when starved of time (silence in place of the sound it had been given) was
    // played on its clock but not heard.
    const double droppedMs = 0.75 * tone.gapMs;
    const double gaugeMs = double(PlayerSteps::TimeOfBytes(player->Gauge1->value(), 11025, 1));
    std::printf("%.1f s of dictation heard, %.2f s dropped by the sound server, the gauge shows %.1f s\n",
                truthMs / 1000, droppedMs / 1000, gaugeMs / 1000);
    EXPECT_NEAR(gaugeMs, truthMs, truthMs / 100 + droppedMs);
    const QStringList tooltip = player->Gauge1->toolTip().split(u':');
    ASSERT_EQ(tooltip.size(), 2);
    const double tooltipMs = (tooltip[0].toDouble() * 60 + tooltip[1].toDouble()) * 1000;
    EXPECT_NEAR(tooltipMs, truthMs, truthMs / 100 + 1000) << "whole seconds";
}

} // namespace
