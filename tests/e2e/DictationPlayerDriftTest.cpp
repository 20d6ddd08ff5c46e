// A dictation playing at 75 % on the real audio server: the gauge and its tooltip still show where the sound
// is, within 1 % of the time really played. `make soak` plays ten minutes; `make test` one minute, enough for
// a position that runs away from the sound heard (counted in bytes handed to the device, or at the wrong
// rate: 1 % of a minute is 0.45 s of dictation) and short enough for every run.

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
    const bool closing = false;
    DictationPlayerFactory factory(sound, &closing, {}, dir.filePath(QStringLiteral("reproductor.ini")),
                                   QStringLiteral("prueba"));
    std::unique_ptr<TfPlayer> player(static_cast<TfPlayer*>(factory.OpenPlayer(nullptr, mp3)));
    ASSERT_NE(player, nullptr);
    player->SetSpeed(75);
    QElapsedTimer clock;
    clock.start();
    player->btnPlay->setChecked(true);
    player->btnPlayClick();
    ASSERT_TRUE(WaitFor([&] { return clock.elapsed() >= playMs; }, int(playMs + 60 * 1000)));
    const double truthMs = double(clock.elapsed()) * 0.75;
    ASSERT_TRUE(player->btnPlay->isChecked()) << "still playing";
    const double gaugeMs = double(PlayerSteps::TimeOfBytes(player->Gauge1->value(), 11025, 1));
    EXPECT_NEAR(gaugeMs, truthMs, truthMs / 100);
    const QStringList tooltip = player->Gauge1->toolTip().split(u':');
    ASSERT_EQ(tooltip.size(), 2);
    const double tooltipMs = (tooltip[0].toDouble() * 60 + tooltip[1].toDouble()) * 1000;
    EXPECT_NEAR(tooltipMs, truthMs, truthMs / 100 + 1000) << "whole seconds";
}

} // namespace
