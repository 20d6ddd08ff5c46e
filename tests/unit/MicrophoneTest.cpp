// Handheld dictation microphones without hardware: every published button layout through the shipped
// microfonos.ini, odd profile files, and the scans, reports, LEDs and mode commands of made-up devices
// (the pedal's scan offers them what is no pedal), with the diagnostics window.

#include "FakeHidDevices.h"
#include "MicrophoneControl.h"
#include "PedalControl.h"
#include "TfrmPedal.h"
#include "TLog.h"
#include "WaitFor.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::WaitFor;

namespace {

constexpr quint32 VendorPage = 0xFFA00001; // usage page FFA0, usage 1
constexpr quint32 Gamepad = 0x00010004;
constexpr quint32 Keyboard = 0x00010006;
constexpr quint32 PowerMic3 = 0x00010000;

// The shipped file, as the program installs it into the user's folder.
MicrophoneProfiles Shipped()
{
    static QTemporaryDir dir;
    const QString path = dir.path() + "/microfonos.ini";
    MicrophoneControl::InstallDefaultIni(path);
    return LoadMicrophoneProfiles(path);
}

MicrophoneProfile ShippedProfile(quint16 vendor, quint16 product, quint32 collection)
{
    HidDeviceInfo device;
    device.vendor = vendor;
    device.product = product;
    device.collections = {collection};
    const std::optional<MicrophoneProfile> p = FindMicrophoneProfile(Shipped(), device);
    return p.value_or(MicrophoneProfile{});
}

// A SpeechMike protocol button report: command 80, the mask in bytes 7 and 8.
QByteArray SpeechMikeReport(quint16 mask, quint8 command = 0x80)
{
    QByteArray r(9, '\0');
    r[0] = static_cast<char>(command);
    r[7] = static_cast<char>(mask & 0xFF);
    r[8] = static_cast<char>(mask >> 8);
    return r;
}

QByteArray TwoBytes(quint16 mask, int at)
{
    QByteArray r(at + 2, '\0');
    r[at] = static_cast<char>(mask & 0xFF);
    r[at + 1] = static_cast<char>(mask >> 8);
    return r;
}

struct Layout
{
    const char* model;
    quint16 vendor;
    quint16 product;
    quint32 collection;
    std::function<QByteArray(quint16)> report;
    QList<std::tuple<quint16, const char*, MicAction>> buttons; // bits, button, what it does
};

const QList<std::tuple<quint16, const char*, MicAction>> SpeechMikeButtons = {
    {0x0001, "fin_escaneo", MicAction::None},  {0x0002, "f1", MicAction::None},
    {0x0004, "f2", MicAction::None},           {0x0008, "f3", MicAction::None},
    {0x0010, "f4", MicAction::None},           {0x0020, "indice", MicAction::None},
    {0x0080, "escaneo_correcto", MicAction::None},
    {0x0100, "grabar", MicAction::Record},     {0x0200, "parar", MicAction::Stop},
    {0x0400, "reproducir", MicAction::Play},   {0x0800, "avanzar", MicAction::Forward},
    {0x1000, "retroceder", MicAction::Rewind}, {0x2000, "fin", MicAction::EndDictation},
    {0x4000, "insertar", MicAction::None},     {0x8000, "instruccion", MicAction::None},
};
const QList<std::tuple<quint16, const char*, MicAction>> GamepadButtons = {
    {0x0001, "retroceder", MicAction::Rewind}, {0x0002, "reproducir", MicAction::PlayWhileHeld},
    {0x0004, "avanzar", MicAction::Forward},   {0x0010, "insertar", MicAction::None},
    {0x0020, "grabar", MicAction::Record},     {0x0040, "indice", MicAction::None},
    {0x0200, "instruccion", MicAction::None},  {0x0400, "f1", MicAction::None},
    {0x0800, "f2", MicAction::None},           {0x1000, "f3", MicAction::None},
    {0x2000, "f4", MicAction::None},           {0x4000, "fin", MicAction::EndDictation},
};

TEST(MicrophoneLayouts, EveryPublishedButtonDecodesToItsAction)
{
    const auto speechMike = [](quint16 m) { return SpeechMikeReport(m); };
    const auto gamepad = [](quint16 m) { return TwoBytes(m, 0); };
    const QList<Layout> layouts = {
        {"SpeechMike HID 0C1C", 0x0911, 0x0C1C, VendorPage, speechMike, SpeechMikeButtons},
        {"SpeechMike Premium Air 0C1D", 0x0911, 0x0C1D, VendorPage, speechMike, SpeechMikeButtons},
        {"SpeechOne 0C1E", 0x0911, 0x0C1E, VendorPage, speechMike, SpeechMikeButtons},
        {"SpeechMike browser mode, vendor page 0FA0", 0x0911, 0x0FA0, VendorPage, speechMike, SpeechMikeButtons},
        {"SpeechMike gamepad 0FA0", 0x0911, 0x0FA0, Gamepad, gamepad, GamepadButtons},
        {"SpeechOne gamepad 0C1E", 0x0911, 0x0C1E, Gamepad, gamepad, GamepadButtons},
        {"PowerMic IV",
         0x0554,
         0x0064,
         VendorPage,
         speechMike,
         {{0x0002, "f1", MicAction::None},
          {0x0004, "f2", MicAction::None},
          {0x0008, "f3", MicAction::None},
          {0x0010, "f4", MicAction::None},
          {0x0020, "indice", MicAction::None},
          {0x0100, "grabar", MicAction::Record},
          {0x0400, "reproducir_parar", MicAction::PlayStop},
          {0x0800, "tab_adelante", MicAction::None},
          {0x1000, "tab_atras", MicAction::None},
          {0x2000, "retroceder", MicAction::Rewind},
          {0x4000, "avanzar", MicAction::Forward},
          {0x8000, "intro", MicAction::None}}},
        {"PowerMic II/III",
         0x0554,
         0x1001,
         PowerMic3,
         [](quint16 m) { return TwoBytes(m, 1); },
         {{0x0001, "transcribir", MicAction::None},
          {0x0002, "tab_atras", MicAction::None},
          {0x0004, "grabar", MicAction::Record},
          {0x0008, "tab_adelante", MicAction::None},
          {0x0010, "retroceder", MicAction::Rewind},
          {0x0020, "avanzar", MicAction::Forward},
          {0x0040, "reproducir_parar", MicAction::PlayStop},
          {0x0080, "personal_izq", MicAction::None},
          {0x0100, "intro", MicAction::None},
          {0x0200, "personal_der", MicAction::None}}},
    };
    for (const Layout& layout : layouts) {
        const MicrophoneProfile profile = ShippedProfile(layout.vendor, layout.product, layout.collection);
        ASSERT_FALSE(profile.section.isEmpty()) << layout.model;
        for (const auto& [bits, name, action] : layout.buttons) {
            const std::optional<quint32> now = MicrophoneButtons(profile, layout.report(bits));
            ASSERT_TRUE(now) << layout.model << " " << name;
            const QList<MicButtonChange> changes = MicrophoneChanges(profile, 0, *now);
            ASSERT_EQ(changes.size(), 1) << layout.model << " " << name;
            EXPECT_EQ(changes[0].button.name, QString::fromLatin1(name)) << layout.model;
            EXPECT_TRUE(changes[0].pressed) << layout.model << " " << name;
            EXPECT_EQ(changes[0].button.action, action) << layout.model << " " << name;
        }
    }
    // A keyboard interface of the same device is no microphone interface.
    EXPECT_TRUE(ShippedProfile(0x0911, 0x0C1C, Keyboard).section.isEmpty());
}

TEST(MicrophoneLayouts, ChangesActOnceWhateverTheReportsRepeat)
{
    const MicrophoneProfile mike = ShippedProfile(0x0911, 0x0C1C, VendorPage);
    const auto bits = [&](const QByteArray& r) { return MicrophoneButtons(mike, r); };
    const auto names = [&](quint32 before, quint32 now) {
        QStringList out;
        for (const MicButtonChange& c : MicrophoneChanges(mike, before, now))
            out << c.button.name + (c.pressed ? "+" : "-");
        return out;
    };
    // A combined press: record and F1 together, each once.
    EXPECT_EQ(names(0, *bits(SpeechMikeReport(0x0102))), QStringList({"f1+", "grabar+"}));
    // All released: each button that was down comes up.
    EXPECT_EQ(names(0x1100, *bits(SpeechMikeReport(0))), QStringList({"grabar-", "retroceder-"}));
    // A slider at play carries its bit in every event: F1 pressed there is F1 only, play is not again.
    EXPECT_EQ(names(0x0400, *bits(SpeechMikeReport(0x0402))), QStringList({"f1+"}));
    EXPECT_EQ(names(0x0402, *bits(SpeechMikeReport(0x0400))), QStringList({"f1-"}));
    EXPECT_EQ(names(0x0400, *bits(SpeechMikeReport(0x0400))), QStringList());
    // Moved from play to stop.
    EXPECT_EQ(names(0x0400, *bits(SpeechMikeReport(0x0200))), QStringList({"parar+", "reproducir-"}));
    // A report shorter than the profile, a motion event (laid down: byte 8 is 1, not record) and a mode
    // reply carry no buttons.
    EXPECT_FALSE(bits(SpeechMikeReport(0x0100).left(8)));
    EXPECT_FALSE(bits(QByteArray()));
    EXPECT_FALSE(bits(SpeechMikeReport(0x0100, 0x9E)));
    EXPECT_FALSE(bits(SpeechMikeReport(0x0100, 0x8D)));
    // A longer report reads the same bytes.
    EXPECT_EQ(bits(SpeechMikeReport(0x0100) + QByteArray(50, '\x7F')), 0x0100u);
}

TEST(MicrophoneLayouts, OutputReportsCarryTheLedsAndTheMode)
{
    const struct
    {
        MicLed led;
        RecorderLight light;
        QByteArray expected;
    } cases[] = {
        {MicLed::SpeechMike, RecorderLight::Recording, QByteArray::fromHex("0200000000000c0000")},
        {MicLed::SpeechMike, RecorderLight::Ready, QByteArray::fromHex("020000000000040000")},
        {MicLed::SpeechMike, RecorderLight::Off, QByteArray::fromHex("020000000000000000")},
        {MicLed::PowerMic, RecorderLight::Recording, QByteArray::fromHex("01")},
        {MicLed::PowerMic, RecorderLight::Ready, QByteArray::fromHex("02")},
        {MicLed::PowerMic, RecorderLight::Off, QByteArray::fromHex("00")},
        {MicLed::None, RecorderLight::Recording, QByteArray()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MicrophoneLedReport(c.led, c.light).toHex(), c.expected.toHex()) << static_cast<int>(c.light);
    EXPECT_EQ(SpeechMikeModeQuery().toHex(), "8d0000000000000000");
    EXPECT_EQ(SpeechMikeHidMode().toHex(), "0d0000000000000000");
    EXPECT_EQ(SpeechMikeModeReply(QByteArray::fromHex("8d0000000000000001")), 1);
    EXPECT_EQ(SpeechMikeModeReply(QByteArray::fromHex("8d00000000000000")), std::nullopt);
    EXPECT_EQ(SpeechMikeModeReply(SpeechMikeReport(0x0100)), std::nullopt);
}

TEST(MicrophoneProfiles, OddFilesAreReadAsFarAsTheyGoAndTheRestNamed)
{
    const auto read = [](const QByteArray& text) { return ReadMicrophoneProfiles(IniFile::parse(text)); };
    // The free buttons are the user's: [acciones] gives them an action, on every model.
    MicrophoneProfiles p = read("[comandos]\ndepurar=1\n[acciones]\nf1=fin\ngrabar=ninguna\n"
                                "[m]\nvendor=1234\nproduct=abcd\nbytes=1\nf1=01\ngrabar=02\nretroceder=04,avanzar\n");
    ASSERT_EQ(p.profiles.size(), 1);
    EXPECT_TRUE(p.debug);
    EXPECT_TRUE(p.problems.isEmpty()) << p.problems.join('\n').toStdString();
    const MicrophoneProfile& m = p.profiles[0];
    EXPECT_EQ(m.product, 0xABCD);
    ASSERT_EQ(m.buttons.size(), 3);
    EXPECT_EQ(m.buttons[0].action, MicAction::EndDictation);
    EXPECT_EQ(m.buttons[1].action, MicAction::None);
    EXPECT_EQ(m.buttons[2].action, MicAction::Forward); // the model's own choice
    EXPECT_FALSE(m.usagePage);

    // Garbage values: named, left out; the model stays when it keeps ids and a button.
    p = read("[acciones]\nf2=bailar\n[bad]\nvendor=0911\nproduct=0C1C\npagina=xyz\nbyte=99\nbytes=7\nevento=1FF\n"
             "led=arcoiris\ngrabar=zz\nparar=0\nf1=10000\nreproducir=0400,volar\nretroceder=0001\n"
             "[noids]\ngrabar=1\n[badid]\nvendor=12345\nproduct=0001\ngrabar=1\n[nobuttons]\nvendor=1\nproduct=2\n");
    ASSERT_EQ(p.profiles.size(), 1);
    EXPECT_EQ(p.profiles[0].buttons.size(), 1);
    EXPECT_EQ(p.profiles[0].byteIndex, 0);
    EXPECT_EQ(p.profiles[0].width, 1);
    EXPECT_FALSE(p.profiles[0].eventCode);
    EXPECT_EQ(p.profiles[0].led, MicLed::None);
    for (const char* named : {"f2=bailar", "pagina=xyz", "byte=99", "bytes=7", "evento=1FF", "led=arcoiris",
                              "grabar=zz", "parar=0", "f1=10000", "reproducir=0400,volar", "[badid]", "[nobuttons]"})
        EXPECT_TRUE(p.problems.join('\n').contains(named)) << named << "\n" << p.problems.join('\n').toStdString();

    // Binary garbage and a huge line: no profile, no crash.
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    EXPECT_TRUE(read(garbage).profiles.isEmpty());
    EXPECT_TRUE(read("[m]\nvendor=1\nproduct=2\ngrabar=" + QByteArray(1 << 20, '1') + "\n").profiles.isEmpty());

    // Interfaces are told apart by their collections; a profile without a page takes any interface.
    p = read("[any]\nvendor=1\nproduct=2\ngrabar=1\n[page]\nvendor=1\nproduct=3\npagina=FFA0\nuso=1\ngrabar=1\n");
    HidDeviceInfo d;
    d.vendor = 1;
    d.product = 2;
    EXPECT_TRUE(FindMicrophoneProfile(p, d));
    d.product = 3;
    EXPECT_FALSE(FindMicrophoneProfile(p, d));
    d.collections = {Keyboard, VendorPage};
    EXPECT_TRUE(FindMicrophoneProfile(p, d));
    d.collections = {0xFFA00002};
    EXPECT_FALSE(FindMicrophoneProfile(p, d));
}

class MicrophoneScans : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppLog();
        QFile pedals(dir.path() + "/pedales.ini");
        ASSERT_TRUE(pedals.open(QIODevice::WriteOnly));
        pedals.write("[comandos]\ndepurar=0\n[three]\nvendor=05F3\nproduct=00FF\nrwd=1\nplay=2\nfwd=4\n");
        pedals.close();
        MicrophoneControl::InstallDefaultIni(dir.path() + "/microfonos.ini");
        pedal = std::make_unique<PedalControl>(hid, dir.path() + "/pedales.ini",
                                               [this](PedalAction a) { pedalActions << static_cast<int>(a); }, nullptr);
        mics = std::make_unique<MicrophoneControl>(
            hid, dir.path() + "/microfonos.ini", [this](MicAction a) { actions << MicActionWord(a); },
            [this] { return light; }, [this] { ++pulled; });
        pedal->setOtherDevices(mics.get());
        pedal->start();
    }
    void TearDown() override { pedal->setOtherDevices(nullptr); }
    QList<QByteArray> writtenTo(const QString& id) const
    {
        QList<QByteArray> out;
        for (const auto& [device, report] : hid.written) {
            if (device == id)
                out << report;
        }
        return out;
    }
    QStringList heldIds() const
    {
        QStringList ids;
        for (const auto& m : mics->held())
            ids << m.device.id;
        return ids;
    }

    QTemporaryDir dir;
    FakeHidDevices hid;
    std::unique_ptr<PedalControl> pedal;
    std::unique_ptr<MicrophoneControl> mics;
    QStringList actions;
    QList<int> pedalActions;
    RecorderLight light = RecorderLight::Off;
    int pulled = 0;
};

TEST_F(MicrophoneScans, ButtonsActOnceAndRewindRepeatsWhileHeld)
{
    hid.plug("mike", 0x0911, 0x0C1C, true, {VendorPage});
    hid.plug("mike-keys", 0x0911, 0x0C1C, true, {Keyboard});
    hid.plug("pedal", 0x05F3, 0x00FF);
    EXPECT_EQ(heldIds(), QStringList{"mike"});
    EXPECT_FALSE(hid.find("mike-keys")->reading);
    EXPECT_EQ(pedal->held().size(), 1);

    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0100)));
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0100))); // still held: nothing
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0000)));
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0400)));
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0400).left(5))); // short: ignored
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0402)));        // slider at play, F1: nothing
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x2200)));        // EOL, the slider to stop
    EXPECT_EQ(actions, QStringList({"grabar", "reproducir", "parar", "fin"}));
    EXPECT_TRUE(pedalActions.isEmpty()); // the pedal's decoding never sees a microphone's reports

    // Rewind: a step at once, more while held, none after the release.
    actions.clear();
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x1000)));
    EXPECT_EQ(actions, QStringList{"retroceder"});
    ASSERT_TRUE(WaitFor([&] { return actions.size() >= 3; }, 5000));
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0000)));
    EXPECT_FALSE(mics->repeating());
    const qsizetype steps = actions.size();
    EXPECT_TRUE(actions == QStringList(steps, "retroceder"));

    // A rescan (another device comes) keeps what is held: the slider's next report fires nothing.
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0400)));
    actions.clear();
    hid.plug("other", 0x1234, 0x5678);
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0400)));
    EXPECT_TRUE(actions.isEmpty());

    // Reports of every length and content: no crash, nothing acts twice.
    QRandomGenerator random(25);
    for (int i = 0; i < 2000; ++i) {
        QByteArray r(static_cast<int>(random.bounded(20)), '\0');
        for (char& c : r)
            c = static_cast<char>(random.bounded(256));
        hid.send("mike", r);
    }
}

TEST_F(MicrophoneScans, TwoMicrophonesPulledOutAndUnreadable)
{
    hid.plug("mike", 0x0911, 0x0C1C, true, {VendorPage});
    hid.plug("powermic", 0x0554, 0x1001, true, {PowerMic3});
    hid.plug("locked", 0x0911, 0x0C1D, false, {VendorPage});
    EXPECT_EQ(heldIds(), QStringList({"mike", "powermic"}));
    ASSERT_EQ(mics->unreadable().size(), 1);
    EXPECT_TRUE(mics->unreadable().first().contains("permiso denegado"));

    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0100)));
    ASSERT_TRUE(hid.send("powermic", TwoBytes(0x0040, 1)));
    EXPECT_EQ(actions, QStringList({"grabar", "reproducir_parar"}));

    // Pulled out while rewinding: the repeat stops and the agent is told (a take then ends).
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x1000)));
    hid.unplug("mike");
    EXPECT_FALSE(mics->repeating());
    ASSERT_TRUE(WaitFor([&] { return pulled == 1; }));
    EXPECT_EQ(heldIds(), QStringList{"powermic"});
    // Plugged in again: a new microphone, its first press acts.
    hid.plug("mike", 0x0911, 0x0C1C, true, {VendorPage});
    actions.clear();
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0100)));
    EXPECT_EQ(actions, QStringList{"grabar"});

    // The diagnostics window lists the microphones, the one it cannot read with the udev hint, and
    // shows their reports with what each did.
    TfrmPedal window(*pedal, mics.get());
    bool listed = false;
    bool hinted = false;
    for (int i = 0; i < window.lstDevices->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = window.lstDevices->topLevelItem(i);
        if (row->data(0, Qt::UserRole).toString() == "mike")
            listed = row->text(2) == "micrófono en uso" && row->text(3).contains("grabar 100");
        if (row->data(0, Qt::UserRole).toString() == "locked")
            hinted = row->text(2) == "sin acceso" && row->text(3).contains("70-tervio-pedals.rules");
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(hinted);
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0000)));
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x1000)));
    ASSERT_TRUE(hid.send("mike", SpeechMikeReport(0x0000)));
    const QString shown = window.memReports->toPlainText();
    EXPECT_TRUE(shown.contains("mike  80 00 00 00 00 00 00 00 10  cambian byte 8: 00010000  retroceder: retroceder"))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("retroceder soltado")) << shown.toStdString();
}

TEST_F(MicrophoneScans, LedsFollowTheRecorderAndKeyboardModeIsLeft)
{
    hid.plug("mike", 0x0911, 0x0C1C, true, {VendorPage});
    hid.plug("powermic", 0x0554, 0x1001, true, {PowerMic3});
    // At once: the SpeechMike is asked for its mode; both LEDs show "no recorder".
    EXPECT_EQ(writtenTo("mike"), (QList<QByteArray>{QByteArray::fromHex("008d0000000000000000"),
                                                    QByteArray::fromHex("00020000000000000000")}));
    EXPECT_EQ(writtenTo("powermic"), QList<QByteArray>{QByteArray::fromHex("0000")});

    // In keyboard mode it is put in HID mode; already in HID mode, left alone.
    ASSERT_TRUE(hid.send("mike", QByteArray::fromHex("8d0000000000000001")));
    EXPECT_EQ(writtenTo("mike").last().toHex(), "000d0000000000000000");
    hid.written.clear();
    ASSERT_TRUE(hid.send("mike", QByteArray::fromHex("8d0000000000000000")));
    EXPECT_TRUE(hid.written.isEmpty());
    EXPECT_TRUE(actions.isEmpty()); // a reply is no button

    // The recorder records, then waits; each change once.
    light = RecorderLight::Recording;
    ASSERT_TRUE(WaitFor([&] { return hid.written.size() == 2; }));
    EXPECT_EQ(writtenTo("mike"), QList<QByteArray>{QByteArray::fromHex("000200000000000c0000")});
    EXPECT_EQ(writtenTo("powermic"), QList<QByteArray>{QByteArray::fromHex("0001")});
    mics->UpdateLights();
    EXPECT_EQ(hid.written.size(), 2);
    light = RecorderLight::Ready;
    mics->UpdateLights();
    EXPECT_EQ(writtenTo("powermic").last().toHex(), "0002");

    // A device that refuses output reports: one log line, its buttons still work.
    hid.refuseWrites = true;
    light = RecorderLight::Recording;
    mics->UpdateLights();
    ASSERT_TRUE(hid.send("powermic", TwoBytes(0x0004, 1)));
    EXPECT_EQ(actions, QStringList{"grabar"});
    hid.refuseWrites = false;

    // The program ends: the LEDs go off.
    hid.written.clear();
    mics->stop();
    EXPECT_EQ(writtenTo("mike"), QList<QByteArray>{QByteArray::fromHex("00020000000000000000")});
    EXPECT_EQ(writtenTo("powermic"), QList<QByteArray>{QByteArray::fromHex("0000")});
}

} // namespace
