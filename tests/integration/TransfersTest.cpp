// UploadFile and the download window against the development web server on loopback.

#include "DevServerTest.h"
#include "MessageBoxes.h"
#include "TfrmDownload.h"
#include "UploadFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::DevServerTest;

#if defined(__SANITIZE_ADDRESS__)
// The large upload's memory check measures what the upload keeps; the address checker's quarantine of
// freed blocks (256 MB by default) would count as kept. A small one still catches use after free.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    // The address checker calls this hook while it starts, so the value holds before the first
    // test allocates. 8 MB stays well below the growth of about 24 MB that the large upload may
    // show.
    return "quarantine_size_mb=8";
}
#endif

namespace {

// The seed is fixed, so every call yields the same sequence and a failing run can be repeated. Two
// calls of one size return equal bytes, and a shorter result is the beginning of a longer one.
QByteArray RandomBytes(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (char& c : out)
        c = static_cast<char>(generator.bounded(256));
    return out;
}

// Resident memory of this process in KiB.
qint64 ResidentKiB()
{
    // Linux only: the kernel writes this text anew at each reading, so every call gives the
    // current figure. Where it cannot be read, or has no such line, the result is -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   51200 kB" loses its six-character label, then the blanks around
        // it, and the part before the first remaining blank gives 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

// Base of the upload and download tests. The server is reached through s_dev, and message boxes
// are collected in boxes instead of waiting for somebody to close them. Each test gets its own
// fixture object, hence its own empty folder.
class TransfersTest : public DevServerTest
{
protected:
    void SetUp() override
    {
        DevServerTest::SetUp();
        // The flag is static and outlives the window that set it. Without this reset the
        // cancelling test would leave it true for the tests that run after it in the same process.
        TfrmDownload::CancelRequested = false;
    }

    // Replaces a file of the same name and returns its full path. The local QFile closes on
    // return, so the bytes are on disk before an upload opens the path. The check is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    QString WriteFile(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QString UploadUrl() const { return s_dev->base() + QStringLiteral("tools/ulfile.php"); }
    // Builds the field text that UploadFile takes: one name=value per line, separated by CR LF.
    // There is no separator at the end, so a caller that adds a field must begin it with one, as
    // the postsave test does.
    static QString ItemFields(const QString& idx, const QString& tipo, const QString& fileName)
    {
        return QStringLiteral("sid=sid-demo\r\ntabla=D_EXAMENES\r\nidx=%1\r\ntipo=%2\r\nFILENAME=%3")
            .arg(idx, tipo, fileName);
    }
    // Asks the server again at each call. A test looks at the last entry, which is its own upload
    // as long as it reads the list right after sending.
    QJsonArray Uploads() { return s_dev->json(QStringLiteral("__inspect/uploads")).array(); }
    QJsonArray PostSaveCalls() { return s_dev->json(QStringLiteral("__inspect/postsave")).array(); }
    QString DownloadUrl(const QString& idx, const QString& tipo) const
    {
        return s_dev->base() +
               QStringLiteral("tools/dlfile.php?sid=sid-demo&idx=%1&tabla=D_EXAMENES&tipo=%2").arg(idx, tipo);
    }

    QTemporaryDir dir;
};

// The content ends in a line break, two dashes and a zero byte, which resembles the start of a
// multipart boundary. Its length of 8 is given explicitly because the zero byte would otherwise
// end the literal early.
TEST_F(TransfersTest, FileThenFieldsArriveDecodedAndInOrder)
{
    // Several megabytes: the file is read in many pieces while it is sent.
    const QByteArray content = RandomBytes(3'000'000) + QByteArray("\r\n--\0end", 8);
    const QString file = WriteFile(QStringLiteral("D_EXAMENES.9101.2024.05.17.0.RTF.docx"), content);
    // Joins what is hardest to carry through an encoded field: more than one line's length, equals
    // signs, letters outside ASCII, a percent sign and blanks at the very end.
    const QString longValue = QStringLiteral("línea de más de setenta y seis caracteres = con iguales, tildes "
                                             "(áéíóú ñ) y 100% de blancos al final   ");
    // Session properties as the editor sends them: mixed case names, odd values, an empty one.
    const QStringList lines = {
        QStringLiteral("sid=sid-demo"),
        QStringLiteral("tabla=D_EXAMENES"),
        QStringLiteral("idx=9101"),
        QStringLiteral("tipo=RTF"),
        QStringLiteral("FILENAME=informe 9101.docx"),
        QStringLiteral("NOMBRES=María José"),
        QStringLiteral("APELLIDOS=Muñoz Pérez"),
        QStringLiteral("nota=") + longValue,
        QStringLiteral("vacío="),
        QStringLiteral("x=a=b"),
        QStringLiteral("sin signo igual"),
        QStringLiteral("tab=\tdentro\t"),
    };
    const QString reply = UploadFile(QStringLiteral("file"), file, UploadUrl(), lines.join(QStringLiteral("\r\n")));
    EXPECT_EQ(reply, QStringLiteral("OK"));
    EXPECT_TRUE(boxes.texts().isEmpty()) << qPrintable(boxes.texts().join(u'\n'));

    const QJsonObject upload = Uploads().last().toObject();
    // Comparing digests proves all three million bytes and the tail arrived unchanged, without
    // fetching the file back from the server.
    EXPECT_EQ(upload[QStringLiteral("sha256")].toString(),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    const QJsonObject filePart = upload[QStringLiteral("file_part")].toObject();
    EXPECT_EQ(filePart[QStringLiteral("name")].toString(), QStringLiteral("file"));
    EXPECT_EQ(filePart[QStringLiteral("filename")].toString(), QStringLiteral("D_EXAMENES.9101.2024.05.17.0.RTF.docx"));
    EXPECT_EQ(filePart[QStringLiteral("content_type")].toString(), QStringLiteral("application/octet-stream"));

    QStringList received;
    // The server reports each field as a pair of name and value, in the order received. Putting
    // the pairs back together as name=value lets one list comparison check names, values, order
    // and number of fields.
    for (const QJsonValue& field : upload[QStringLiteral("fields")].toArray()) {
        const QJsonArray pair = field.toArray();
        received << pair.at(0).toString() + u'=' + pair.at(1).toString();
    }
    QStringList expected = lines;
    // A line without an equals sign is sent as a field with an empty value, so the rebuilt text
    // gains a sign that the input did not have.
    expected.replace(lines.indexOf(QStringLiteral("sin signo igual")), QStringLiteral("sin signo igual="));
    EXPECT_EQ(received, expected);
}

TEST_F(TransfersTest, QuotedPrintableKeepsLinesShortAndOnlyPrintableCharacters)
{
    // One repetition is 10 bytes in UTF-8 and takes at least 20 characters encoded, since each
    // accented letter becomes six and the equals sign three. Twenty of them make 400 or more,
    // which forces several line breaks.
    const QByteArray value = QStringLiteral("ñandú = ").repeated(20).toUtf8() + "fin ";
    const QByteArray encoded = QuotedPrintable(value);
    for (const QByteArray& line : encoded.split('\n')) {
        EXPECT_LE(line.size(), 77); // 76 characters and the CR
        for (const char c : line)
            EXPECT_TRUE((c >= 32 && c <= 126) || c == '\r' || c == '\t') << int(c);
    }
    // A blank at the end must be written as =20, because quoted-printable decoders may drop plain
    // white space at the end of a line.
    EXPECT_TRUE(encoded.endsWith("fin=20"));
    // CR and LF inside a value are data: they are encoded as 0D and 0A, not passed on as line
    // breaks of the encoded text.
    EXPECT_EQ(QuotedPrintable("a=b\r\n"), QByteArray("a=3Db=0D=0A"));
    // A raw quote would end the quoted name and a raw line break would end the header line, so
    // these three characters are percent-encoded.
    EXPECT_EQ(DispositionName(QStringLiteral("a\"b\r\nc")), QByteArray("a%22b%0D%0Ac"));
}

TEST_F(TransfersTest, PostSaveIsCalledOnlyAfterOk)
{
    const QString file = WriteFile(QStringLiteral("informe.docx"), RandomBytes(5000));
    const QString postSave = s_dev->base() + QStringLiteral("tools/postsave.php?id=9102&paso=%1");
    // The step number ends up in the follow-up address, so a recorded call shows which of the
    // three uploads caused it. The address contains equals signs itself and must survive as the
    // value of one field.
    const auto fields = [&](int step) {
        return ItemFields(QStringLiteral("9102"), QStringLiteral("RTF"), QStringLiteral("informe.docx")) +
               QStringLiteral("\r\npostsave=") + postSave.arg(step);
    };
    // Only the difference counts: the server may already hold calls recorded earlier.
    const qsizetype before = PostSaveCalls().size();

    EXPECT_EQ(UploadFile(QStringLiteral("file"), file, UploadUrl(), fields(1)), QStringLiteral("OK"));
    const QJsonArray calls = PostSaveCalls();
    ASSERT_EQ(calls.size(), before + 1);
    const QJsonObject call = calls.last().toObject();
    EXPECT_EQ(call[QStringLiteral("query")].toString(), QStringLiteral("id=9102&paso=1"));
    EXPECT_EQ(call[QStringLiteral("user_agent")].toString(), QString::fromLatin1(HttpClient::UserAgent));
    // The same client: the session cookie set by the upload's reply goes with the follow-up.
    EXPECT_EQ(call[QStringLiteral("cookies")].toObject()[QStringLiteral("TERVIOSID")].toString(),
              QStringLiteral("sid-demo"));

    ASSERT_TRUE(s_dev->faults(QStringLiteral("upload=notok")));
    // A refusal is a complete reply: its text is returned as it came. The HTTP 500 below is a
    // failed transfer instead, which returns an empty string and shows a box.
    const QString refused = UploadFile(QStringLiteral("file"), file, UploadUrl(), fields(2));
    EXPECT_TRUE(refused.startsWith(QStringLiteral("ERROR: "))) << qPrintable(refused);
    EXPECT_TRUE(boxes.texts().isEmpty()); // the caller shows a refusal; it is no transfer failure

    ASSERT_TRUE(s_dev->faults(QStringLiteral("upload=error")));
    EXPECT_EQ(UploadFile(QStringLiteral("file"), file, UploadUrl(), fields(3)), QString());
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts().at(0).startsWith(QStringLiteral("Error al enviar: HTTP 500")))
        << qPrintable(boxes.texts().at(0));

    // Still one more than at the start: neither the refused upload nor the failed one called the
    // follow-up address.
    EXPECT_EQ(PostSaveCalls().size(), before + 1);
}

TEST_F(TransfersTest, TransferFailuresShowTheMessageAndReturnNothing)
{
    const QString file = WriteFile(QStringLiteral("dictado.mp3"), RandomBytes(1000));
    // A port that was just found free has no listener, so the connection is refused at once
    // instead of running into a timeout.
    const QString deadServer = QStringLiteral("http://127.0.0.1:%1/tools/ulfile.php").arg(tervio::test::FreePort());
    struct Case
    {
        QString file;
        QString url;
        QString reasonPart;
    };
    // The three cases fail at different points: connecting to the server, opening the local file,
    // and accepting the address, where a file: address is turned down.
    const Case cases[] = {
        {file, deadServer, QStringLiteral("refused")},
        {dir.filePath(QStringLiteral("no-existe.mp3")), UploadUrl(), QStringLiteral("no-existe.mp3")},
        {file, QStringLiteral("file:///etc/passwd"), QStringLiteral("Dirección no válida")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.url + u' ' + c.file));
        // Boxes collect over the whole test; emptying the list lets each case demand exactly one
        // of its own.
        boxes.shown.clear();
        EXPECT_EQ(UploadFile(QStringLiteral("file"), c.file, c.url, QStringLiteral("sid=sid-demo")), QString());
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_TRUE(boxes.texts().at(0).startsWith(QStringLiteral("Error al enviar: ")));
        EXPECT_TRUE(boxes.texts().at(0).contains(c.reasonPart, Qt::CaseInsensitive)) << qPrintable(boxes.texts().at(0));
    }
}

TEST_F(TransfersTest, LargeUploadIsStreamedFromDisk)
{
    // Must be a multiple of the block size below: the loop writes whole blocks, here 200 of
    // 1,000,000 bytes, and the size is compared exactly later.
    constexpr qint64 Size = 200'000'000;
    const QString path = dir.filePath(QStringLiteral("grande.bin"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block = RandomBytes(1'000'000);
        for (qint64 written = 0; written < Size; written += block.size()) {
            ASSERT_EQ(file.write(block), block.size());
            hash.addData(block);
        }
    }
    // Taken after the block above has closed the file and freed its buffer, so the preparation is
    // not counted as the upload's growth.
    const qint64 before = ResidentKiB();
    qint64 peak = before;
    QTimer sampler;
    // A timer fires only while this thread runs an event loop, so the samples come from the loop
    // UploadFile runs while it waits. The reading after the call covers what the last tick missed.
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, ResidentKiB()); });
    sampler.start(20);
    const QString reply =
        UploadFile(QStringLiteral("file"), path, UploadUrl(),
                   ItemFields(QStringLiteral("9103"), QStringLiteral("SND"), QStringLiteral("grande.bin")));
    sampler.stop();
    peak = std::max(peak, ResidentKiB());

    // The server reads a whole request before it answers; it may keep files this large (OK) or refuse them
    // for their size. Either way the file went out in full, with no transfer error.
    EXPECT_TRUE(boxes.texts().isEmpty()) << qPrintable(boxes.texts().join(u'\n'));
    EXPECT_TRUE(reply == QLatin1String("OK") || reply.contains(QLatin1String("demasiado grande"))) << qPrintable(reply);
    if (reply == QLatin1String("OK")) {
        const QJsonObject upload = Uploads().last().toObject();
        EXPECT_EQ(upload[QStringLiteral("size")].toInteger(), Size);
        EXPECT_EQ(upload[QStringLiteral("sha256")].toString(), QString::fromLatin1(hash.result().toHex()));
    }
    const qint64 growthKiB = peak - before;
    std::printf("resident memory before %lld KiB, peak %lld KiB, growth %lld KiB for a %lld KiB file\n",
                static_cast<long long>(before), static_cast<long long>(peak), static_cast<long long>(growthKiB),
                static_cast<long long>(Size / 1024));
    // The limit is an eighth of the file: 195312 KiB / 8 = 24414 KiB. Buffers and library overhead
    // fit in it, a copy of the file does not.
    EXPECT_LT(growthKiB, Size / 1024 / 8) << "the file was held in memory";
}

TEST_F(TransfersTest, DownloadStripSitsOnTheWorkAreaBottomWithItsOwnTaskbarEntry)
{
    TfrmDownload strip;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::bottom() is the last row inside the area, hence the + 1. With a work area of rows 0
    // to 1039 the strip starts at 1022 and its 18 rows end at 1039.
    EXPECT_EQ(strip.geometry(), QRect(area.x(), area.bottom() + 1 - 18, area.width(), 18));
    const Qt::WindowFlags flags = strip.windowFlags();
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    // The type is compared as a whole because Qt::Tool contains the Qt::Window bit: testing that
    // bit alone would accept a tool window too.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window); // not a tool window: it gets a taskbar entry
    EXPECT_EQ(strip.parentWidget(), nullptr);
    EXPECT_EQ(strip.sSpeedButton1->text(), QStringLiteral("X"));
    EXPECT_EQ(strip.sSpeedButton1->toolTip(), QStringLiteral("Cancelar"));
    EXPECT_TRUE(strip.sSpeedButton1->autoRaise());
    EXPECT_FALSE(strip.ProgressBar1->isTextVisible());
}

class DownloadTest : public TransfersTest
{
protected:
    // Stores `content` as item 9104's dictation and slows the downloads down.
    void StoreSlowFile(const QByteArray& content, int bytesPerSecond)
    {
        // The upload comes first, so that the server has something to deliver; only then are
        // downloads throttled. A failing ASSERT here leaves this helper, not the test that called
        // it.
        const QString file = WriteFile(QStringLiteral("dictado.mp3"), content);
        ASSERT_EQ(UploadFile(QStringLiteral("file"), file, UploadUrl(),
                             ItemFields(QStringLiteral("9104"), QStringLiteral("SND"), QStringLiteral("dictado.mp3"))),
                  QStringLiteral("OK"));
        ASSERT_TRUE(s_dev->faults(QStringLiteral("download=slow&rate=%1").arg(bytesPerSecond)));
    }

    // Runs the window modally, noting the bar's value every 50 ms; `onProgress` may act on it.
    int Run(TfrmDownload& window, const std::function<void(TfrmDownload&, int)>& onProgress = {})
    {
        // exec() runs its own event loop, and the timer ticks inside it. The timer ends with this
        // function, so its references to the window and the callback do not outlive them.
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const int value = window.ProgressBar1->value();
            // Only changes are noted, falls included, so a bar that jumped back would leave the
            // list unsorted.
            if (values.isEmpty() || values.last() != value)
                values << value;
            // Called at every tick, even when the value stayed the same; a callback that must act
            // once has to remember that it did.
            if (onProgress)
                onProgress(window, value);
        });
        sampler.start(50);
        return window.exec();
    }

    QList<int> values;
};

TEST_F(DownloadTest, ThrottledDownloadShowsGrowingProgressAndArrivesWhole)
{
    const QByteArray content = RandomBytes(96 * 1024);
    // 96 KiB at 48 KiB per second take about two seconds, some forty samples, which leaves ample
    // room for the four different values asked for below.
    StoreSlowFile(content, 48 * 1024);
    TfrmDownload window;
    window.DownloadUrl = DownloadUrl(QStringLiteral("9104"), QStringLiteral("SND"));
    window.TargetFile = dir.filePath(QStringLiteral("bajado.mp3"));
    window.setWindowTitle(QStringLiteral("Descargando dictado"));

    EXPECT_EQ(Run(window), QDialog::Accepted) << qPrintable(window.errorText());
    QFile target(window.TargetFile);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), content);
    // The bar counts bytes: its maximum is the file's size, not 100.
    EXPECT_EQ(window.ProgressBar1->maximum(), content.size());
    EXPECT_EQ(window.ProgressBar1->value(), content.size());
    // Several steps on the way, never going back.
    EXPECT_GE(values.size(), 4) << values.size();
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST_F(DownloadTest, CancelledDownloadLeavesNoFile)
{
    // At this rate the whole file would need about 16 seconds, so the click comes long before the
    // download could finish by itself.
    StoreSlowFile(RandomBytes(256 * 1024), 16 * 1024);
    TfrmDownload window;
    window.DownloadUrl = DownloadUrl(QStringLiteral("9104"), QStringLiteral("SND"));
    window.TargetFile = dir.filePath(QStringLiteral("cancelado.mp3"));
    bool clicked = false;
    const int result = Run(window, [&](TfrmDownload& w, int value) {
        // Waiting for a value above 0 means data has already arrived, so the test covers giving up
        // a download under way, not one that never began.
        if (value > 0 && !clicked) {
            clicked = true;
            w.sSpeedButton1->click();
        }
    });
    EXPECT_TRUE(clicked);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(TfrmDownload::CancelRequested);
    EXPECT_FALSE(QFile::exists(window.TargetFile));
}

TEST_F(DownloadTest, FailedDownloadsLeaveNoFile)
{
    ASSERT_TRUE(s_dev->faults(QStringLiteral("download=error")));
    const QString deadServer = QStringLiteral("http://127.0.0.1:%1/tools/dlfile.php").arg(tervio::test::FreePort());
    for (const QString& url : {DownloadUrl(QStringLiteral("1001"), QStringLiteral("SND")), deadServer}) {
        SCOPED_TRACE(qPrintable(url));
        // A file already stands at the target path. After a failure it must be gone too, so that
        // nobody takes the older content for the download just asked for.
        const QString target = WriteFile(QStringLiteral("previo.mp3"), "an older file with the same name");
        TfrmDownload window;
        window.DownloadUrl = url;
        window.TargetFile = target;
        EXPECT_EQ(window.exec(), QDialog::Rejected);
        EXPECT_FALSE(window.errorText().isEmpty());
        EXPECT_FALSE(QFile::exists(target));
        // A failure and a cancel both end in Rejected; this flag is what tells them apart.
        EXPECT_FALSE(TfrmDownload::CancelRequested);
    }
}

} // namespace
