// The office layer's pieces that need no office: file kinds, Word's protection hash, the seeded
// profile, the watchdog.

#include "OfficeProfile.h"
#include "OfficeWatchdog.h"
#include "WordFileFormat.h"
#include "WordProtectionHash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace tervio::office;
using namespace std::chrono_literals;

// A PK start gives Docx even when those two bytes are the whole input, while one byte, "P" or D0,
// is too short to decide and gives NotWord. The comparison is on exact bytes, so lower-case "pk"
// fails.
TEST(WordFileFormat, KindIsTakenFromTheFirstTwoBytesOnly)
{
    const struct
    {
        QByteArray bytes;
        WordFileKind kind;
    } cases[] = {
        {QByteArray("PK\x03\x04rest"), WordFileKind::Docx},
        {QByteArray("PK"), WordFileKind::Docx},
        {QByteArray::fromHex("d0cf11e0a1b11ae1"), WordFileKind::Doc},
        {QByteArray("P"), WordFileKind::NotWord},
        {QByteArray(), WordFileKind::NotWord},
        {QByteArray("GIF89a"), WordFileKind::NotWord},
        {QByteArray("pk"), WordFileKind::NotWord},
        {QByteArray::fromHex("d0"), WordFileKind::NotWord},
        {QByteArray("{\\rtf1"), WordFileKind::NotWord},
    };
    // The bytes are printed as hex on failure because some rows hold unprintable data.
    for (const auto& c : cases)
        EXPECT_EQ(wordFileKindOf(c.bytes), c.kind) << c.bytes.toHex().constData();
    // A path that can't be read gives NotWord, so callers get no separate error for a missing
    // file.
    EXPECT_EQ(wordFileKind(QStringLiteral("/nonexistent/file.docx")), WordFileKind::NotWord);
    EXPECT_EQ(filterName(WordFileKind::Docx), QStringLiteral("MS Word 2007 XML"));
    EXPECT_EQ(filterName(WordFileKind::Doc), QStringLiteral("MS Word 97"));
    // An empty filter name is the answer for a kind that has no filter.
    EXPECT_TRUE(filterName(WordFileKind::NotWord).isEmpty());
}

// Only the last suffix decides, in either case of letters: "a.doc.docx" ends in docx and gives
// Docx. A name without a suffix, such as "report", falls to Docx too.
TEST(WordFileFormat, SaveAsWritesWord97OnlyForADocName)
{
    EXPECT_EQ(saveKindForName(QStringLiteral("/tmp/a.doc")), WordFileKind::Doc);
    EXPECT_EQ(saveKindForName(QStringLiteral("/tmp/A.DOC")), WordFileKind::Doc);
    EXPECT_EQ(saveKindForName(QStringLiteral("/tmp/D_EXAMENES.12.2015.06.19.0.RTF.docx")), WordFileKind::Docx);
    EXPECT_EQ(saveKindForName(QStringLiteral("/tmp/report")), WordFileKind::Docx);
    EXPECT_EQ(saveKindForName(QStringLiteral("/tmp/a.doc.docx")), WordFileKind::Docx);
}

TEST(WordFileFormat, ACompoundFileLoadsWithTheWordFilterTheOfficeDetected)
{
    // Word 6/95 and older files read with Word 97's filter come out empty: the detected one is kept.
    for (const char* word : {"MS Word 97", "MS Word 95", "MS WinWord 6.0", "MS WinWord 5", "MS Word 97 Vorlage"})
        EXPECT_EQ(compoundFileFilter(QString::fromLatin1(word)), QString::fromLatin1(word));
    // Anything else is not loaded as what it is (a spreadsheet in the report window): Word 97's filter refuses it.
    for (const char* other : {"", "MS Excel 97", "MS PowerPoint 97", "MS Works", "writer8"})
        EXPECT_EQ(compoundFileFilter(QString::fromLatin1(other)), QStringLiteral("MS Word 97")) << other;
}

// The key has 32 bits. For "Quilm" the expected 2800338704 is 0xA6E9C710: high word A6E9, low word
// C710. The mask 0xFFFF in the first check picks out such a low word.
TEST(WordProtectionHash, LegacyKeyMatchesWordsAlgorithm)
{
    // The low word is the classic verifier ("password" -> 83AF, as Excel's sheet protection shows it).
    EXPECT_EQ(wordLegacyPasswordKey(QStringLiteral("password")) & 0xFFFF, 0x83AFu);
    // An empty password gives key 0 and doesn't go through the general calculation's non-zero
    // results.
    EXPECT_EQ(wordLegacyPasswordKey(QString()), 0u);
    // Only 15 characters count; a character whose low byte is 0 counts by its high byte.
    EXPECT_EQ(wordLegacyPasswordKey(QStringLiteral("abcdefghijklmnopq")),
              wordLegacyPasswordKey(QStringLiteral("abcdefghijklmno")));
    // 0x4100 has low byte 00 and high byte 41, the code of "A", so both passwords feed the same
    // byte into the key.
    EXPECT_EQ(wordLegacyPasswordKey(QString(QChar(0x4100))), wordLegacyPasswordKey(QStringLiteral("A")));
    // Cross-checked against the Office Open XML standard's element-by-element walk of the XOR matrix.
    EXPECT_EQ(wordLegacyPasswordKey(QStringLiteral("Quilm")), 2800338704u);
}

TEST(WordProtectionHash, Sha512OverTheReversedKeyWithTheSalt)
{
    // The salt is the sixteen bytes 00 to 0F. It must stay as it is, since the expected hashes
    // below depend on it.
    QByteArray salt;
    for (char i = 0; i < 16; ++i)
        salt.append(i);
    // Values from an independent implementation of the same algorithm.
    EXPECT_EQ(wordProtectionHash(QStringLiteral("Quilm"), salt, 3).toBase64(),
              QByteArray("pOzq3GAzwNrbrUPpXVjSOBOQHgwMYVV7VDkaFZrLQInm8idedaKWHfCfqZdM52ubd/xVh2dSVChf+1EyeALkEQ=="));
    // Without a third argument the default repeat count applies, so this value pins that default
    // as well as the algorithm. Changing the default breaks this check and leaves the one with 3
    // intact.
    EXPECT_EQ(wordProtectionHash(QStringLiteral("Quilm"), salt).toBase64(),
              QByteArray("0OSQUHNngyBmh+EcL2on4qUwokeeYsQo/yIkBvmmpaESn/HydHmuqGkysresLJkbhD2eJGo2XeERheMYlTMA9A=="));
    // Unlike a case-folded comparison, the hash differs when just the first letter's case does.
    EXPECT_NE(wordProtectionHash(QStringLiteral("quilm"), salt, 3),
              wordProtectionHash(QStringLiteral("Quilm"), salt, 3));
}

// A temporary folder with two small ini files plays the office's program folder: bootstraprc
// supplies the product version and versionrc the build id, and both must turn up in the seeded
// XML.
TEST(OfficeProfile, SeedTakesTheVersionFromTheInstallationAndTurnsOffTheOfficesQuestions)
{
    QTemporaryDir program;
    QFile rc(program.filePath(QStringLiteral("bootstraprc")));
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    rc.write("[Bootstrap]\nInstallMode=<installmode>\nProductKey=LibreOffice 7.4\n");
    // Closing flushes the buffered text to disk; the profile reads the file through its own
    // handle.
    rc.close();
    QFile version(program.filePath(QStringLiteral("versionrc")));
    ASSERT_TRUE(version.open(QIODevice::WriteOnly));
    version.write("[Version]\nbuildid=40(Build:2)\n");
    version.close();

    QTemporaryDir temp;
    // The space in the folder name is there to exercise the percent encoding of the URL checked
    // below.
    const OfficeProfile profile(temp.filePath(QStringLiteral("a profile")), program.path());
    EXPECT_EQ(OfficeProfile::productVersion(program.path()), QStringLiteral("7.4"));
    EXPECT_TRUE(profile.userInstallationUrl().startsWith(QStringLiteral("file:///")));
    // The URL ends without a slash, whereas folder() ends with one, as the paths appended to it
    // further down need.
    EXPECT_TRUE(profile.userInstallationUrl().endsWith(QStringLiteral("/a%20profile")));
    ASSERT_TRUE(profile.create());
    QFile seeded(profile.folder() + QStringLiteral("user/registrymodifications.xcu"));
    ASSERT_TRUE(seeded.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(seeded.readAll());
    // These checks compare raw text, so they depend on attribute order and spacing in the seed as
    // well as on the values.
    EXPECT_TRUE(xml.contains(QStringLiteral("\"ooSetupLastVersion\" oor:op=\"fuse\"><value>7.4</value>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<value>40(Build:2)</value>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("\"UseLocking\" oor:op=\"fuse\"><value>false</value>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("\"ShowTipOfTheDay\" oor:op=\"fuse\"><value>false</value>")));
    profile.remove();
    EXPECT_FALSE(QFile::exists(profile.folder()));

    // An installation without a readable version still gets a usable profile.
    const OfficeProfile bare(temp.filePath(QStringLiteral("bare")), temp.filePath(QStringLiteral("nowhere")));
    // With no version to be found the setting is left out altogether; it isn't written with an
    // empty value.
    EXPECT_FALSE(bare.seed().contains("ooSetupLastVersion"));
    EXPECT_TRUE(bare.create());
}

// Three profiles share one cache folder: the first fills it, the second has the same build id and
// takes it, the third sees a changed build id and must refuse it.
TEST(OfficeProfile, ExtensionRegistrationIsReusedOnlyForTheSameBuild)
{
    QTemporaryDir program, temp;
    QFile version(program.filePath(QStringLiteral("versionrc")));
    ASSERT_TRUE(version.open(QIODevice::WriteOnly));
    version.write("[Version]\nbuildid=40(Build:2)\n");
    version.close();
    const QString cache = temp.filePath(QStringLiteral("cache"));

    const OfficeProfile first(temp.filePath(QStringLiteral("first")), program.path());
    ASSERT_TRUE(first.create());
    EXPECT_FALSE(first.seedExtensions(cache)); // nothing kept yet
    QDir().mkpath(first.folder() + QStringLiteral("user/extensions/bundled/registry"));
    // A failed ASSERT inside this lambda returns from the lambda alone, so the test would go on to
    // the later checks.
    const auto write = [](const QString& path, const QByteArray& content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    // This file is the stamp on the registration: its id is what a later profile's build must
    // equal for the copy to be reused.
    write(first.folder() + QStringLiteral("user/extensions/buildid"), "40(Build:2)");
    write(first.folder() + QStringLiteral("user/extensions/bundled/registry/backend"), "registered");
    // The kept copy is the user's alone even when the process's umask would open it to others.
    const mode_t umaskBefore = ::umask(022);
    // With umask 022 new files would normally be readable by group and others, so private modes
    // here must come from keepExtensions itself. The umask belongs to the whole process and is put
    // back straight after.
    first.keepExtensions(cache);
    ::umask(umaskBefore);
    const auto groupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The top folder, a nested folder and a file are checked, because tightening the top one alone
    // would leave the rest open.
    for (const QString& path : {cache, cache + QStringLiteral("/bundled/registry"),
                                cache + QStringLiteral("/bundled/registry/backend")})
        EXPECT_FALSE(QFile::permissions(path) & groupOrOthers) << path.toStdString() << " is open to others";

    const OfficeProfile second(temp.filePath(QStringLiteral("second")), program.path());
    ASSERT_TRUE(second.create());
    ASSERT_TRUE(second.seedExtensions(cache));
    EXPECT_TRUE(QFile::exists(second.folder() + QStringLiteral("user/extensions/bundled/registry/backend")));

    // Another build of the office registers its extensions itself.
    version.open(QIODevice::WriteOnly);
    // Opening with WriteOnly empties the file first, so the old build id 40 is gone and just 41
    // remains.
    version.write("[Version]\nbuildid=41(Build:1)\n");
    version.close();
    const OfficeProfile third(temp.filePath(QStringLiteral("third")), program.path());
    ASSERT_TRUE(third.create());
    EXPECT_FALSE(third.seedExtensions(cache));
    // A refused cache must leave no half-made extensions folder behind in the profile.
    EXPECT_FALSE(QFile::exists(third.folder() + QStringLiteral("user/extensions")));
}

TEST(OfficeWatchdog, ExpiryRunsOnlyForCallsPastTheirLimit)
{
    // Atomic because the expiry callback may run on a thread other than the one that reads the
    // counter here.
    std::atomic<int> expired{0};
    QString what;
    OfficeWatchdog dog([&](const QString& w) {
        // The text is stored before the counter goes up. A reader that sees the atomic count of 1
        // then also sees the finished text; the other order would be a data race.
        what = w;
        ++expired;
    });
    dog.run(QStringLiteral("rápida"), 2000ms, [] {});
    EXPECT_EQ(expired, 0);
    // 300 ms of work against a limit of 30 ms passes it by a wide margin, so the result doesn't
    // hang on scheduling. The count of 1 also shows that one overrun call reports once.
    dog.run(QStringLiteral("lenta"), 30ms, [] { std::this_thread::sleep_for(300ms); });
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(what, QStringLiteral("lenta"));
}

TEST(OfficeWatchdog, WaitingCallKeepsTheEventLoopRunningAndRethrows)
{
    OfficeWatchdog dog([](const QString&) {});
    int ticks = 0;
    QTimer timer;
    // The timer fires only while this thread's event loop runs, so the ticks measure whether
    // runWaiting keeps it turning. They are counted on this thread, hence the plain int.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    const int value = dog.runWaiting(QStringLiteral("cargar"), 5000ms, [] {
        std::this_thread::sleep_for(300ms);
        return 42;
    });
    EXPECT_EQ(value, 42);
    // A 10 ms timer over 300 ms could tick about 30 times; asking for more than 5 leaves room for
    // a slow machine.
    EXPECT_GT(ticks, 5);
    // The lambda only throws, so its return type is spelled out; otherwise it would be deduced as
    // void. The exception must reach the caller with its own type.
    EXPECT_THROW(dog.runWaiting(QStringLiteral("falla"), 5000ms, []() -> int { throw std::logic_error("x"); }),
                 std::logic_error);
}

TEST(OfficeWatchdog, ExpiryDuringAWaitingCallFiresWhileTheCallerWaits)
{
    std::atomic<bool> release{false};
    std::atomic<int> expired{0};
    OfficeWatchdog dog([&](const QString&) {
        ++expired;
        release = true; // what killing the office does to a blocked call
    });
    // The loop ends only when the expiry callback sets release. If the callback waited for the
    // call to finish first, this test would hang instead of failing.
    dog.runWaiting(QStringLiteral("colgada"), 50ms, [&] {
        while (!release)
            std::this_thread::sleep_for(5ms);
    });
    EXPECT_EQ(expired, 1);
}
