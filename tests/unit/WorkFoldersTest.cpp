// Where the program's files go, and what it does with things planted in those places: links, folders
// of another user, folders open to others, files in the place of folders, stale office files.
#include "OfficeProfile.h"
#include "WorkFolders.h"

#include "ScopedEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tervio;
using tervio::test::ScopedEnv;

namespace {

constexpr uid_t OtherUser = 65534; // nobody

// Uses lstat so that a link is reported as a link, not as what it points to. The result keeps the
// file type bits, so one comparison such as S_IFDIR | 0700 checks both kind and permissions. A
// path that can't be examined gives 0, which matches none of the expected modes.
mode_t modeOf(const QString& path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// False on a short write as well as on a failed open, so a fixture that isn't fully written stops
// the test at its ASSERT.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The marker text tells a file that can't be opened from one that is empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Changes a link itself, not its target. The uid is passed as the group id too. Giving a file to
// another user needs root, so the cases that use OtherUser stop at their ASSERT without it.
bool chownTo(const QString& path, uid_t uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

// A test home with the three XDG folders the program uses, each 0700 as the system makes them.
class WorkFoldersTest : public ::testing::Test
{
protected:
    // The environment variables are already set when this runs, as they are members built with the
    // fixture; here the folders they name come into being. The chmod is explicit because the mode
    // mkpath leaves depends on the umask.
    void SetUp() override
    {
        for (const char* name : {"run", "cache", "state", "home", "elsewhere"}) {
            ASSERT_TRUE(QDir().mkpath(path(name)));
            ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), 0700), 0);
        }
        // Somewhere a planted link may point: it must stay untouched.
        ASSERT_TRUE(writeFile(path("elsewhere/secret"), "not yours"));
    }

    // Plain joining: a trailing slash in the argument is kept, which the checks on folder results
    // depend on.
    QString path(const QString& relative) const { return m_root.path() + u'/' + relative; }

    // Must stay the first member. The variables below build their values from its path, and as
    // members are destroyed in reverse order, they go before the folder is deleted.
    QTemporaryDir m_root;
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", (m_root.path() + "/run").toLocal8Bit()};
    ScopedEnv m_cache{"XDG_CACHE_HOME", (m_root.path() + "/cache").toLocal8Bit()};
    ScopedEnv m_state{"XDG_STATE_HOME", (m_root.path() + "/state").toLocal8Bit()};
    // Fallbacks below the home folder land in the test root as well, so the tests don't touch the
    // real home.
    ScopedEnv m_home{"HOME", (m_root.path() + "/home").toLocal8Bit()};
};

} // namespace

TEST_F(WorkFoldersTest, EachKindOfFileHasItsPlace)
{
    // Folder results end in a slash, file results don't; callers append names directly to the
    // former.
    EXPECT_EQ(WorkFolders::privateTemp(), path("run/tervio-desktop/"));
    EXPECT_EQ(WorkFolders::unsentState(), path("state/tervio-desktop/"));
    EXPECT_EQ(WorkFolders::officeProfile(42), path("run/tervio-desktop/office-42/"));
    EXPECT_EQ(WorkFolders::officeBootstrapFile(), path("run/tervio-desktop/office-bridge.ini"));
    EXPECT_EQ(WorkFolders::officeExtensionsCache(), path("run/tervio-desktop/office-extensions"));
    // Nothing here made these two folders, so asking for a place has already created it with mode
    // 0700.
    for (const char* folder : {"run/tervio-desktop", "state/tervio-desktop"})
        EXPECT_EQ(modeOf(path(folder)), S_IFDIR | 0700u) << folder;

    // Without a runtime folder, or with one that others may write in: the user's cache.
    {
        // The override lives in this block alone. The check after it needs the runtime variable
        // set again, otherwise it would test the unset case twice.
        const ScopedEnv none = ScopedEnv::unset("XDG_RUNTIME_DIR");
        EXPECT_EQ(WorkFolders::privateTemp(), path("cache/tervio-desktop/"));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path("run")).constData(), 0777), 0);
    EXPECT_EQ(WorkFolders::privateTemp(), path("cache/tervio-desktop/"));
    // Defaults below the home folder when the variables are unset; missing parents are made 0700.
    const ScopedEnv noState = ScopedEnv::unset("XDG_STATE_HOME");
    EXPECT_EQ(WorkFolders::unsentState(), path("home/.local/state/tervio-desktop/"));
    // The state folder itself had to be made on the way, and it is as private as the program's
    // folder inside it.
    EXPECT_EQ(modeOf(path("home/.local/state")), S_IFDIR | 0700u);
}

// With both the runtime and the cache folder open to others there is no further fallback for
// temporary files, and the state folder has none either: both calls must throw.
TEST_F(WorkFoldersTest, NoPrivatePlaceStopsWithAClearMessage)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path("run")).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path("cache")).constData(), 0777), 0);
    // 0757 denies writing to the group and grants it to others, so the others' write bit alone has
    // to be enough for a refusal.
    ASSERT_EQ(::chmod(QFile::encodeName(path("state")).constData(), 0757), 0);
    for (const std::function<QString()>& folder : {std::function<QString()>(&WorkFolders::privateTemp),
                                                   std::function<QString()>(&WorkFolders::unsentState)}) {
        try {
            folder();
            // Reached only if the call returned. Another exception type would pass the catch below
            // and fail the test on its own.
            ADD_FAILURE() << "no error";
        } catch (const WorkFolderError& error) {
            EXPECT_TRUE(QString(error.what()).startsWith("No se pudo preparar la carpeta privada para ")) << error.what();
            EXPECT_TRUE(QString(error.what()).contains("Otros usuarios pueden escribir en la carpeta ")) << error.what();
        }
    }
    // The parent is checked before anything is made in it, so a refusal leaves no folder behind.
    EXPECT_FALSE(QFileInfo::exists(path("state/tervio-desktop")));
}

// Each planted thing, in each location: never followed or used; what the user may still need (a folder
// of their own that others could only read) is kept and closed.
TEST_F(WorkFoldersTest, PlantedThingsInEachLocation)
{
    // One of the places where the program keeps private files, with the call that prepares it.
    struct Location
    {
        const char* name;
        const char* folder; // relative to the test root
        std::function<QString()> make;
        // Unsets the runtime variable for this row, which sends privateTemp to the cache folder.
        bool withoutRuntime;
    };
    const Location locations[] = {
        {"runtime", "run/tervio-desktop", &WorkFolders::privateTemp, false},
        {"cache", "cache/tervio-desktop", &WorkFolders::privateTemp, true},
        {"state", "state/tervio-desktop", &WorkFolders::unsentState, false},
    };
    // NewEmptyFolder means that what stood there is moved out of the way and a fresh folder made.
    // KeptAndClosed means that the same folder stays with its contents and its mode becomes 0700.
    enum class Then { NewEmptyFolder, KeptAndClosed };
    struct Plant
    {
        const char* name;
        // Puts the thing at the given path and returns false if it couldn't. The second argument
        // is the folder that planted links point to.
        std::function<bool(const QString& at, const QString& elsewhere)> plant;
        Then then;
    };
    const Plant plants[] = {
        {"a link to another folder",
         [](const QString& at, const QString& elsewhere) { return QFile::link(elsewhere, at); }, Then::NewEmptyFolder},
        {"a folder of another user",
         [](const QString& at, const QString&) {
             return QDir().mkdir(at) && writeFile(at + "/planted.wav", "x") && chownTo(at + "/planted.wav", OtherUser) &&
                    chownTo(at, OtherUser);
         },
         Then::NewEmptyFolder},
        {"a folder of ours that others may write in, with a link inside",
         [](const QString& at, const QString& elsewhere) {
             // The folder belongs to the user, yet others could have put anything in it, so it is
             // given up whole; the link inside must not survive at the old path.
             return QDir().mkdir(at) && QFile::link(elsewhere + "/secret", at + "/tmp17.wav") &&
                    ::chmod(QFile::encodeName(at).constData(), 0777) == 0;
         },
         Then::NewEmptyFolder},
        {"a file in the place of the folder", [](const QString& at, const QString&) { return writeFile(at, "file"); },
         Then::NewEmptyFolder},
        {"a folder of ours readable by others",
         [](const QString& at, const QString&) {
             // 0755 lets others read but not write, so the contents can only be the user's own.
             // Here the dictation must still be there afterwards, which is why this case differs
             // from the 0777 one.
             return QDir().mkdir(at) && writeFile(at + "/SIN_ENVIAR.x.1.wav", "dictation") &&
                    ::chmod(QFile::encodeName(at).constData(), 0755) == 0;
         },
         Then::KeptAndClosed},
    };

    // Three locations with five plants each give fifteen combinations, and each starts from a
    // newly made parent folder.
    for (const Location& location : locations) {
        for (const Plant& plant : plants) {
            SCOPED_TRACE(std::string(location.name) + ": " + plant.name);
            const QString at = path(location.folder);
            const QString parent = QFileInfo(at).path();
            // Folders set aside by the previous combination lie in this parent too, and would
            // spoil the count at the end of the loop.
            QDir(parent).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(parent));
            ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 0700), 0);
            ASSERT_TRUE(plant.plant(at, path("elsewhere"))) << "cannot plant (another user's folder needs root)";
            // An optional, because the override has to last until the end of this round and not
            // just to the end of the if.
            std::optional<ScopedEnv> noRuntime;
            if (location.withoutRuntime)
                noRuntime.emplace(ScopedEnv::unset("XDG_RUNTIME_DIR"));

            // The path handed out is the same whatever was planted; only what stands there
            // changes.
            EXPECT_EQ(location.make(), at + '/');

            // Since modeOf doesn't follow links, a link left in place would show here even if it
            // led to a private folder.
            EXPECT_EQ(modeOf(at), S_IFDIR | 0700u);
            struct stat info{};
            ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &info), 0);
            EXPECT_EQ(info.st_uid, ::geteuid());
            // QDir::System makes broken links and special files show up in the list, which would
            // otherwise pass as an empty folder.
            const QStringList inside = QDir(at).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            if (plant.then == Then::KeptAndClosed)
                EXPECT_EQ(inside, QStringList{"SIN_ENVIAR.x.1.wav"});
            else
                EXPECT_EQ(inside, QStringList{});
            // What the link pointed to is as it was; what stood there was not deleted but set aside.
            EXPECT_EQ(readFile(path("elsewhere/secret")), "not yours");
            // The link's target folder must have gained no files, which would happen if the
            // program had worked through the link.
            EXPECT_EQ(QDir(path("elsewhere")).entryList(QDir::Files), QStringList{"secret"});
            const QStringList aside = QDir(parent).entryList({"tervio-desktop.apartada-*"}, QDir::AllEntries | QDir::System);
            const bool wasLink = QString(plant.name).startsWith("a link");
            // A link is removed without leaving anything aside, since its target is untouched. The
            // foreign folder, the 0777 folder and the plain file each leave one entry, and the
            // 0755 folder leaves none because it was kept.
            EXPECT_EQ(aside.size(), plant.then == Then::NewEmptyFolder && !wasLink ? 1 : 0) << aside.join(' ').toStdString();
        }
    }
}

TEST_F(WorkFoldersTest, PrivateFilesReplaceWhatStoodThereAndAreTheUsersAlone)
{
    // This call also creates the folder, which the plants below need in order to put a file in it.
    const QString folder = WorkFolders::privateTemp();
    const QString bootstrap = WorkFolders::officeBootstrapFile();
    const struct
    {
        const char* name;
        std::function<bool()> plant;
    } cases[] = {
        {"nothing", [] { return true; }},
        {"a stale file readable by all",
         [&] { return writeFile(bootstrap, "[Bootstrap]\nUNO_TYPES=file:///planted.rdb\n") &&
                      ::chmod(QFile::encodeName(bootstrap).constData(), 0644) == 0; }},
        {"a link to another file", [&] { return QFile::link(path("elsewhere/secret"), bootstrap); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous round's file. In the first round there is none and the failed
        // removal doesn't matter.
        QFile::remove(bootstrap);
        ASSERT_TRUE(c.plant());
        WorkFolders::writePrivateFile(bootstrap, "[Bootstrap]\nours\n");
        EXPECT_EQ(readFile(bootstrap), "[Bootstrap]\nours\n");
        // Reading the content follows links and so can't tell a link from a file; the mode can. It
        // also shows that the 0644 of the stale file was not carried over.
        EXPECT_EQ(modeOf(bootstrap), S_IFREG | 0600u);
        EXPECT_EQ(readFile(path("elsewhere/secret")), "not yours");
        // Hidden files are listed as well, so a temporary file left beside the target would be
        // noticed.
        EXPECT_EQ(QDir(folder).entryList(QDir::Hidden | QDir::Files), QStringList{"office-bridge.ini"});
    }
    // A write that cannot happen says so: nothing is used as it was.
    EXPECT_THROW(WorkFolders::writePrivateFile(folder + "missing/office-bridge.ini", "x"), WorkFolderError);
}

TEST_F(WorkFoldersTest, TheOfficeExtensionCacheIsTakenOnlyFromAPrivateFolderOfTheUser)
{
    // An office installation of build "b1" and a profile to seed.
    const QString program = path("office-program");
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(writeFile(program + "/versionrc", "[Version]\nbuildid=b1\n"));
    // The profile takes its build id from versionrc in the program folder, here "b1", and the same
    // profile object serves the cases below.
    const office::OfficeProfile profile(WorkFolders::officeProfile(7), program);

    // The good copy carries the matching id "b1" in each case, so a refusal can come only from how
    // the cache stands there: a link, its mode or its owner.
    const QString good = path("elsewhere/extensions");
    ASSERT_TRUE(QDir().mkpath(good));
    ASSERT_TRUE(writeFile(good + "/buildid", "b1"));
    ASSERT_TRUE(writeFile(good + "/registration.xml", "registered"));
    ASSERT_EQ(::chmod(QFile::encodeName(good).constData(), 0700), 0);

    const QString cache = WorkFolders::officeExtensionsCache();
    const struct
    {
        const char* name;
        std::function<bool()> plant;
        // Whether seedExtensions must accept the cache and copy it into the profile.
        bool taken;
    } cases[] = {
        {"the user's own copy", [&] { return QDir().rename(good, cache); }, true},
        {"a link to a copy", [&] { return QFile::link(good, cache); }, false},
        {"a copy others may write in",
         [&] { return QDir().rename(good, cache) && ::chmod(QFile::encodeName(cache).constData(), 0777) == 0; }, false},
        {"a copy of another user", [&] { return QDir().rename(good, cache) && chownTo(cache, OtherUser); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.plant());
        // Without this the registration copied by an earlier accepted case would still be there
        // and hide a refusal.
        QDir(profile.folder()).removeRecursively();
        ASSERT_TRUE(profile.create());
        EXPECT_EQ(profile.seedExtensions(cache), c.taken);
        EXPECT_EQ(QFileInfo::exists(profile.folder() + "user/extensions/registration.xml"), c.taken);
        // Back where it was for the next case.
        if (QFileInfo(cache).isSymLink())
            QFile::remove(cache);
        else {
            // Owner, mode and place are undone in turn, so the next case finds the good copy as it
            // was first made. Where a case changed none of the first two, these steps alter
            // nothing. For a link, removing it is enough, as the copy never moved.
            ASSERT_TRUE(chownTo(cache, ::geteuid()));
            ASSERT_EQ(::chmod(QFile::encodeName(cache).constData(), 0700), 0);
            ASSERT_TRUE(QDir().rename(cache, good));
        }
    }
    // Keeping a new registration never writes through a link planted as the cache.
    ASSERT_TRUE(QFile::link(good, cache));
    ASSERT_TRUE(QDir().mkpath(profile.folder() + "user/extensions"));
    // The new registration has id "b2" and the link's target "b1", so the reads below tell which
    // of the two folders was written.
    ASSERT_TRUE(writeFile(profile.folder() + "user/extensions/buildid", "b2"));
    profile.keepExtensions(cache);
    EXPECT_EQ(readFile(good + "/buildid"), "b1");
    // The link is replaced by a real folder, and the new registration goes in there.
    EXPECT_FALSE(QFileInfo(cache).isSymLink());
    EXPECT_EQ(readFile(cache + "/buildid"), "b2");
}

// The program folder: a build keeps the executable's folder, an installed program (its shared data
// folder beside it as installed) a per-user folder, TERVIO_HOME wins over both.
TEST_F(WorkFoldersTest, TheProgramFolderRule)
{
    // usr/bin with usr/share/tervio-desktop next to it is what makes a program count as installed;
    // build has no such neighbour.
    ASSERT_TRUE(QDir().mkpath(path("usr/bin")));
    ASSERT_TRUE(QDir().mkpath(path("usr/share/tervio-desktop")));
    ASSERT_TRUE(QDir().mkpath(path("build")));
    const QString data = path("home/.local/share");
    const struct
    {
        const char* name;
        // The TERVIO_HOME value; empty stands for not set. A missing final slash is added to the
        // resulting folder, and one already there isn't doubled.
        QString home;
        QString executable;
        QString dataHome;
        QString folder;
        // True only where the folder lies below the user's data folder. With TERVIO_HOME, or when
        // the executable's folder is used, it is false.
        bool perUser;
        // Independent of the folder chosen: with TERVIO_HOME over an install the folder is
        // "mine/", but the shipped defaults and the policy file are still found from the
        // executable.
        bool installed;
    } cases[] = {
        {"a build folder", "", path("build"), data, path("build/"), false, false},
        {"installed", "", path("usr/bin"), data, data + "/tervio-desktop/", true, true},
        {"installed, executable folder with a slash", "", path("usr/bin/"), data, data + "/tervio-desktop/", true, true},
        {"TERVIO_HOME over a build", path("mine"), path("build"), data, path("mine/"), false, false},
        {"TERVIO_HOME over an install", path("mine/"), path("usr/bin"), data, path("mine/"), false, true},
        {"installed without any home folder", "", path("usr/bin"), "", path("usr/bin/"), false, true},
        {"a relative data folder is not used", "", path("usr/bin"), "rel/share", path("usr/bin/"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three values are passed in, so the rule is tested without changing the process's
        // environment.
        const WorkFolders::ProgramPlace place = WorkFolders::programPlace(c.home, c.executable, c.dataHome);
        EXPECT_EQ(place.folder, c.folder);
        EXPECT_EQ(place.perUser, c.perUser);
        EXPECT_EQ(place.defaults, c.installed ? path("usr/share/tervio-desktop/") : QString());
        // <sysconfdir>/tervio-desktop (/etc for a program in /usr/bin), found below the root of an
        // unpacked package as well.
        if (c.installed) {
            // The policy path has to stay below the test root. A result of the real /etc would
            // satisfy the ending alone.
            EXPECT_TRUE(place.policyFile.startsWith(m_root.path() + '/')) << place.policyFile.toStdString();
            EXPECT_TRUE(place.policyFile.endsWith("/etc/tervio-desktop/servidores.ini")) << place.policyFile.toStdString();
        } else
            EXPECT_EQ(place.policyFile, QString());
    }

    // This process, from its environment: the tests run from the build folder.
    const ScopedEnv noHome = ScopedEnv::unset("TERVIO_HOME");
    // The overload without arguments takes its values from the process, so TERVIO_HOME must be
    // unset for the executable's folder to win.
    EXPECT_EQ(WorkFolders::programPlace().folder, QCoreApplication::applicationDirPath() + '/');
    EXPECT_FALSE(WorkFolders::programPlace().perUser);
}

TEST_F(WorkFoldersTest, AnInstalledProgramsFolderIsMadePrivateAndSeededOnce)
{
    ASSERT_TRUE(QDir().mkpath(path("usr/bin")));
    // The extra "sub" folder checks that seeding copies plain files and leaves folders out.
    ASSERT_TRUE(QDir().mkpath(path("usr/share/tervio-desktop/sub")));
    ASSERT_TRUE(writeFile(path("usr/share/tervio-desktop/pedales.ini"), "[shipped]\r\n"));
    ASSERT_TRUE(writeFile(path("usr/share/tervio-desktop/log.ini"), "[Registro]\r\n"));
    // Working out the place creates nothing; the folders below home appear in
    // prepareProgramFolder.
    const WorkFolders::ProgramPlace place = WorkFolders::programPlace("", path("usr/bin"), path("home/.local/share"));

    WorkFolders::prepareProgramFolder(place);
    EXPECT_EQ(modeOf(place.folder), S_IFDIR | 0700u);
    EXPECT_EQ(modeOf(path("home/.local")), S_IFDIR | 0700u); // missing parents too
    EXPECT_EQ(readFile(place.folder + "pedales.ini"), "[shipped]\r\n");
    // The copy gets 0600 whatever mode the shipped file has.
    EXPECT_EQ(modeOf(place.folder + "pedales.ini"), S_IFREG | 0600u);
    EXPECT_FALSE(QFileInfo::exists(place.folder + "sub"));

    // What the user has (changed or removed on purpose later) is theirs: only missing files come back.
    ASSERT_TRUE(writeFile(place.folder + "pedales.ini", "[mine]\r\n"));
    ASSERT_TRUE(QFile::remove(place.folder + "log.ini"));
    // A link now has the name of a shipped file. It counts as present, so the second call must
    // neither replace it nor write through it into its target.
    ASSERT_TRUE(QFile::link(path("elsewhere/secret"), place.folder + "log.ini"));
    WorkFolders::prepareProgramFolder(place);
    // The second call runs on an already seeded folder and must leave the changed text alone.
    EXPECT_EQ(readFile(place.folder + "pedales.ini"), "[mine]\r\n");
    EXPECT_TRUE(QFileInfo(place.folder + "log.ini").isSymLink());
    EXPECT_EQ(readFile(path("elsewhere/secret")), "not yours");
}

TEST_F(WorkFoldersTest, AProgramFolderThatCannotBeMadeSaysWhichAndWhy)
{
    ASSERT_TRUE(QDir().mkpath(path("usr/bin")));
    ASSERT_TRUE(QDir().mkpath(path("usr/share/tervio-desktop")));
    // A file where a folder should be fails for every user, root included (a read-only or full disk
    // fails the same mkdir).
    ASSERT_TRUE(writeFile(path("home/.local"), "a file"));
    // The blocked path raises no error yet: the place is only computed here, and the failure comes
    // when the folder is to be made.
    const WorkFolders::ProgramPlace place = WorkFolders::programPlace("", path("usr/bin"), path("home/.local/share"));
    try {
        WorkFolders::prepareProgramFolder(place);
        ADD_FAILURE() << "no error";
    } catch (const WorkFolderError& error) {
        // The message must name the path that stands in the way, so that the user can find it.
        EXPECT_TRUE(QString(error.what()).contains(path("home/.local"))) << error.what();
    }
    // TERVIO_HOME there too.
    EXPECT_THROW(WorkFolders::prepareProgramFolder(WorkFolders::programPlace(path("home/.local/x"), path("build"), "")),
                 WorkFolderError);
}
