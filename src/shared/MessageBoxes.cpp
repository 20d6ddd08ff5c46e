/*
 * Turns a request for a modal box into a Shown value and hands it to one of three outlets: the
 * installed presenter, a recording file when the test hooks are compiled in, or a real
 * QMessageBox. The public functions differ in the kind, title and buttons they pass to present(),
 * which tries the outlets in that order. The default button travels along with the box and stands
 * in wherever an outlet has no usable answer.
 */
#include "MessageBoxes.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QThread>

#include <cstdio>

namespace tervio::MessageBoxes {

namespace {

// Not owned: nothing here deletes it, so whoever installs a presenter keeps it alive until it is
// replaced or reset.
Presenter* g_presenter = nullptr;

#ifdef TERVIO_TEST_HOOKS
QString kindWord(Kind kind)
{
    switch (kind) {
    case Kind::Plain:
        return QStringLiteral("plain");
    case Kind::Information:
        return QStringLiteral("information");
    case Kind::Warning:
        return QStringLiteral("warning");
    case Kind::Error:
        return QStringLiteral("error");
    case Kind::Question:
        return QStringLiteral("question");
    }
    return QStringLiteral("plain");
}

QString escapeLineBreaks(QString text)
{
    text.replace(u'\r', QStringLiteral("\\r"));
    text.replace(u'\n', QStringLiteral("\\n"));
    return text;
}

// The recorded-dialog mode of the integration tests: the box goes to a file, the answer comes from
// the environment, one entry per box in the order the boxes appear.
Button recordToFile(const QString& file, const Shown& box, Button defaultButton)
{
    // The statics form one answer cursor for the whole process. The lock also covers the file
    // write, so lines are written in the order in which answers are taken.
    static QMutex mutex;
    static QByteArray answersSeen;
    static qsizetype nextAnswer = 0;
    QMutexLocker lock(&mutex);

    QFile out(file);
    // If the file cannot be opened the line is dropped, but the box still takes its answer, so
    // later answers stay matched to their boxes.
    if (out.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QString line = kindWord(box.kind) + u'|' + box.title + u'|' + escapeLineBreaks(box.text) + u'\n';
        out.write(line.toUtf8());
        out.close(); // another process reads the file while this one waits
    }

    const QByteArray answers = qgetenv("TERVIO_TEST_ANSWERS");
    // A changed variable starts again at the first entry; setting the same text again goes on from
    // where the cursor stopped.
    if (answers != answersSeen) {
        answersSeen = answers;
        nextAnswer = 0;
    }
    const QList<QByteArray> entries = answers.split(',');
    if (answers.isEmpty() || nextAnswer >= entries.size())
        return defaultButton;
    const QByteArray entry = entries.at(nextAnswer++).trimmed().toLower();
    Button answer = defaultButton;
    if (entry == "yes")
        answer = Yes;
    else if (entry == "no")
        answer = No;
    else if (entry == "cancel")
        answer = Cancel;
    else if (entry == "ok")
        answer = Ok;
    // The buttons are bits: for Yes and No (0x2 | 0x4 = 0x6) the entry "cancel" (0x8) gives 0,
    // hence the default button.
    return (box.buttons & answer) ? answer : defaultButton;
}
#endif

QMessageBox::Icon iconFor(Kind kind)
{
    switch (kind) {
    case Kind::Plain:
        return QMessageBox::NoIcon;
    case Kind::Information:
        return QMessageBox::Information;
    case Kind::Warning:
        return QMessageBox::Warning;
    case Kind::Error:
        return QMessageBox::Critical;
    case Kind::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

struct ButtonInfo
{
    Button button;
    QMessageBox::StandardButton standard;
    const char16_t* text;
};

// Buttons are added in this order. The texts replace Qt's own labels, so the wording does not
// depend on an installed translation.
const ButtonInfo kButtons[] = {
    {Yes, QMessageBox::Yes, u"Sí"},
    {No, QMessageBox::No, u"No"},
    {Ok, QMessageBox::Ok, u"Aceptar"},
    {Cancel, QMessageBox::Cancel, u"Cancelar"},
};

Button showOnScreen(const Shown& shown, Button defaultButton)
{
    // The cast also gives null for a plain QCoreApplication, or when no application object exists
    // yet.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) {
        // No widgets here (a console tool, or a worker thread): say it on stderr rather than crash.
        std::fprintf(stderr, "%s: %s\n", qPrintable(shown.title), qPrintable(shown.text));
        return defaultButton;
    }

    QMessageBox box(iconFor(shown.kind), shown.title, shown.text);
    // A tray program has no window of its own in front: keep the box above the browser.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QHash<QAbstractButton*, Button> buttonOf;
    for (const ButtonInfo& info : kButtons) {
        if (!(shown.buttons & info.button))
            continue;
        QPushButton* b = box.addButton(info.standard);
        b->setText(QString::fromUtf16(info.text));
        buttonOf.insert(b, info.button);
        if (info.button == defaultButton)
            box.setDefaultButton(b);
        // Escape or closing the window counts as Cancel where there is one, or as the sole button:
        // a box with OK alone returns Ok, not Cancel.
        if (info.button == Cancel || (shown.buttons == info.button))
            box.setEscapeButton(b);
    }
    box.exec();
    return buttonOf.value(box.clickedButton(), Cancel);
}

Button present(Kind kind, const QString& title, const QString& text, int buttons, Button defaultButton)
{
    // Must come before Shown is built, so that every outlet sees at least one button.
    if (buttons == 0)
        buttons = Ok;
    const Shown shown{kind, title.isEmpty() ? QGuiApplication::applicationDisplayName() : title, text, buttons};
    if (g_presenter)
        return g_presenter->present(shown, defaultButton);
#ifdef TERVIO_TEST_HOOKS
    // Read again for each box, so recording can be switched on or off while the process runs.
    const QString file = qEnvironmentVariable("TERVIO_TEST_DIALOGS");
    if (!file.isEmpty())
        return recordToFile(file, shown, defaultButton);
#endif
    return showOnScreen(shown, defaultButton);
}

} // namespace

void showMessage(const QString& text)
{
    present(Kind::Plain, QString(), text, Ok, Ok);
}

void showError(const QString& text, const QString& title)
{
    present(Kind::Error, title, text, Ok, Ok);
}

Button ask(const QString& text, int buttons, Button defaultButton, const QString& title, Kind kind)
{
    return present(kind, title, text, buttons, defaultButton);
}

void setPresenter(Presenter* presenter)
{
    g_presenter = presenter;
}

} // namespace tervio::MessageBoxes
