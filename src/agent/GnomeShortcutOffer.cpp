/*
 * Asks a GNOME on Wayland user once whether to add the program's keys to the desktop shortcuts,
 * and does the same work from the command line. OfferOnce passes through its checks, asks, stores
 * the answer and only then runs the writer; CommandLine runs the writer or the remover first and
 * stores an answer only on success. Both share the stored answer in the ini file and the wording
 * of Report.
 */
#include "GnomeShortcutOffer.h"

#include "DesktopSession.h"
#include "IniFile.h"
#include "MessageBoxes.h"
#include "SystemRoutines.h"
#include "TLog.h"

#include <cstdio>

namespace tervio {

namespace {

const QString Section = QStringLiteral("GNOME");
const QString AnswerKey = QStringLiteral("AtajosPreguntados");

} // namespace

GnomeShortcutOffer::GnomeShortcutOffer(QString iniPath, Writer writer, Check available)
    : m_iniPath(std::move(iniPath)), m_writer(std::move(writer)), m_available(std::move(available))
{
}

QString GnomeShortcutOffer::IniPath()
{
    // The name is appended without a separator, so ProgramFolder() has to end in one.
    return ProgramFolder() + QStringLiteral("escritorio.ini");
}

bool GnomeShortcutOffer::IsGnomeWayland(const QProcessEnvironment& environment)
{
    // "GNOME", "ubuntu:GNOME", "GNOME-Classic:GNOME".
    const QStringList desktops =
        environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Whole entries are compared, ignoring case: "GNOME-Classic:GNOME" matches through its second
    // entry, while "GNOME-Classic" alone would not.
    const bool gnome = desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
    return gnome && DesktopSession::FromEnvironment(environment).sessionType == QLatin1String("wayland");
}

bool GnomeShortcutOffer::OfferOnce(const QProcessEnvironment& environment)
{
    if (!IsGnomeWayland(environment))
        return false;
    // Either stored answer, "si" or "no", ends the matter; only an empty value lets the question
    // through.
    if (!IniFile(m_iniPath).readString(Section, AnswerKey, QString()).isEmpty())
        return false;
    // Nothing is remembered on this path, so the log line returns at each such start, and the
    // question can still be asked once the schemas are there.
    if (!m_available()) {
        AppLog().Write(QStringLiteral("Teclas rápidas: GNOME en Wayland sin sus esquemas de atajos; enlace cada "
                                      "tecla a tervio-desktop --action <tecla> a mano"));
        return false;
    }
    // Any result other than Yes counts as a refusal and is stored as "no".
    const bool yes = MessageBoxes::ask(Question(), MessageBoxes::Yes | MessageBoxes::No, MessageBoxes::Yes, QString(),
                                       MessageBoxes::Kind::Question) == MessageBoxes::Yes;
    // Stored before the writer runs, so a failed write does not bring the question back; the
    // command-line entry remains for another try.
    Remember(yes ? QStringLiteral("si") : QStringLiteral("no"));
    if (!yes) {
        AppLog().Write(QStringLiteral("Atajos de GNOME: el usuario no quiso añadirlos"));
        return true;
    }
    const GnomeShortcuts::Outcome outcome = m_writer();
    AppLog().Write(QStringLiteral("Atajos de GNOME: ") + Report(outcome));
    if (outcome.ok)
        MessageBoxes::ask(Report(outcome), MessageBoxes::Ok, MessageBoxes::Ok, QString(),
                          MessageBoxes::Kind::Information);
    else
        MessageBoxes::showError(Report(outcome));
    return true;
}

void GnomeShortcutOffer::Remember(const QString& answer)
{
    IniFile(m_iniPath).writeString(Section, AnswerKey, answer);
}

int GnomeShortcutOffer::CommandLine(bool write, const std::function<GnomeShortcuts::Outcome()>& remove)
{
    // m_available is not consulted here: whether the work was possible is judged from the outcome
    // alone.
    const GnomeShortcuts::Outcome outcome = write ? m_writer() : remove();
    QString text;
    // The two-argument arg() fills both places in one pass, so a "%1" inside the problem text
    // stays as it is. On a successful write, the "\r\r" that Report puts between paragraphs
    // becomes a line break for the terminal.
    if (!outcome.ok)
        text = QStringLiteral("No se pudieron %1 los atajos de GNOME: %2")
                   .arg(write ? QStringLiteral("añadir") : QStringLiteral("quitar"), outcome.problem);
    else if (write)
        text = Report(outcome).replace(QStringLiteral("\r\r"), QStringLiteral("\n"));
    else
        text = QStringLiteral("Se quitaron %1 atajos de Tervio Desktop de los atajos de teclado de GNOME; los "
                              "demás siguen como estaban.")
                   .arg(outcome.written);
    std::fprintf(outcome.ok ? stdout : stderr, "%s\n", text.toLocal8Bit().constData());
    // Leaves before Remember(), so after a failure the stored answer is unchanged and the question
    // may still come.
    if (!outcome.ok)
        return 1;
    Remember(write ? QStringLiteral("si") : QStringLiteral("no")); // no question at the next start
    return 0;
}

QString GnomeShortcutOffer::Question()
{
    return QStringLiteral(
        "En GNOME sobre Wayland las teclas rápidas de Tervio Desktop (Super+Z, Super+X, Super+C y Ctrl+Alt+1 a "
        "Ctrl+Alt+6) solo funcionan como atajos de teclado del escritorio.\r\r"
        "¿Añadirlas ahora a los atajos de teclado de GNOME?\r\r"
        "Se pueden añadir más tarde con «tervio-desktop --atajos-gnome» y quitar con "
        "«tervio-desktop --quitar-atajos-gnome».");
}

// Words the result of adding only; CommandLine has its own text for removal.
QString GnomeShortcutOffer::Report(const GnomeShortcuts::Outcome& outcome)
{
    if (!outcome.ok)
        return QStringLiteral("No se pudieron añadir las teclas rápidas a los atajos de GNOME: ") + outcome.problem +
               QLatin1Char('.');
    QString text = QStringLiteral("Se añadieron %1 teclas rápidas a los atajos de teclado de GNOME "
                                  "(Configuración > Teclado > Atajos personalizados).")
                       .arg(outcome.written);
    // Skipped keys do not make the write a failure. With 7 written and Super+Z and Super+X
    // skipped, the text gives the 7 first and then names those two in a second paragraph.
    if (!outcome.skipped.isEmpty())
        text += QStringLiteral("\r\rNo se añadieron %1: ya las usan atajos suyos.")
                    .arg(outcome.skipped.join(QStringLiteral(", ")));
    return text;
}

} // namespace tervio
