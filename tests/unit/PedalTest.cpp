// The foot pedal without hardware: pedales.ini as each scan reads it, report decoding, the scans and
// reports of made-up devices, and the descriptors that say whether reports carry an id.

#include "FakeHidDevices.h"
#include "HidReportDescriptor.h"
#include "HidrawDevices.h"
#include "PedalControl.h"
#include "PedalLearning.h"
#include "TfrmPedal.h"
#include "TLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace tervio;

namespace {

// The log lives in a program folder that lasts as long as the test program.
QString LogText()
{
    // Both statics are set up once, in this order, because the second needs the folder's path.
    // TERVIO_HOME has to be set before AppLog() is first used here; later calls only read the
    // files again.
    static QTemporaryDir home;
    static const bool made = [] {
        qputenv("TERVIO_HOME", home.path().toLocal8Bit());
        AppLog();
        return true;
    }();
    Q_UNUSED(made);
    QString text;
    QDirIterator files(home.path() + "/log", {"*.txt"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(file.readAll());
    }
    return text;
}

// The lines written since `before` (the whole log text at that moment), without their time stamps.
QStringList NewLines(const QString& before)
{
    // Cutting by length works only while the earlier text is still the beginning of the new text,
    // so take `before` right before the step under test.
    QStringList out;
    for (const QString& line : LogText().mid(before.size()).split('\n', Qt::SkipEmptyParts))
        out << line.mid(line.indexOf(QLatin1String("-> ")) + 3).trimmed();
    return out;
}

// Gives each test an empty folder and the path of a pedales.ini that does not exist until write()
// or a lookup creates it. What the lookup reports through its debug flag and its log callback
// stays in members, where the test can check it.
class PedalFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called for its side effect: the program folder must be set before the code under test
        // can write to the log.
        LogText();
        path = dir.path() + "/pedales.ini";
    }
    void write(const QByteArray& content)
    {
        // Truncating makes every write() a whole new file. A failed ASSERT here leaves only this
        // helper, not the test that called it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QByteArray read() const
    {
        QFile f(path);
        // The marker keeps a missing file apart from one that exists but is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    std::optional<PedalProfile> lookup(quint16 vendor, quint16 product)
    {
        // The file is read as it stands at this moment, so a test can rewrite it between two
        // lookups. The result is empty when no section matches, and a bad mask or an unwritable
        // file throws PedalError. `logged` keeps growing until the test clears it.
        return LookupPedalProfile(path, vendor, product, debug, [this](const QString& l) { logged << l; });
    }

    QTemporaryDir dir;
    QString path;
    bool debug = false;
    QStringList logged;
};

// Ids are compared as text, not as numbers: 0x05F3 has to stand in the file as the four characters
// 05F3. That is why 5F3, the same number, finds nothing.
TEST_F(PedalFiles, ProfilesAreFoundByUpperCaseIds)
{
    const struct
    {
        QByteArray vendor;
        QByteArray product;
        bool matches;
    } cases[] = {
        {"05F3", "00FF", true},
        {"05f3", "00FF", false},  // lower-case letters never match
        {"0x05F3", "00FF", false}, // nor a prefix
        {"5F3", "00FF", false},
        {"05F3", "00ff", false},
        {" 05F3 ", "00FF", true},  // blanks around a value are not part of it
    };
    for (const auto& c : cases) {
        write("[comandos]\ndepurar=0\n[p]\nvendor=" + c.vendor + "\nproduct=" + c.product + "\nplay=4\n");
        const auto profile = lookup(0x05F3, 0x00FF);
        EXPECT_EQ(profile.has_value(), c.matches) << c.vendor.constData() << ":" << c.product.constData();
        if (profile) {
            EXPECT_EQ(profile->play, 4);
        }
    }
}

// The two kinds of key follow different rules. `byte` is decimal unless it starts with $ or 0x, so
// $A is 10, and -1 wraps to 255. Masks are hexadecimal without any prefix, so 0A is 10 and 1FF is
// cut to FF, 255. A key that is absent counts as 0.
TEST_F(PedalFiles, ByteAndMasksAreReadAsTheRulesSay)
{
    const struct
    {
        QByteArray keys;
        int byteIndex;
        int play;
        int stop;
    } cases[] = {
        {"byte=3\nplay=1\n", 3, 1, 0},
        {"byte=$A\nplay=ff\n", 10, 255, 0},
        {"byte=0x0b\nplay=1FF\n", 11, 255, 0}, // only the low 8 bits of a mask count
        {"byte=tres\nplay=0A\nstop=3\n", 0, 10, 3}, // an unreadable byte is 0
        {"byte=-1\n", 255, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        write("[p]\nvendor=0911\nproduct=1844\n" + c.keys);
        const auto profile = lookup(0x0911, 0x1844);
        ASSERT_TRUE(profile) << c.keys.constData();
        EXPECT_EQ(profile->byteIndex, c.byteIndex) << c.keys.constData();
        EXPECT_EQ(profile->play, c.play) << c.keys.constData();
        EXPECT_EQ(profile->stop, c.stop) << c.keys.constData();
    }
}

// The text of a mask gets a $ in front before it is converted, which is why the messages quote
// '$zz' and why a prefix of its own makes it invalid. A key that is present but empty is an error,
// while an absent one is 0. 1FFFFFFFF needs 33 bits and is refused, although the shorter 1FF is
// merely cut to its low 8 bits.
TEST_F(PedalFiles, AMaskThatIsNotHexadecimalIsAnError)
{
    for (const auto& [value, text] : std::vector<std::pair<QByteArray, std::string>>{
             {"zz", "'$zz' is not a valid integer value"},
             {"", "'$' is not a valid integer value"},
             {"0x1", "'$0x1' is not a valid integer value"},
             {"1FFFFFFFF", "'$1FFFFFFFF' is not a valid integer value"}}) {
        write("[p]\nvendor=0911\nproduct=1844\nplay=1\nfwd=" + value + "\n");
        try {
            lookup(0x0911, 0x1844);
            // Reached only when the lookup returns; without it a value wrongly accepted would pass
            // the test unnoticed.
            ADD_FAILURE() << "no error for " << value.constData();
        } catch (const PedalError& error) {
            EXPECT_EQ(error.what(), text);
        }
    }
}

TEST_F(PedalFiles, TheDebugSwitchIsWrittenBackAndLogsTheMasks)
{
    // No file: created with the switch off.
    EXPECT_FALSE(lookup(1, 2));
    // Even a lookup that finds no pedal leaves the file behind, with the switch written as 0.
    EXPECT_EQ(read(), "[comandos]\ndepurar=0\n");
    EXPECT_FALSE(debug);

    // Any number other than 0 turns the switch on and is written back as 1, so 7 becomes 1, while
    // the comment line above it has to survive the rewrite.
    write("; mine\n[comandos]\ndepurar=7\n[p]\nvendor=07B4\nproduct=0218\nbyte=3\nrwd=1\nfwd=2\nplay=4\nstop=C3\n");
    const auto profile = lookup(0x07B4, 0x0218);
    ASSERT_TRUE(profile);
    EXPECT_TRUE(debug);
    EXPECT_TRUE(read().startsWith("; mine\n[comandos]\ndepurar=1\n[p]\n"));
    // The order of these lines is fixed, and each mask has two hexadecimal digits. `rec` is not in
    // the file and shows as 00.
    EXPECT_EQ(logged, QStringList({"play=04", "rec=00", "rwd=01", "fwd=02", "stop=C3"}));

    logged.clear();
    // A switch that is not a number reads as off, and then the masks are not logged even though
    // the pedal is found.
    write("[comandos]\ndepurar=no\n[p]\nvendor=07B4\nproduct=0218\n");
    ASSERT_TRUE(lookup(0x07B4, 0x0218));
    EXPECT_FALSE(debug);
    EXPECT_TRUE(logged.isEmpty());
}

// A lookup writes the switch back, so a path that cannot be written is an error even for a caller
// that only wants a profile.
TEST_F(PedalFiles, AFileThatCannotBeWrittenIsAnError)
{
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    path = dir.path() + "/file/pedales.ini"; // its folder is a file: never writable, even for root
    try {
        lookup(0x05F3, 0x00FF);
        ADD_FAILURE() << "no error";
    } catch (const PedalError& error) {
        EXPECT_EQ(error.what(), "No se puede escribir en " + path.toStdString());
    }
}

TEST_F(PedalFiles, OddFilesAreReadOrRefusedWithoutHarm)
{
    // 500 sections, the pedal in the last; a duplicate of its name before it wins.
    QByteArray many = "[comandos]\ndepurar=0\n";
    // The fillers have vendor 0000 and products 0000 to 0498, so none of them can match the pedal
    // looked up.
    for (int i = 0; i < 499; ++i)
        many += "[s" + QByteArray::number(i) + "]\nvendor=0000\nproduct=" + QByteArray::number(i).rightJustified(4, '0') +
                "\nplay=1\n";
    write(many + "[last]\nvendor=05F3\nproduct=00FF\nplay=2\n");
    auto profile = lookup(0x05F3, 0x00FF);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->play, 2);
    // Section names that differ only in case are one name, and the keys of the first section win:
    // play is 1, not 2.
    write("[x]\nvendor=05F3\nproduct=00FF\nplay=1\n[X]\nvendor=05F3\nproduct=00FF\nplay=2\n");
    profile = lookup(0x05F3, 0x00FF);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->play, 1);

    // Binary garbage and a line of a megabyte: no profile, and the switch is still written.
    QByteArray garbage;
    // 7919 is odd, so each run of 256 steps goes through all 256 byte values, line breaks,
    // brackets and zero bytes included. The product stays below 33 million and fits an int.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    write(garbage);
    EXPECT_FALSE(lookup(0x05F3, 0x00FF));
    EXPECT_TRUE(read().contains("[comandos]"));
    // 1 << 20 is 1,048,576 digits, far too many for a mask. It has to end in PedalError, not in a
    // value cut to 8 bits.
    write("[p]\nvendor=05F3\nproduct=00FF\nplay=" + QByteArray(1 << 20, '1') + "\n");
    EXPECT_THROW(lookup(0x05F3, 0x00FF), PedalError);
}

// An action is reported when its mask holds every bit that is down, so one report can give
// several. For 0x04 both rewind (04) and forward (0C) qualify; for 0x0C only forward does, since
// 04 lacks bit 3. A zero byte would fit every mask, so it is a case of its own and gives Stop
// alone.
TEST(PedalReports, DecodeInOrderWithOverlappingMasks)
{
    PedalProfile p;
    p.play = 0x01;
    p.stop = 0x03;
    p.rwd = 0x04;
    p.fwd = 0x0C;
    p.rec = 0x08;
    using A = PedalAction;
    // An all-zero report is written QByteArray(1, 0), because a byte array made from a plain
    // literal ends at the first zero byte and would be empty.
    const struct
    {
        QByteArray data;
        QList<A> expected;
    } cases[] = {
        {QByteArray(1, 0), {A::Stop}},      // all released, whatever the masks
        {"\x01", {A::Stop, A::Play}},       // both masks contain bit 0
        {"\x02", {A::Stop}},
        {"\x04", {A::Rewind, A::Forward}},  // forward's mask holds bit 2 as well
        {"\x08", {A::Forward, A::Record}},
        {"\x0C", {A::Forward}},             // two bits: only masks holding both
        {"\x10", {}},                       // no mask holds it
        {"", {}},                           // shorter than the byte: nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodePedalReport(p, c.data), c.expected) << c.data.toHex().constData();

    // With index 3 a report needs at least four bytes. The three-byte one gives nothing, not even
    // Stop; in the four-byte one only the last byte counts and the zeros before it are ignored.
    p.byteIndex = 3;
    EXPECT_EQ(DecodePedalReport(p, QByteArray("\x01\x01\x01", 3)), QList<A>{});
    EXPECT_EQ(DecodePedalReport(p, QByteArray("\x00\x00\x00\x01", 4)), (QList<A>{A::Stop, A::Play}));
}

// Runs a whole PedalControl over made-up devices. A change in `hid` leads to a scan, the scan
// looks up profiles in the file, and reports sent by a held device end up as numbers in `actions`.
// What the numbers mean shows in the tests: 0 is stop, 1 play, 3 rewind and 4 forward.
class PedalScans : public PedalFiles
{
protected:
    void SetUp() override
    {
        // The base class sets `path`, which both write() and makeControl() need. The file is
        // written before start(), so that the first scan already finds it.
        PedalFiles::SetUp();
        write("[comandos]\ndepurar=0\n[three]\nvendor=05F3\nproduct=00FF\nrwd=1\nplay=2\nfwd=4\n"
              "[olympus]\nvendor=07B4\nproduct=0218\nbyte=3\nrwd=1\nfwd=2\nplay=4\n");
        owned = makeControl();
        control().start();
    }
    std::unique_ptr<PedalControl> makeControl()
    {
        return std::make_unique<PedalControl>(
            hid, path, [this](PedalAction a) { actions << static_cast<int>(a); },
            [this](const QString& text) { errors << text; });
    }
    QStringList heldIds() const
    {
        // The ids come in the order in which the pedals were taken up, and the tests compare that
        // order too.
        QStringList ids;
        for (const auto& h : control().held())
            ids << h.device.id;
        return ids;
    }

    FakeHidDevices hid;
    QList<int> actions;
    QStringList errors;
    // Declared after the devices and the two lists, so it is destroyed before them; its callbacks
    // append to those lists through `this`.
    std::unique_ptr<PedalControl> owned;
    // Valid only while `owned` holds a control, so do not call it between a reset() and the next
    // makeControl().
    PedalControl& control() const { return *owned; }
};

TEST_F(PedalScans, PedalsAreHeldAndOthersNotExaminedAgainUntilReplugged)
{
    hid.plug("mouse", 0x046D, 0xC077);
    hid.plug("pedal", 0x05F3, 0x00FF);
    EXPECT_EQ(heldIds(), QStringList{"pedal"});
    EXPECT_TRUE(hid.find("pedal")->reading);
    // A device without a profile is marked as taken as well, but its reports are not read. That
    // mark is what keeps later scans from examining it again.
    EXPECT_TRUE(hid.find("mouse")->taken);
    EXPECT_FALSE(hid.find("mouse")->reading);

    // The mouse becomes a pedal in the file: not seen until it is plugged in again.
    write(read() + "[mouse]\nvendor=046D\nproduct=C077\nplay=1\n");
    // Starts a scan without plugging anything in, which shows that a changed file alone does not
    // bring the mouse back. Unplugging clears its mark.
    hid.changed();
    EXPECT_EQ(heldIds(), QStringList{"pedal"});
    hid.unplug("mouse");
    hid.plug("mouse", 0x046D, 0xC077);
    EXPECT_EQ(heldIds(), QStringList({"pedal", "mouse"}));

    // Two identical pedals both work.
    hid.plug("pedal2", 0x05F3, 0x00FF);
    EXPECT_EQ(heldIds(), QStringList({"pedal", "mouse", "pedal2"}));
    actions.clear();
    // Both pedals use the section [three], where 02 is play and 04 is forward, hence the actions 1
    // and 4 below.
    EXPECT_TRUE(hid.send("pedal", "\x02"));
    EXPECT_TRUE(hid.send("pedal2", "\x04"));
    EXPECT_EQ(actions, (QList<int>{1, 4}));
}

TEST_F(PedalScans, ReportsAreDecodedAndTheDebugLinesWritten)
{
    hid.plug("olympus", 0x07B4, 0x0218);
    QString before = LogText();
    // The profile has byte=3, so only the fourth byte counts: 04 is play, action 1, and the 00
    // that follows is stop, action 0.
    EXPECT_TRUE(hid.send("olympus", QByteArray("\x00\x00\x00\x04", 4), 2));
    EXPECT_TRUE(hid.send("olympus", QByteArray("\x00\x00\x00\x00", 4), 2));
    EXPECT_TRUE(hid.send("olympus", QByteArray("\x07", 1), 2)); // too short: nothing
    EXPECT_EQ(actions, (QList<int>{1, 0}));
    EXPECT_TRUE(NewLines(before).isEmpty());

    write("[comandos]\ndepurar=1\n[olympus]\nvendor=07B4\nproduct=0218\nbyte=3\nrwd=1\nfwd=2\nplay=4\n");
    before = LogText();
    // A scan reads the file again for a pedal that is already held, so the debug switch takes
    // effect without replugging. The masks are logged at that same scan.
    hid.changed();
    EXPECT_EQ(NewLines(before), QStringList({"play=04", "rec=00", "rwd=01", "fwd=02", "stop=00"}));
    before = LogText();
    actions.clear();
    EXPECT_TRUE(hid.send("olympus", QByteArray("\x00\x00\x00\x01", 4), 2));
    // The first line gives the byte in hexadecimal, the second gives it in decimal next to the
    // play mask. The state 0x30 further down therefore shows as 30 and then as 48.
    EXPECT_EQ(NewLines(before), QStringList({"boton presionado: 01", "1 ?= 4"}));
    EXPECT_EQ(actions, QList<int>{3});

    // A state that no mask holds: nothing dispatched, both lines written all the same.
    before = LogText();
    actions.clear();
    EXPECT_TRUE(hid.send("olympus", QByteArray("\x00\x00\x00\x30", 4), 2));
    EXPECT_EQ(NewLines(before), QStringList({"boton presionado: 30", "48 ?= 4"}));
    EXPECT_TRUE(actions.isEmpty());
}

TEST_F(PedalScans, ABadMaskStopsTheScanAtThatDevice)
{
    write("[comandos]\ndepurar=0\n[three]\nvendor=05F3\nproduct=00FF\nplay=2\n[bad]\nvendor=0911\nproduct=1844\n"
          "play=2\nrwd=xyz\n");
    // Added straight to the list instead of through plug(), so that one scan meets all three
    // devices in this order. The lookup for "a" succeeds although the file has a bad mask, because
    // only the masks of the matching section are converted.
    hid.present.append({{"a", 0x05F3, 0x00FF, {}, {}, {}}, false, false, true});
    hid.present.append({{"bad", 0x0911, 0x1844, {}, {}, {}}, false, false, true});
    hid.present.append({{"c", 0x05F3, 0x00FF, {}, {}, {}}, false, false, true});
    hid.changed();
    EXPECT_EQ(errors, QStringList{"'$xyz' is not a valid integer value"});
    EXPECT_EQ(heldIds(), QStringList{"a"});
    // The next change: the bad one is not looked at again, the one after it is.
    hid.changed();
    // Still one error: the bad device was marked as examined before its lookup failed, so the
    // message is not repeated at every change.
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(heldIds(), QStringList({"a", "c"}));
}

TEST_F(PedalScans, AnUnwritableFileHoldsNothing)
{
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // The old control goes before the new one is built, so that only one of them reacts to the
    // plug below.
    owned.reset();
    path = dir.path() + "/file/pedales.ini";
    owned = makeControl();
    PedalControl& other = *owned;
    other.start();
    hid.plug("pedal", 0x05F3, 0x00FF);
    // The control catches the PedalError and hands its text to the error callback; nothing is
    // thrown out of the scan.
    EXPECT_EQ(errors, QStringList{"No se puede escribir en " + path});
    EXPECT_TRUE(other.held().isEmpty());
}

TEST_F(PedalScans, APedalPulledOutWithAPedalDownPauses)
{
    hid.plug("pedal", 0x05F3, 0x00FF);
    hid.plug("other", 0x05F3, 0x00FF);
    EXPECT_TRUE(hid.send("pedal", "\x02"));
    EXPECT_TRUE(hid.send("other", QByteArray(1, 0)));
    // Drops the play and the stop just sent, so that what follows comes from the unplugging alone.
    actions.clear();
    hid.unplug("other"); // all up: nothing to do
    EXPECT_TRUE(actions.isEmpty());
    hid.unplug("pedal");
    // The last report of this pedal had a bit down, and its release can no longer arrive. The
    // control sends the stop itself, or the dictation would run on.
    EXPECT_EQ(actions, QList<int>{0});
    EXPECT_TRUE(heldIds().isEmpty());
}

TEST_F(PedalScans, APedalThatCannotBeOpenedIsNamedWithTheReason)
{
    // The last argument makes the device refuse to open. It has a profile but is not held, and it
    // is listed with the reason instead.
    hid.plug("locked", 0x05F3, 0x00FF, false);
    EXPECT_TRUE(heldIds().isEmpty());
    ASSERT_EQ(control().unreadable().size(), 1);
    EXPECT_TRUE(control().unreadable().first().contains("permiso denegado"));
}

TEST_F(PedalScans, TheShippedFileKnowsTheCommonPedals)
{
    // SetUp() has already written a file, and the default is installed only where there is none.
    QFile::remove(path);
    PedalControl::InstallDefaultIni(path);
    const QByteArray shipped = read();
    // Each report must give exactly one action, so a mask in the shipped file that overlaps
    // another on that bit fails here too. The last pedal has its state in the fourth byte, which
    // checks its byte index as well.
    for (const auto& [vendor, product, data, action] :
         std::vector<std::tuple<quint16, quint16, QByteArray, PedalAction>>{
             {0x05F3, 0x00FF, "\x02", PedalAction::Play},
             {0x0911, 0x1844, "\x01", PedalAction::Rewind},
             {0x0911, 0x091A, "\x04", PedalAction::Forward},
             {0x07B4, 0x0218, QByteArray("\x00\x00\x00\x04", 4), PedalAction::Play}}) {
        const auto profile = lookup(vendor, product);
        ASSERT_TRUE(profile) << vendor << ":" << product;
        EXPECT_EQ(DecodePedalReport(*profile, data), QList<PedalAction>{action}) << vendor << ":" << product;
    }
    // An existing file is never replaced.
    write("[comandos]\ndepurar=1\n");
    PedalControl::InstallDefaultIni(path);
    EXPECT_EQ(read(), "[comandos]\ndepurar=1\n");
    EXPECT_TRUE(shipped.contains("[comandos]"));
}

// An id counts only when its item is complete, so a descriptor that breaks off inside one adds
// nothing and must not be read past its end. A long item has to be skipped by its stated length,
// or bytes in its data would be taken for ids.
TEST(HidDescriptors, ReportIdsAreFound)
{
    const struct
    {
        QByteArray descriptor;
        bool numbered;
        QList<quint8> ids;
    } cases[] = {
        // A plain three-button pedal: usage page, usage, collection, no report id.
        {QByteArray::fromHex("05010904a10105091901290315002501750195038102950575018101c0"), false, {}},
        // Keyboard (id 1) and consumer control (id 2) collections.
        {QByteArray::fromHex("05010906a1018501050715002501750195088102c0"
                             "050c0901a101850215002501750195108102c0"),
         true,
         {1, 2}},
        {QByteArray::fromHex("85"), false, {}},           // cut inside an item
        {QByteArray::fromHex("fe0510aabbccddee85"), false, {}}, // a long item, then a cut one
        {QByteArray::fromHex("fe02108503850a"), true, {10}}, // the 0x85 inside the long item is data
        {QByteArray(), false, {}},
    };
    for (const auto& c : cases) {
        const HidReportDescriptor parsed = HidReportDescriptor::Parse(c.descriptor);
        EXPECT_EQ(parsed.numbered, c.numbered) << c.descriptor.toHex().constData();
        EXPECT_EQ(parsed.reportIds, c.ids) << c.descriptor.toHex().constData();
    }
}

// Three parts are needed, and vendor and product are hexadecimal with any leading zeros. 0001FFFF
// does not fit in 16 bits and is refused, not cut to FFFF.
TEST(HidDescriptors, UdevIdsAreRead)
{
    quint16 vendor = 0;
    quint16 product = 0;
    EXPECT_TRUE(HidrawDevices::ParseHidId("0003:000005F3:000000FF", &vendor, &product));
    EXPECT_EQ(vendor, 0x05F3);
    EXPECT_EQ(product, 0x00FF);
    for (const char* bad : {"", "0003:05F3", "0003:0001FFFF:00FF", "0003:xyz:00FF"})
        EXPECT_FALSE(HidrawDevices::ParseHidId(bad, &vendor, &product)) << bad;
}

// The first press and release, of any pedal, show which byte changes; the next presses give play,
// rewind and forward. In the first row 04 and 00 settle byte 0, then 02, 01 and 04 become the
// masks. The forward press finishes the learning, so the second row can end without a release.
TEST(PedalLearningSteps, ProfilesAreLearnedFromPressesAndReleases)
{
    const struct
    {
        const char* model;
        QList<QByteArray> reports; // as the device sends them
        QList<QPair<QString, QString>> expected;
    } cases[] = {
        {"three pedals, byte 0",
         {"\x04", QByteArray(1, 0), "\x02", QByteArray(1, 0), "\x01", QByteArray(1, 0), "\x04", QByteArray(1, 0)},
         {{"vendor", "05F3"}, {"product", "00FF"}, {"byte", "0"}, {"play", "2"}, {"rwd", "1"}, {"fwd", "4"}}},
        {"byte 3 after constant bytes",
         {QByteArray("\x10\x00\x07\x01", 4), QByteArray("\x10\x00\x07\x00", 4), QByteArray("\x10\x00\x07\x04", 4),
          QByteArray("\x10\x00\x07\x00", 4), QByteArray("\x10\x00\x07\x01", 4), QByteArray("\x10\x00\x07\x00", 4),
          QByteArray("\x10\x00\x07\x02", 4)},
         {{"vendor", "05F3"}, {"product", "00FF"}, {"byte", "3"}, {"play", "4"}, {"rwd", "1"}, {"fwd", "2"}}},
    };
    for (const auto& c : cases) {
        PedalLearning learning;
        for (const QByteArray& report : c.reports)
            learning.report(report);
        EXPECT_EQ(learning.step(), PedalLearning::Step::Done) << c.model;
        EXPECT_EQ(learning.keys(0x05F3, 0x00FF), c.expected) << c.model;
    }
    // A held pedal's repeated reports count once; a skipped pedal stays 0.
    PedalLearning learning;
    for (const QByteArray& report : {QByteArray("\x02"), QByteArray(1, 0), QByteArray("\x02"), QByteArray("\x02"),
                                     QByteArray(1, 0)})
        learning.report(report);
    // The first 02 and its release belong to finding the byte. Of the two 02 reports that follow,
    // one sets play and the repeat must not be taken for rewind.
    EXPECT_EQ(learning.step(), PedalLearning::Step::Rewind);
    learning.skip();
    learning.report("\x04");
    EXPECT_EQ(learning.step(), PedalLearning::Step::Done);
    // Entry 4 is rewind, after vendor, product, byte and play. A skipped pedal keeps its key with
    // the mask 0.
    EXPECT_EQ(learning.keys(1, 2).at(4), qMakePair(QString("rwd"), QString("0")));
    // Brackets and '=' have a meaning of their own in an ini file, so they are dropped from the
    // name; the ids are added at its end.
    EXPECT_EQ(learning.sectionName("VEC [USB] Footpedal=1", 0x05F3, 0x00FF), "VEC USB Footpedal1 05F3:00FF");
}

TEST_F(PedalScans, TheDiagnosticsWindowListsShowsAndLearns)
{
    hid.plug("pedal", 0x05F3, 0x00FF);
    hid.plug("other", 0x1234, 0x5678);
    hid.plug("locked", 0x07B4, 0x0218, false);
    TfrmPedal window(control());
    // Finds a row by the device id stored in its first column. Ask for it again each time instead
    // of keeping the pointer, since a new scan may change the list.
    const auto row = [&](const QString& id) -> QTreeWidgetItem* {
        for (int i = 0; i < window.lstDevices->topLevelItemCount(); ++i) {
            if (window.lstDevices->topLevelItem(i)->data(0, Qt::UserRole).toString() == id)
                return window.lstDevices->topLevelItem(i);
        }
        return nullptr;
    };
    ASSERT_TRUE(row("pedal") && row("other") && row("locked"));
    EXPECT_EQ(row("pedal")->text(0), "05F3:00FF");
    EXPECT_EQ(row("pedal")->text(2), "en uso");
    EXPECT_EQ(row("other")->text(2), "sin perfil");
    EXPECT_EQ(row("locked")->text(2), "sin acceso");
    EXPECT_TRUE(row("locked")->text(3).contains("70-tervio-pedals.rules"));

    // Reports live: bytes, the bits that changed, the actions.
    ASSERT_TRUE(hid.send("pedal", "\x02"));
    // The first report is compared with a state of all bits up, so 02 shows as one changed bit.
    EXPECT_TRUE(window.memReports->toPlainText().contains("pedal  02  cambian byte 0: 00000010  reproducir"))
        << window.memReports->toPlainText().toStdString();
    // A pedal no mask knows is shown too: what an administrator maps an unknown pedal from.
    ASSERT_TRUE(hid.send("pedal", "\x40"));
    // The changed bits are those that differ from the last report: 02 to 40 lets bit 1 go and
    // presses bit 6, which gives 01000010.
    EXPECT_TRUE(window.memReports->toPlainText().contains("pedal  40  cambian byte 0: 01000010  (sin acción)"))
        << window.memReports->toPlainText().toStdString();

    // Learning the other device: any pedal and its release, then play, rewind and forward.
    window.lstDevices->setCurrentItem(row("other"));
    window.btnAprenderClick();
    EXPECT_TRUE(hid.find("other")->reading);
    // 01 and 00 settle the byte; 04, 02 and 08 then become play, rewind and forward. The last
    // press completes the learning without a release.
    for (const char report : {'\x01', '\x00', '\x04', '\x00', '\x02', '\x00', '\x08'})
        ASSERT_TRUE(hid.send("other", QByteArray(1, report)));
    EXPECT_TRUE(window.lblInstruction->text().contains("guardado")) << window.lblInstruction->text().toStdString();
    EXPECT_TRUE(read().contains("[Pedal other 1234:5678]\nvendor=1234\nproduct=5678\nbyte=0\nplay=4\nrwd=2\nfwd=8\n"))
        << read().constData();
    // Examined again at once, and held with its new profile.
    EXPECT_EQ(row("other")->text(2), "en uso");
    actions.clear();
    ASSERT_TRUE(hid.send("other", "\x04"));
    // 04 meant nothing for this device before; now it is play, so the profile just saved is in use
    // without replugging.
    EXPECT_EQ(actions, QList<int>{1});
}

} // namespace
