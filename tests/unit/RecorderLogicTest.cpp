// The recorder's plain logic: work file names, the study list read from the session properties, the
// stored-dictation test, the window's growth, the counter text and WAV lengths.

#include "NameValueList.h"
#include "RecorderFiles.h"
#include "StudyList.h"
#include "TakeSplicer.h"
#include "WaveDuration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tervio;

namespace {

// Turns literal text into the list the StudyList functions read, so each test can show its input
// on one line. The tests spell keys both as "s=" and "S=", "tabla=" and "TABLA=", because lookups
// have to ignore case.
NameValueList props(const QString& text)
{
    return NameValueList::fromText(text);
}

TEST(RecorderFiles, DictationFileNamesFollowTheServerTag)
{
    const QString dir = QStringLiteral("/tmp/w/");
    EXPECT_EQ(DictationFile(dir, QStringLiteral("http://ris.example:8080/app/"), QStringLiteral("123")),
              QStringLiteral("/tmp/w/http___ris.example_8080_app_.123.wav"));
    EXPECT_EQ(DownloadedDictationFile(dir, QStringLiteral("https://h/"), QStringLiteral("7")),
              QStringLiteral("/tmp/w/https___h_.7.mp3"));
    // A take is named by the id alone; no server part goes into it.
    EXPECT_EQ(TakeFile(dir, QStringLiteral("7")), QStringLiteral("/tmp/w/tmp7.wav"));
}

TEST(RecorderFiles, HostileValuesStayDirectlyInTheTemporaryFolder)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The folder is handed over with its trailing slash, in the same form as "/tmp/w/" above.
    const QString dir = QDir(temp.path()).absolutePath() + u'/';
    const QString ids[] = {QStringLiteral("../../x"), QStringLiteral("a/b:c"), QStringLiteral("..\\..\\y"),
                           QStringLiteral(".."), QStringLiteral("/etc/passwd"), QStringLiteral("C:\\x")};
    const QString servers[] = {QStringLiteral("http://h/"), QStringLiteral("..\\../"), QStringLiteral("/")};
    for (const QString& server : servers) {
        for (const QString& id : ids) {
            for (const QString& file : {DictationFile(dir, server, id), DownloadedDictationFile(dir, server, id),
                                        TakeFile(dir, id), SpliceResultFile(dir, id)}) {
                const QFileInfo info(file);
                // cleanPath resolves ".." segments, so a name that climbed out of the folder would
                // compare unequal here.
                EXPECT_EQ(QDir::cleanPath(info.absolutePath()), QDir::cleanPath(dir)) << file.toStdString();
                EXPECT_FALSE(info.fileName().contains(u'/')) << file.toStdString();
                EXPECT_NE(info.fileName(), QStringLiteral("..")) << file.toStdString();
                // The name really is creatable inside the folder.
                QFile f(file);
                EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
                f.close();
                f.remove();
            }
        }
    }
    EXPECT_EQ(SafeNamePart(QStringLiteral("a/b:c\\d")), QStringLiteral("a_b_c_d"));
    // AllEntries also lists folders, so a stray subfolder made from a separator in an id would
    // show up as well as a leftover file.
    EXPECT_TRUE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(StudyList, RowsCaptionsAndUnifiedIds)
{
    // One study and no description.
    const NameValueList one = props(QStringLiteral("s=1003\r\nd="));
    EXPECT_EQ(StudyList::Count(one), 1);
    // Without a description the caption falls back to "ESTUDIO " and the row number counted from
    // 1, so index 0 reads "ESTUDIO 1".
    EXPECT_EQ(StudyList::Caption(one, 0), QStringLiteral("ESTUDIO 1"));

    // Three studies, two descriptions.
    const NameValueList three = props(QStringLiteral("S=11|12|13\r\nD=RX TÓRAX|ECO"));
    EXPECT_EQ(StudyList::Count(three), 3);
    EXPECT_EQ(StudyList::Caption(three, 0), QStringLiteral("RX TÓRAX"));
    EXPECT_EQ(StudyList::Caption(three, 1), QStringLiteral("ECO"));
    EXPECT_EQ(StudyList::Caption(three, 2), QStringLiteral("ESTUDIO 3"));
    EXPECT_EQ(StudyList::StudyId(three, 2), QStringLiteral("13"));
    // With the third argument true, row 2 answers with the first study's id, 11, instead of its
    // own 13.
    EXPECT_EQ(StudyList::StudyId(three, 2, true), QStringLiteral("11"));
    // An index past the last study yields an empty string, not an error.
    EXPECT_EQ(StudyList::StudyId(three, 7), QString());

    // An empty middle description and an empty s.
    EXPECT_EQ(StudyList::Caption(props(QStringLiteral("s=1|2|3\r\nd=A||C")), 1), QStringLiteral("ESTUDIO 2"));
    // An empty s means no study at all, while a lone "|" separates two empty entries and counts as
    // two.
    EXPECT_EQ(StudyList::Count(props(QStringLiteral("s="))), 0);
    EXPECT_EQ(StudyList::Count(props(QStringLiteral("s=|"))), 2);
}

TEST(StudyList, TableDownloadAddressAndPatientLine)
{
    // A blank tabla gives the default table name.
    EXPECT_EQ(StudyList::Table(props(QStringLiteral("tabla="))), QStringLiteral("D_EXAMENES"));
    EXPECT_EQ(StudyList::Table(props(QStringLiteral("TABLA=D_OTRA"))), QStringLiteral("D_OTRA"));
    EXPECT_EQ(StudyList::DownloadUrl(QStringLiteral("http://h/ris/"), QStringLiteral("D_EXAMENES"),
                                     QStringLiteral("1005"), QStringLiteral("S1"), QStringLiteral("0.25")),
              QStringLiteral("http://h/ris/tools/dlfile.php?tabla=D_EXAMENES&tipo=SND&idx=1005&sid=S1&r=0.25"));
    // Every value is encoded (the server decodes the same text), on the normalised server address.
    EXPECT_EQ(StudyList::DownloadUrl(QStringLiteral("HTTP://H:80/ris/"), QStringLiteral("T&x=1"),
                                     QStringLiteral("a/b:c"), QStringLiteral("S#1"), QStringLiteral("0.25")),
              QStringLiteral("http://h/ris/tools/dlfile.php?tabla=T%26x%3D1&tipo=SND&idx=a%2Fb%3Ac&sid=S%231&r=0.25"));
    EXPECT_EQ(StudyList::PatientLine(props(QStringLiteral(
                  "nombres=Ana\r\napellidos=Ruiz\r\nsexo=F\r\nedad=38\r\nservicio=Consulta externa"))),
              QStringLiteral("Ana Ruiz F/38 @Consulta externa"));
    // The separators stay when every value is missing: a space after each of the two names, the
    // slash, then " @".
    EXPECT_EQ(StudyList::PatientLine(NameValueList()), QStringLiteral("  / @"));
}

TEST(StudyList, StoredDictationTestOnTheFirstBytes)
{
    // At most three bytes decide. Accepted here are "ID3" in capitals, a first byte of FF and
    // three zero bytes; missing bytes count as "?", so two zeros fail. Bodies with zero bytes need
    // the explicit length, because a QByteArray made from a plain literal ends at the first zero:
    // the first case is really four bytes long.
    const struct
    {
        QByteArray body;
        bool dictation;
    } cases[] = {
        {"ID3\x04\x00", true},
        {QByteArray("\xFF\xFB\x90\x64", 4), true},
        {QByteArray("\xFF", 1), true}, // one byte: the rest stays "?"
        {QByteArray(3, '\0'), true},
        {QByteArray(5, '\0'), true},
        {QByteArray(2, '\0'), false}, // "\0\0?"
        {"", false},
        {"<html><body>Error</body></html>", false},
        {"ID", false},
        {"id3", false},
        {"RIFF....WAVE", false},
        {"?", false},
        {QByteArray("\x00\x00\x01", 3), false},
    };
    // Failures print the body in hex, since several bodies hold zero or unprintable bytes.
    for (const auto& c : cases)
        EXPECT_EQ(StudyList::IsStoredDictation(c.body), c.dictation) << c.body.toHex().toStdString();
}

TEST(StudyList, WindowGrowsUpwardsWithMoreRows)
{
    // No rows or one row give an empty result, meaning the window keeps its placement.
    EXPECT_FALSE(StudyList::GrownPlacement(600, 152, 0));
    EXPECT_FALSE(StudyList::GrownPlacement(600, 152, 1));
    const auto three = StudyList::GrownPlacement(600, 152, 3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->height, 136 + 50); // 50 pixels taller than the design height
    EXPECT_EQ(three->top, 600 - 51);    // and its top 51 pixels higher
    const auto two = StudyList::GrownPlacement(600, 152, 2);
    ASSERT_TRUE(two);
    // Each row after the first adds 25 pixels to the design height, and the top moves up by that
    // growth plus one: two rows give 136 + 25 = 161 and 600 - 26 = 574.
    EXPECT_EQ(two->height, 161);
    EXPECT_EQ(two->top, 574);
}

TEST(CounterText, FormatsHundredthsAsMinutesSecondsAndMilliseconds)
{
    EXPECT_EQ(FormatCounter(0), QStringLiteral("00:00:000"));
    // 12345 hundredths are 123.45 seconds, so 2 minutes, 3 seconds and 450 milliseconds. The last
    // field is the hundredths times ten.
    EXPECT_EQ(FormatCounter(12345), QStringLiteral("02:03:450"));
    EXPECT_EQ(FormatCounter(359999), QStringLiteral("59:59:990"));
    // The hour prefix appears only from a full hour on: 360000 hundredths are 3600 seconds, one
    // hundredth more than the case above.
    EXPECT_EQ(FormatCounter(360000), QStringLiteral("01h00:00:000"));
    EXPECT_EQ(FormatCounter(7), QStringLiteral("00:00:070"));
}

// Builds a mono 16-bit PCM file at 11025 Hz in memory. The average byte rate and the declared data
// size are written as given, unrelated to the format fields and the real data, so a test can make
// the header disagree with the content.
QByteArray wav(quint32 average, const QByteArray& data, quint32 declaredData, const QByteArray& extraChunk = {})
{
    QByteArray fmt(16, '\0');
    qToLittleEndian<quint16>(1, fmt.data());
    qToLittleEndian<quint16>(1, fmt.data() + 2);
    qToLittleEndian<quint32>(11025, fmt.data() + 4);
    qToLittleEndian<quint32>(average, fmt.data() + 8);
    qToLittleEndian<quint16>(2, fmt.data() + 12);
    qToLittleEndian<quint16>(16, fmt.data() + 14);
    QByteArray size(4, '\0');
    // The RIFF size stays zero, so a length can only come from the chunks that follow.
    QByteArray out = "RIFF" + QByteArray(4, '\0') + "WAVE" + extraChunk + "fmt ";
    qToLittleEndian<quint32>(16, size.data());
    out += size + fmt + "data";
    // The size buffer can be reused because out already holds a copy of the fmt size.
    qToLittleEndian<quint32>(declaredData, size.data());
    return out + size + data;
}

TEST(WaveDuration, DataSizeOverAverageBytesRounded)
{
    QTemporaryDir temp;
    const QString file = temp.filePath(QStringLiteral("d.wav"));
    // Replaces the one test file. The QFile closes when the lambda returns, so the bytes are on
    // disk before the duration is read. A failed ASSERT leaves only the lambda, not the test.
    const auto put = [&](const QByteArray& content) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    };
    put(wav(22050, QByteArray(22050, '\0'), 22050));
    EXPECT_EQ(WaveDurationMs(file), 1000);
    put(wav(22050, QByteArray(33, '\0'), 33)); // 1.4966 ms
    EXPECT_EQ(WaveDurationMs(file), 1);
    put(wav(22050, QByteArray(34, '\0'), 34)); // 1.542 ms
    EXPECT_EQ(WaveDurationMs(file), 2);
    // A zero byte rate must give 0 and not lead to a division by zero.
    put(wav(0, QByteArray(100, '\0'), 100));
    EXPECT_EQ(WaveDurationMs(file), 0);
    // Another chunk before "fmt ", and a header that promises more data than the file holds.
    put(wav(22050, QByteArray(2205, '\0'), 1'000'000, "LIST" + QByteArray("\x04\0\0\0abcd", 8)));
    // The 2205 bytes really present count: 2205 / 22050 is 100 ms, whereas the declared 1,000,000
    // would give about 45 seconds.
    EXPECT_EQ(WaveDurationMs(file), 100);

    put("not a wav file at all");
    // Content that is no WAV and a file that does not exist both throw, unlike the zero byte rate
    // above, which gives a length of 0.
    EXPECT_THROW(WaveDurationMs(file), std::runtime_error);
    EXPECT_THROW(WaveDurationMs(temp.filePath(QStringLiteral("missing.wav"))), std::runtime_error);
}

} // namespace
