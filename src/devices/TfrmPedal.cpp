/*
 * Shows HID devices and their live reports, and guides the user through teaching a pedal.
 * Observers set on the pedal and microphone controls bring in each report, which is logged and,
 * for the device being learned, passed on to m_learning. When that reaches Done, by a report or by
 * a skip, finishLearning writes the profile and has the device examined again. m_learning is null
 * except while a learning is under way.
 */
#include "TfrmPedal.h"

#include "IniFile.h"
#include "MessageBoxes.h"

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tervio {

namespace {

// Vendor 0x5F3 with product 0xFF reads "05F3:00FF", the same four-digit upper-case form in which a
// profile's ids are matched.
QString Ids(const HidDeviceInfo& d)
{
    return QStringLiteral("%1:%2")
        .arg(d.vendor, 4, 16, QLatin1Char('0'))
        .arg(d.product, 4, 16, QLatin1Char('0'))
        .toUpper();
}

QString ActionName(PedalAction action)
{
    switch (action) {
    case PedalAction::Stop:
        return QStringLiteral("pausa");
    case PedalAction::Play:
        return QStringLiteral("reproducir");
    case PedalAction::Record:
        return QStringLiteral("grabar");
    case PedalAction::Rewind:
        return QStringLiteral("retroceder");
    case PedalAction::Forward:
        return QStringLiteral("avanzar");
    }
    return {};
}

} // namespace

TfrmPedal::TfrmPedal(PedalControl& pedal, MicrophoneControl* microphones, QWidget* parent)
    : QWidget(parent, Qt::Window), m_pedal(pedal), m_microphones(microphones)
{
    setWindowTitle(QStringLiteral("Pedal"));
    // Closing only hides the window: the object, its observers and a learning in progress live on.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    lstDevices = new QTreeWidget(this);
    lstDevices->setHeaderLabels({QStringLiteral("Ids"), QStringLiteral("Nombre"), QStringLiteral("Estado"),
                                 QStringLiteral("Perfil")});
    lstDevices->setRootIsDecorated(false);
    lstDevices->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    memReports = new QPlainTextEdit(this);
    memReports->setReadOnly(true);
    // Older lines fall off the top once there are 500, which bounds the memory used by a pedal
    // that reports constantly.
    memReports->setMaximumBlockCount(500);
    lblInstruction = new QLabel(this);
    lblInstruction->setWordWrap(true);
    btnAprender = new QPushButton(QStringLiteral("Aprender"), this);
    btnOmitir = new QPushButton(QStringLiteral("Omitir este pedal"), this);
    btnOmitir->hide();
    layout->addWidget(lstDevices);
    layout->addWidget(memReports);
    layout->addWidget(lblInstruction);
    layout->addWidget(btnAprender);
    layout->addWidget(btnOmitir);
    resize(560, 420);
    connect(btnAprender, &QPushButton::clicked, this, &TfrmPedal::btnAprenderClick);
    connect(btnOmitir, &QPushButton::clicked, this, [this] {
        if (m_learning) {
            m_learning->skip();
            lblInstruction->setText(m_learning->instruction());
            // Skipping the last pedal ends the learning with no further report, so completion has
            // to be checked here as well as in ShowReport.
            if (m_learning->step() == PedalLearning::Step::Done)
                finishLearning();
        }
    });
    // These callbacks capture this, so the destructor has to clear each of them.
    m_pedal.setObserver([this](const QString& id, const QByteArray& report, const QList<PedalAction>& actions) {
        ShowReport(id, report, actions);
    });
    m_pedal.setScanObserver([this] { RefreshDevices(); });
    if (m_microphones) {
        m_microphones->setObserver([this](const QString& id, const QByteArray& report, const QStringList& done) {
            ShowMicrophoneReport(id, report, done);
        });
    }
    RefreshDevices();
}

// The controls are not owned and must outlive the window, as they are still called here. Left set,
// their callbacks would run on a destroyed object.
TfrmPedal::~TfrmPedal()
{
    if (m_microphones)
        m_microphones->setObserver({});
    m_pedal.setObserver({});
    m_pedal.setScanObserver({});
}

void TfrmPedal::RefreshDevices()
{
    // clear() deletes the items, so the selection is remembered by device id and set again while
    // the list is refilled.
    const QString selected = lstDevices->currentItem() ? lstDevices->currentItem()->data(0, Qt::UserRole).toString()
                                                       : QString();
    lstDevices->clear();
    for (const HidDeviceInfo& device : m_pedal.devices().devices()) {
        // The later checks override the earlier ones: no profile, then a held pedal, then a held
        // microphone, and last an access problem, which replaces both the state and the profile
        // text.
        QString state = QStringLiteral("sin perfil");
        QString profile;
        for (const PedalControl::Held& held : m_pedal.held()) {
            if (held.device.id == device.id) {
                state = QStringLiteral("en uso");
                profile = QStringLiteral("byte %1: play %2 rwd %3 fwd %4 rec %5 stop %6")
                              .arg(held.profile.byteIndex)
                              .arg(held.profile.play, 2, 16, QLatin1Char('0'))
                              .arg(held.profile.rwd, 2, 16, QLatin1Char('0'))
                              .arg(held.profile.fwd, 2, 16, QLatin1Char('0'))
                              .arg(held.profile.rec, 2, 16, QLatin1Char('0'))
                              .arg(held.profile.stop, 2, 16, QLatin1Char('0'));
            }
        }
        // A local copy, so that the microphones' problems can be added for the search below
        // without changing the pedal control's own list.
        QStringList unreadable = m_pedal.unreadable();
        if (m_microphones) {
            for (const MicrophoneControl::Held& mic : m_microphones->held()) {
                if (mic.device.id != device.id)
                    continue;
                state = QStringLiteral("micrófono en uso");
                QStringList buttons;
                for (const MicButton& b : mic.profile.buttons)
                    buttons << QStringLiteral("%1 %2").arg(b.name).arg(b.mask, 0, 16);
                profile = mic.profile.section + QStringLiteral(": ") + buttons.join(QStringLiteral(", "));
            }
            unreadable << m_microphones->unreadable();
        }
        for (const QString& problem : std::as_const(unreadable)) {
            if (problem.contains(device.node)) {
                state = QStringLiteral("sin acceso");
                profile = QStringLiteral("Instale la regla udev del programa (70-tervio-pedals.rules, TAG+=\"uaccess\") "
                                         "con los ids de este dispositivo y vuelva a conectarlo");
            }
        }
        auto* item = new QTreeWidgetItem(lstDevices, {Ids(device), device.name, state, profile});
        // The id travels with the row; btnAprenderClick and the next refresh read it from here.
        item->setData(0, Qt::UserRole, device.id);
        if (device.id == selected)
            lstDevices->setCurrentItem(item);
    }
}

void TfrmPedal::ShowReport(const QString& id, const QByteArray& report, const QList<PedalAction>& actions)
{
    QStringList names;
    for (const PedalAction a : actions)
        names << ActionName(a);
    // Logged before the learning sees it, so the report that completes a step is already on screen
    // when the instruction changes.
    appendReport(id, report, names);
    // Reports of other devices are shown but do not affect the learning. The instruction changes
    // only when report() says that the step moved on.
    if (m_learning && id == m_learned.id && m_learning->report(report)) {
        lblInstruction->setText(m_learning->instruction());
        // finishLearning resets m_learning, so nothing after this call may use it.
        if (m_learning->step() == PedalLearning::Step::Done)
            finishLearning();
    }
}

void TfrmPedal::ShowMicrophoneReport(const QString& id, const QByteArray& report, const QStringList& done)
{
    appendReport(id, report, done);
}

void TfrmPedal::appendReport(const QString& id, const QByteArray& report, const QStringList& names)
{
    // The previous report is kept per device, so reports from two devices arriving in turn do not
    // show up as changes of each other.
    const QByteArray before = m_lastReport.value(id);
    m_lastReport.insert(id, report);
    QStringList changed;
    for (int i = 0; i < report.size(); ++i) {
        // Bytes with no earlier counterpart are compared with 0, so the first report of a device
        // lists each of its bits that is on.
        const quint8 was = i < before.size() ? static_cast<quint8>(before.at(i)) : 0;
        // XOR leaves just the bits that differ: going from 04 to 06 in byte 1 shows "byte 1:
        // 00000010".
        const quint8 bits = was ^ static_cast<quint8>(report.at(i));
        if (bits != 0)
            changed << QStringLiteral("byte %1: %2").arg(i).arg(bits, 8, 2, QLatin1Char('0'));
    }
    // Keeps what follows the last slash, so "/dev/hidraw3" is shown as "hidraw3".
    const QString name = id.section(QLatin1Char('/'), -1);
    // The four texts go in with a single arg() call, so a "%" sequence inside one of them is not
    // taken for a placeholder.
    memReports->appendPlainText(QStringLiteral("%1  %2  cambian %3  %4")
                                    .arg(name, QString::fromLatin1(report.toHex(' ').toUpper()),
                                         changed.isEmpty() ? QStringLiteral("nada") : changed.join(QStringLiteral(", ")),
                                         names.isEmpty() ? QStringLiteral("(sin acción)") : names.join(QStringLiteral(", "))));
}

void TfrmPedal::btnAprenderClick()
{
    QTreeWidgetItem* item = lstDevices->currentItem();
    if (!item) {
        lblInstruction->setText(QStringLiteral("Elija primero el pedal en la lista."));
        return;
    }
    const QString id = item->data(0, Qt::UserRole).toString();
    // A copy of the device's data is kept because finishLearning needs its name and ids later,
    // when the list may have been rebuilt.
    for (const HidDeviceInfo& device : m_pedal.devices().devices()) {
        if (device.id == id)
            m_learned = device;
    }
    QString why;
    // The device must be listened to before learning starts, since the learning advances only on
    // reports that reach ShowReport.
    if (!m_pedal.Listen(id, &why)) {
        lblInstruction->setText(QStringLiteral("No se puede leer el dispositivo: %1. Instale la regla udev del programa "
                                               "(70-tervio-pedals.rules) con sus ids y vuelva a conectarlo.")
                                    .arg(why));
        return;
    }
    // Pressing the button again during a learning replaces it, and the new one starts from the
    // release step.
    m_learning = std::make_unique<PedalLearning>();
    lblInstruction->setText(m_learning->instruction());
    btnOmitir->show();
}

void TfrmPedal::finishLearning()
{
    btnOmitir->hide();
    IniFile ini(m_pedal.iniPath());
    // A device with a profile already has its section changed: the first section naming it is the one read.
    QString section = m_learning->sectionName(m_learned.name, m_learned.vendor, m_learned.product);
    // For a held device, the section of its current profile replaces the name suggested by the
    // learning.
    for (const PedalControl::Held& held : m_pedal.held()) {
        if (held.device.id == m_learned.id)
            section = held.profile.section;
    }
    // keys() returns its list by value, so resetting m_learning inside the loop does not destroy
    // the list being walked.
    for (const auto& [key, value] : m_learning->keys(m_learned.vendor, m_learned.product)) {
        if (!ini.writeString(section, key, value)) {
            MessageBoxes::showError(QStringLiteral("No se puede escribir en %1").arg(m_pedal.iniPath()));
            m_learning.reset();
            return;
        }
    }
    m_learning.reset();
    lblInstruction->setText(QStringLiteral("Perfil \"%1\" guardado en pedales.ini.").arg(section));
    // Comes after all keys are written, so that the device is examined against the new profile;
    // the refresh then shows the outcome.
    m_pedal.Examine(m_learned.id);
    RefreshDevices();
}

} // namespace tervio
