// The nine keys written into GNOME's own custom shortcuts by `tervio-desktop --atajos-gnome` and taken out by
// `--quitar-atajos-gnome`, against a private settings store: GSettings' key file back end under the test's
// own XDG_CONFIG_HOME, read back with the gsettings program. The user's own entries are never touched.

#include "GnomeShortcuts.h"

#include "CannotRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tervio;

namespace {

const QString ListSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
// This schema has no fixed place in the store. It must be used together with a path, which
// gsettings takes as "schema:path"; the list schema needs none.
const QString EntrySchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
const QString Base = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");

// The result of one finished program. The code stays -1 when the program did not start, did not
// end in time or crashed, so a check for 0 or 1 fails in those cases.
struct Finished
{
    int code = -1;
    QString out;
    QString err;
};

// Runs the real program as a separate process and reads the result back with gsettings under the
// same environment. What is checked is therefore what reached the store, not what the program
// holds in memory. Each test gets a new folder and so begins with an empty store.
class GnomeStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty() || !GnomeShortcuts::Available()) {
            TERVIO_CANNOT_RUN("needs gsettings and GNOME's shortcut schemas (gnome-settings-daemon-common)");
        }
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    }

    QProcessEnvironment environment() const
    {
        // Starts from the environment of the test run and replaces three values. The key file back
        // end stores under XDG_CONFIG_HOME, so pointing that at the temporary folder keeps the
        // desktop shortcuts of whoever runs the tests out of reach.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
        env.insert(QStringLiteral("TERVIO_HOME"), m_dir.filePath(QStringLiteral("home")));
        return env;
    }

    // An empty `env` means the private environment, so a caller who leaves it out cannot reach the
    // real settings by mistake. A caller who passes one should build it from environment().
    Finished run(const QString& program, const QStringList& arguments, QProcessEnvironment env = {}) const
    {
        QProcess process;
        process.setProcessEnvironment(env.isEmpty() ? environment() : env);
        process.start(program, arguments);
        Finished result;
        // This is false when the program could not be started as well as after 20 seconds. After
        // the kill a second wait collects the process before its object is destroyed.
        if (!process.waitForFinished(20'000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // After a crash Qt's exit code has no meaning, so a crash is turned into -1.
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    Finished agent(const char* option) const
    {
        return run(qEnvironmentVariable("TERVIO_BUILD_DIR") + QStringLiteral("/tervio-desktop"),
                   {QString::fromLatin1(option)});
    }

    void set(const QString& schema, const QString& key, const QString& value) const
    {
        const Finished done = run(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
        ASSERT_EQ(done.code, 0) << done.err.toStdString();
    }

    // gsettings prints values in GVariant text form, so strings come back with their quotes: a
    // command reads 'x' and an unset one reads ''. The expected values in the tests carry these
    // quotes too.
    QString get(const QString& schema, const QString& key) const
    {
        return run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key}).out.trimmed();
    }

    QString entry(const QString& path, const char* key) const
    {
        return get(EntrySchema + QLatin1Char(':') + path, QString::fromLatin1(key));
    }

    // The list of entries, as paths.
    QStringList list() const
    {
        QStringList out;
        static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
        // Picks out whatever stands between single quotes, in order. An empty list is printed as
        // "@as []", which has no quotes and so gives no paths.
        for (auto it = quoted.globalMatch(get(ListSchema, QStringLiteral("custom-keybindings"))); it.hasNext();)
            out << it.next().captured(1);
        return out;
    }

    // The user's own entries: a terminal on Super+T and something of theirs on Ctrl+Alt+1 (written the way
    // GNOME's settings write Control).
    void userEntries() const
    {
        set(EntrySchema + QLatin1Char(':') + Base + QStringLiteral("custom0/"), QStringLiteral("name"),
            QStringLiteral("Terminal"));
        set(EntrySchema + QLatin1Char(':') + Base + QStringLiteral("custom0/"), QStringLiteral("command"),
            QStringLiteral("gnome-terminal"));
        set(EntrySchema + QLatin1Char(':') + Base + QStringLiteral("custom0/"), QStringLiteral("binding"),
            QStringLiteral("<Super>t"));
        set(EntrySchema + QLatin1Char(':') + Base + QStringLiteral("custom1/"), QStringLiteral("name"),
            QStringLiteral("Mi script"));
        set(EntrySchema + QLatin1Char(':') + Base + QStringLiteral("custom1/"), QStringLiteral("command"),
            QStringLiteral("/home/u/bin/script --x"));
        set(EntrySchema + QLatin1Char(':') + Base + QStringLiteral("custom1/"), QStringLiteral("binding"),
            QStringLiteral("<Primary><Alt>1"));
        set(ListSchema, QStringLiteral("custom-keybindings"), QStringLiteral("['%1custom0/', '%1custom1/']").arg(Base));
    }

    // The paths expected from the program, in the order of HotkeyTable. GrabPlay is left out for
    // tests with userEntries(), where Ctrl+Alt+1 already belongs to the user.
    QStringList ours(bool withoutGrabPlay = false) const
    {
        QStringList out;
        for (const HotkeyDefinition& key : HotkeyTable) {
            if (!(withoutGrabPlay && key.key == Hotkey::GrabPlay))
                out << GnomeShortcuts::EntryPath(key);
        }
        return out;
    }

    QString program() const { return qEnvironmentVariable("TERVIO_BUILD_DIR") + QStringLiteral("/tervio-desktop"); }

    QTemporaryDir m_dir;
};

TEST(GnomeShortcutTexts, NineKeysInGnomeForm)
{
    const struct
    {
        Hotkey key;
        const char* accelerator;
        const char* command;
    } cases[] = {
        {Hotkey::TeclaPlay, "<Super>z", "/usr/bin/tervio-desktop --action TeclaPlay"},
        {Hotkey::TeclaRwd, "<Super>x", "/usr/bin/tervio-desktop --action TeclaRwd"},
        {Hotkey::TeclaFwd, "<Super>c", "/usr/bin/tervio-desktop --action TeclaFwd"},
        {Hotkey::GrabPlay, "<Control><Alt>1", "/usr/bin/tervio-desktop --action GrabPlay"},
        {Hotkey::GrabRwd, "<Control><Alt>2", "/usr/bin/tervio-desktop --action GrabRwd"},
        {Hotkey::GrabFwd, "<Control><Alt>3", "/usr/bin/tervio-desktop --action GrabFwd"},
        {Hotkey::GrabRec, "<Control><Alt>4", "/usr/bin/tervio-desktop --action GrabRec"},
        {Hotkey::GrabSave, "<Control><Alt>5", "/usr/bin/tervio-desktop --action GrabSave"},
        {Hotkey::GrabSign, "<Control><Alt>6", "/usr/bin/tervio-desktop --action GrabSign"},
    };
    // The entry path is built from the key's name and not from a running number such as GNOME's
    // custom0. The program can thus recognise its own entries later and does not collide with the
    // user's.
    for (const auto& c : cases) {
        const HotkeyDefinition& key = DefinitionOf(c.key);
        EXPECT_EQ(GnomeShortcuts::Accelerator(key), QLatin1String(c.accelerator)) << key.name;
        EXPECT_EQ(GnomeShortcuts::Command(QStringLiteral("/usr/bin/tervio-desktop"), key), QLatin1String(c.command));
        EXPECT_EQ(GnomeShortcuts::EntryPath(key),
                  Base + QStringLiteral("tervio-desktop-") + QLatin1String(key.name) + QLatin1Char('/'));
    }
    // A build folder with a blank or a quote in its name: quoted as GNOME splits the command.
    EXPECT_EQ(GnomeShortcuts::Command(QStringLiteral("/home/ana/mis cosas/it's/tervio-desktop"),
                                      DefinitionOf(Hotkey::GrabRec)),
              QStringLiteral("'/home/ana/mis cosas/it'\\''s/tervio-desktop' --action GrabRec"));
}

TEST(GnomeShortcutTexts, OneCombinationHoweverWritten)
{
    // Modifiers are lower-cased, brought to one name and sorted, so the spelling and the order no
    // longer matter. "<Mod1><Control>1" becomes alt and control, then "<alt><control>1", the same
    // as "<Primary><Alt>1". A text with modifiers but no key, or with an unclosed bracket, gives
    // an empty result.
    const struct
    {
        const char* text;
        const char* normalized;
    } cases[] = {
        {"<Control><Alt>1", "<alt><control>1"},
        {"<Primary><Alt>1", "<alt><control>1"},
        {"<Alt><Ctrl>1", "<alt><control>1"},
        {"<Mod1><Control>1", "<alt><control>1"},
        {"<Super>z", "<super>z"},
        {"<Mod4>Z", "<super>z"},
        {" <Super>z ", "<super>z"},
        {"<Super><Shift>z", "<shift><super>z"},
        {"", ""},
        {"<Super>", ""},
        {"disabled", "disabled"},
        {"<Super z", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GnomeShortcuts::NormalizedAccelerator(QString::fromLatin1(c.text)), QLatin1String(c.normalized))
            << c.text;
}

TEST_F(GnomeStore, WritesTheNineKeysIntoAnEmptyStore)
{
    const Finished done = agent("--atajos-gnome");
    ASSERT_EQ(done.code, 0) << done.err.toStdString();
    EXPECT_TRUE(done.out.contains(QStringLiteral("Se añadieron 9 teclas"))) << done.out.toStdString();
    // Compares the whole list, so the order must follow HotkeyTable and nothing else may have been
    // added.
    EXPECT_EQ(list(), ours());
    for (const HotkeyDefinition& key : HotkeyTable) {
        const QString path = GnomeShortcuts::EntryPath(key);
        EXPECT_EQ(entry(path, "binding"), QLatin1Char('\'') + GnomeShortcuts::Accelerator(key) + QLatin1Char('\''));
        EXPECT_EQ(entry(path, "command"),
                  QLatin1Char('\'') + GnomeShortcuts::Command(program(), key) + QLatin1Char('\''));
        EXPECT_EQ(entry(path, "name"),
                  QStringLiteral("'Tervio Desktop: ") + HotkeyDescription(key.key) + QLatin1Char('\''));
    }
    // The next start asks no more.
    QFile remembered(m_dir.filePath(QStringLiteral("home/escritorio.ini")));
    // The program notes in its own folder that the question about shortcuts has been settled.
    // Writing them from the command line has to leave the same note.
    ASSERT_TRUE(remembered.open(QIODevice::ReadOnly));
    EXPECT_TRUE(remembered.readAll().contains("AtajosPreguntados=si"));
}

TEST_F(GnomeStore, KeepsTheUsersOwnEntriesAndTheirCombinations)
{
    userEntries();
    const Finished done = agent("--atajos-gnome");
    ASSERT_EQ(done.code, 0) << done.err.toStdString();
    // The user's "<Primary><Alt>1" and GrabPlay's "<Control><Alt>1" normalise to the same
    // combination, so that key is left to the user: 9 - 1 = 8.
    EXPECT_TRUE(done.out.contains(QStringLiteral("Se añadieron 8 teclas"))) << done.out.toStdString();
    EXPECT_TRUE(done.out.contains(QStringLiteral("No se añadieron Ctrl+Alt+1"))) << done.out.toStdString();
    // The user's entries stay at the front in their old order, and the new ones are appended.
    EXPECT_EQ(list(), QStringList({Base + QStringLiteral("custom0/"), Base + QStringLiteral("custom1/")}) + ours(true));
    EXPECT_EQ(entry(Base + QStringLiteral("custom1/"), "binding"), QStringLiteral("'<Primary><Alt>1'"));
    EXPECT_EQ(entry(Base + QStringLiteral("custom1/"), "command"), QStringLiteral("'/home/u/bin/script --x'"));
    EXPECT_EQ(entry(Base + QStringLiteral("custom0/"), "name"), QStringLiteral("'Terminal'"));
    // The skipped key must have no entry at all, not merely be missing from the list; an entry
    // that was not written reads as an empty string.
    EXPECT_EQ(entry(GnomeShortcuts::EntryPath(DefinitionOf(Hotkey::GrabPlay)), "binding"), QStringLiteral("''"));
}

TEST_F(GnomeStore, WritingTwiceListsEachEntryOnce)
{
    userEntries();
    ASSERT_EQ(agent("--atajos-gnome").code, 0);
    // Two entries of the user and eight of the program, 10 paths in all.
    const QStringList once = list();
    // The user adds one more of their own in between; a copy of ours found twice is taken out too.
    set(ListSchema, QStringLiteral("custom-keybindings"),
        QStringLiteral("['%1', '%2custom2/', '%3']").arg(once.join(QStringLiteral("', '")), Base, ours(true).first()));
    ASSERT_EQ(agent("--atajos-gnome").code, 0);
    // The list written just before had 12 paths: these 10, the new custom2 and a repeat of the
    // program's first entry. The second run drops the repeat, keeps the first occurrence in its
    // place and leaves 11.
    EXPECT_EQ(list(), once + QStringList{Base + QStringLiteral("custom2/")});
    EXPECT_EQ(entry(GnomeShortcuts::EntryPath(DefinitionOf(Hotkey::GrabRec)), "binding"),
              QStringLiteral("'<Control><Alt>4'"));
}

TEST_F(GnomeStore, RemovingTakesOnlyOurEntries)
{
    userEntries();
    ASSERT_EQ(agent("--atajos-gnome").code, 0);
    const Finished done = agent("--quitar-atajos-gnome");
    ASSERT_EQ(done.code, 0) << done.err.toStdString();
    // Eight, not nine, because GrabPlay was not added while the user held its combination. The
    // count is of entries found in the list.
    EXPECT_TRUE(done.out.contains(QStringLiteral("Se quitaron 8 atajos"))) << done.out.toStdString();
    EXPECT_EQ(list(), QStringList({Base + QStringLiteral("custom0/"), Base + QStringLiteral("custom1/")}));
    EXPECT_EQ(entry(Base + QStringLiteral("custom0/"), "binding"), QStringLiteral("'<Super>t'"));
    EXPECT_EQ(entry(Base + QStringLiteral("custom1/"), "command"), QStringLiteral("'/home/u/bin/script --x'"));
    // Taking a path off the list would leave its values in the store, so the entries must be
    // emptied as well. GrabPlay goes through the same check although it was not written, and reads
    // as empty too.
    for (const HotkeyDefinition& key : HotkeyTable) {
        EXPECT_EQ(entry(GnomeShortcuts::EntryPath(key), "command"), QStringLiteral("''")) << key.name;
        EXPECT_EQ(entry(GnomeShortcuts::EntryPath(key), "binding"), QStringLiteral("''")) << key.name;
    }
    // Again: nothing of ours left, nothing else changed.
    const Finished again = agent("--quitar-atajos-gnome");
    // Finding nothing to remove counts as success, so the option can be run any number of times.
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("Se quitaron 0 atajos"))) << again.out.toStdString();
    EXPECT_EQ(list().size(), 2);
}

TEST_F(GnomeStore, WithoutGnomeSchemasSaysSo)
{
    QProcessEnvironment env = environment();
    // GSettings looks for schemas in the data folders and also in GSETTINGS_SCHEMA_DIR. The first
    // is pointed at a folder that does not exist and the second is removed, since either could
    // still supply GNOME's schemas.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), m_dir.filePath(QStringLiteral("nothing")));
    env.remove(QStringLiteral("GSETTINGS_SCHEMA_DIR"));
    const Finished done = run(program(), {QStringLiteral("--atajos-gnome")}, env);
    EXPECT_EQ(done.code, 1);
    EXPECT_TRUE(done.err.contains(QStringLiteral("no tiene los atajos de teclado de GNOME"))) << done.err.toStdString();
    // Nothing is remembered after this failure, so a later start on a desktop that has the schemas
    // is not treated as already asked.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("home/escritorio.ini"))));
}

} // namespace
