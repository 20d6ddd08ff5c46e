/*
 * Checks the files built into the program by copying them out with ResourceToFile and examining
 * the copies. Each test writes into its own temporary folder and reads back through readAll, or
 * hands the returned path straight to QImage. The blank document is compared with its source file,
 * found through the environment variable TERVIO_SOURCE_DIR, so that test needs the variable set.
 * The sounds are checked down to header fields and sample values, the icon by its size and
 * transparency.
 */
#include "SystemRoutines.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tervio;

namespace {

// Gives an empty array for a file that cannot be opened as well as for an empty one, so callers
// check the size before they rely on the content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(Resources, ResourceToFileMatchesNamesWithoutCase)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("blank.docx");
    {
        // The inner block closes the file, so all 10000 bytes are on disk before ResourceToFile
        // replaces them.
        QFile old(target); // overwritten, not appended to
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));
    }
    EXPECT_EQ(ResourceToFile("emptyfile", target), target);
    const QByteArray expected = readAll(qEnvironmentVariable("TERVIO_SOURCE_DIR") + "/resources/EMPTYFILE");
    // Without this check a missing source and an empty copy would compare as equal.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(readAll(target), expected);
    // A .docx is a ZIP archive, and these four bytes open its first entry.
    EXPECT_TRUE(expected.startsWith("PK\x03\x04"));
}

TEST(Resources, FailuresThrow)
{
    QTemporaryDir dir;
    EXPECT_THROW(ResourceToFile("NOSUCHRESOURCE", dir.filePath("x")), std::runtime_error);
    // An unknown name must fail before the target is created.
    EXPECT_FALSE(QFile::exists(dir.filePath("x")));
    EXPECT_THROW(ResourceToFile("", dir.filePath("x")), std::runtime_error);
    try {
        ResourceToFile("EMPTYFILE", dir.filePath("no/folder/x.docx"));
        FAIL() << "no error for an unwritable file";
    } catch (const std::runtime_error& e) {
        // The message has to name the path that could not be written.
        EXPECT_NE(std::string(e.what()).find("no/folder/x.docx"), std::string::npos) << e.what();
    }
}

TEST(Resources, EventSoundsAreShortPcmBeeps)
{
    QTemporaryDir dir;
    for (const char* name : {"GRABAR", "DETGRABAR", "PING", "PONG"}) {
        SCOPED_TRACE(name);
        const QByteArray wav = readAll(ResourceToFile(name, dir.filePath(name)));
        // 2756 bytes are 1378 samples of two bytes, about 62 ms at 22050 Hz. The size is asserted
        // because the reads below use fixed offsets.
        ASSERT_EQ(wav.size(), 44 + 2756);
        const auto* p = reinterpret_cast<const uchar*>(wav.constData());
        EXPECT_EQ(wav.left(4), "RIFF");
        // The RIFF size leaves out the first 8 bytes of the file: 2800 - 8 = 2792.
        EXPECT_EQ(qFromLittleEndian<quint32>(p + 4), 36u + 2756u);
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(qFromLittleEndian<quint32>(p + 16), 16u);    // fmt chunk size
        EXPECT_EQ(qFromLittleEndian<quint16>(p + 20), 1);      // PCM
        EXPECT_EQ(qFromLittleEndian<quint16>(p + 22), 1);      // mono
        EXPECT_EQ(qFromLittleEndian<quint32>(p + 24), 22050u); // sample rate
        EXPECT_EQ(qFromLittleEndian<quint32>(p + 28), 44100u); // bytes per second
        EXPECT_EQ(qFromLittleEndian<quint16>(p + 32), 2);      // block align
        EXPECT_EQ(qFromLittleEndian<quint16>(p + 34), 16);     // bits
        EXPECT_EQ(wav.mid(36, 4), "data");
        EXPECT_EQ(qFromLittleEndian<quint32>(p + 40), 2756u);
        // Audible, not clipped, and starting and ending at silence so it does not click.
        int peak = 0;
        for (int i = 0; i < 1378; ++i)
            peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(p + 44 + 2 * i))));
        EXPECT_GT(peak, 8000);
        EXPECT_LT(peak, 32000);
        EXPECT_LT(std::abs(int(qFromLittleEndian<qint16>(p + 44))), 200);
        // Sample 1377 is the last one, at bytes 2798 and 2799.
        EXPECT_LT(std::abs(int(qFromLittleEndian<qint16>(p + 44 + 2 * 1377))), 200);
    }
}

TEST(Resources, TrayIcon)
{
    QTemporaryDir dir;
    // A picture that fails to load has size 0 x 0, so the size check also catches that.
    const QImage icon(ResourceToFile("tervio.png", dir.filePath("icon.png")));
    EXPECT_EQ(icon.size(), QSize(64, 64));
    EXPECT_TRUE(icon.hasAlphaChannel());
    EXPECT_FALSE(QImage(":/resources/tervio.png").isNull()); // also straight from the resources
    // The rendering for scaled screens: the same picture drawn at twice the size.
    EXPECT_EQ(QImage(":/resources/tervio@2x.png").size(), QSize(128, 128));
}

} // namespace
