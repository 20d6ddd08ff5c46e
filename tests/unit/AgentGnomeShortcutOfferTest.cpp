// The one question about GNOME's shortcuts at the first start on GNOME on Wayland: who is asked, the answer
// kept in escritorio.ini, what a "Sí" writes and says.

#include "GnomeShortcutOffer.h"
#include "IniFile.h"
#include "ProcessEnvironment.h"
#include "RecordedBoxes.h"
#include "ScopedEnv.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::Environment;
using tervio::test::RecordedBoxes;
using tervio::test::ScopedEnv;

namespace {

// The one environment here in which the question is due; the tests other than the table of
// desktops all start from it.
const QProcessEnvironment GnomeWayland = Environment({{"XDG_CURRENT_DESKTOP", "GNOME"},
                                                      {"XDG_SESSION_TYPE", "wayland"},
                                                      {"WAYLAND_DISPLAY", "wayland-0"},
                                                      {"DISPLAY", ":0"}});

// Gives each test a fresh folder, and so a fresh escritorio.ini with no answer in it. The write to
// GNOME's settings is replaced by a counter and a prepared outcome, so no test touches the real
// shortcuts.
class Offer : public ::testing::Test
{
protected:
    // m_home points into m_dir, so m_dir has to stay declared before it: members are built in the
    // order of their declaration.
    Offer() : m_home("TERVIO_HOME", m_dir.path().toLocal8Bit()) {}

    // Every call builds a new object, as a new start of the agent would. What one start knows of
    // an earlier one can therefore come only from the file.
    GnomeShortcutOffer offer(bool available = true)
    {
        return GnomeShortcutOffer(
            ini(),
            [this] {
                // The lambda reads the fixture's members when it is called, so a test may set the
                // outcome at any time before OfferOnce.
                ++writes;
                return outcome;
            },
            [available] { return available; });
    }
    QString ini() const { return m_dir.filePath(QStringLiteral("escritorio.ini")); }
    // Reads the file anew on each call, past the object under test, and gives the null default
    // while no answer has been stored.
    QString remembered() const
    {
        return IniFile(ini()).readString(QStringLiteral("GNOME"), QStringLiteral("AtajosPreguntados"), QString());
    }

    QTemporaryDir m_dir;
    ScopedEnv m_home; // the log of the code under test goes here
    int writes = 0;
    // In order: whether the write worked, how many keys were added, the keys left out because the
    // user's own shortcuts have them, and the error text.
    GnomeShortcuts::Outcome outcome{true, 9, {}, {}};
    RecordedBoxes boxes;
};

TEST_F(Offer, AskedOnlyOnGnomeUnderWayland)
{
    const struct
    {
        const char* what;
        QProcessEnvironment environment;
        bool asked;
    } cases[] = {
        {"GNOME on Wayland", GnomeWayland, true},
        {"Ubuntu's GNOME on Wayland",
         Environment({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"XDG_SESSION_TYPE", "wayland"}}), true},
        {"GNOME on X11: the keys are grabbed",
         Environment({{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}), false},
        {"KDE on Wayland: the portal binds the keys",
         Environment({{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}), false},
        {"another Wayland desktop", Environment({{"XDG_CURRENT_DESKTOP", "sway"}, {"WAYLAND_DISPLAY", "wayland-1"}}),
         false},
        {"no desktop named", Environment({{"XDG_SESSION_TYPE", "wayland"}}), false},
    };
    for (const auto& c : cases) {
        // All rows share one file. An answer left by the first row would silence the question in
        // the second, whatever its desktop.
        QFile::remove(ini());
        boxes.shown.clear();
        // "No" keeps an asked row at exactly one box; a "Yes" would add the box that reports the
        // write.
        boxes.answers = {MessageBoxes::No};
        // The result says whether the question was put, not how it was answered: it is true here
        // although the answer is "No".
        EXPECT_EQ(offer().OfferOnce(c.environment), c.asked) << c.what;
        EXPECT_EQ(boxes.shown.size(), c.asked ? 1 : 0) << c.what;
        EXPECT_EQ(remembered(), c.asked ? QStringLiteral("no") : QString()) << c.what;
    }
    EXPECT_EQ(writes, 0);
}

TEST_F(Offer, YesWritesAndTellsAndIsNotAskedAgain)
{
    boxes.answers = {MessageBoxes::Yes};
    EXPECT_TRUE(offer().OfferOnce(GnomeWayland));
    EXPECT_EQ(writes, 1);
    // The question and then the report. This must stop the test when it fails, because both boxes
    // are read by index below.
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxes::Kind::Question);
    EXPECT_EQ(boxes.shown[0].text, GnomeShortcutOffer::Question());
    EXPECT_EQ(boxes.shown[0].buttons, MessageBoxes::Yes | MessageBoxes::No);
    EXPECT_EQ(boxes.shown[1].kind, MessageBoxes::Kind::Information);
    EXPECT_TRUE(boxes.shown[1].text.startsWith(QStringLiteral("Se añadieron 9 teclas rápidas")))
        << boxes.shown[1].text.toStdString();
    EXPECT_EQ(remembered(), QStringLiteral("si"));

    // The next starts: no question, nothing written again (the user may have changed or removed the entries).
    EXPECT_FALSE(offer().OfferOnce(GnomeWayland));
    EXPECT_FALSE(offer().OfferOnce(GnomeWayland));
    // Still the two boxes and the one write of the first start, so the later starts did nothing at
    // all.
    EXPECT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(writes, 1);
}

TEST_F(Offer, NoIsRememberedToo)
{
    boxes.answers = {MessageBoxes::No};
    EXPECT_TRUE(offer().OfferOnce(GnomeWayland));
    EXPECT_FALSE(offer().OfferOnce(GnomeWayland));
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(remembered(), QStringLiteral("no"));
}

TEST_F(Offer, WithoutGnomesSettingsNothingIsAsked)
{
    // A start without the settings must leave no answer behind; otherwise the second start below,
    // where they are available, would not ask.
    EXPECT_FALSE(offer(false).OfferOnce(GnomeWayland));
    EXPECT_TRUE(boxes.shown.isEmpty());
    // Asked once they are installed.
    EXPECT_TRUE(offer(true).OfferOnce(GnomeWayland));
}

TEST_F(Offer, WhatAWriteDidIsSaid)
{
    boxes.answers = {MessageBoxes::Yes};
    // One of nine keys is already in use, so eight are added and the ninth is named in the same
    // box.
    outcome = {true, 8, {QStringLiteral("Ctrl+Alt+1")}, {}};
    offer().OfferOnce(GnomeWayland);
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[1].text.contains(QStringLiteral("Se añadieron 8 teclas rápidas")));
    EXPECT_TRUE(boxes.shown[1].text.contains(QStringLiteral("No se añadieron Ctrl+Alt+1: ya las usan atajos suyos")));

    // A refusal of GNOME's settings is an error box, and the question is not asked again either.
    QFile::remove(ini());
    // With the earlier boxes gone, index 0 is again the question and index 1 the report on the
    // write.
    boxes.shown.clear();
    boxes.answers = {MessageBoxes::Yes};
    outcome = {false, 0, {}, QStringLiteral("bloqueada")};
    offer().OfferOnce(GnomeWayland);
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[1].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes.shown[1].text,
              QStringLiteral("No se pudieron añadir las teclas rápidas a los atajos de GNOME: bloqueada."));
    // The answer is stored even though the write failed, and that is what keeps the question from
    // coming back.
    EXPECT_EQ(remembered(), QStringLiteral("si"));
}

} // namespace
