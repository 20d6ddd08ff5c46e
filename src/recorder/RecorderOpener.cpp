#include "RecorderOpener.h"

#include "NameValueList.h"
#include "RecorderHost.h"
#include "TfRecorder.h"

#include <QCoreApplication>

namespace tervio::RecorderOpener {

TfRecorder* FindOpenRecorder(const QString& commandText)
{
    const NameValueList props = NameValueList::fromText(commandText);
    if (props.value(QStringLiteral("server")).isEmpty() || props.value(QStringLiteral("id")).isEmpty())
        return nullptr;
    const QList<TfRecorder*> open = TfRecorder::OpenRecorders();
    return open.isEmpty() ? nullptr : open.first();
}

TfRecorder* OpenRecorder(RecorderHost& host, const QString& commandText)
{
    if (TfRecorder* open = FindOpenRecorder(commandText)) {
        if (open->isVisible())
            open->raise();
        else if (open->isMinimized())
            open->showNormal();
        host.program.setCurrentRecorder(open);
        open->activateWindow();
        const QString wanted = NameValueList::fromText(commandText).toText().trimmed();
        if (open->sessionPropertiesText().trimmed() == wanted)
            return open; // the same command again
        open->close();
        if (host.program.currentRecorder() != nullptr)
            return open; // it refused to close: the new command is dropped
    }

    // Held busy, the window is not deleted under this function even when it closes meanwhile.
    auto* recorder = new TfRecorder(host);
    IRecorderView::Hold busy(*recorder);
    const NameValueList props = NameValueList::fromText(commandText);
    recorder->setSessionProperties(commandText);
    recorder->setWindowTitle(props.value(QStringLiteral("nombres")) + u' ' + props.value(QStringLiteral("apellidos")));
    recorder->show();
    // A window can only come to the foreground once it is on the screen.
    host.program.forceForegroundWindow(recorder);
    QCoreApplication::processEvents();
    if (recorder->session().closing())
        return nullptr;
    recorder->LoadStudies();
    if (recorder->session().closing())
        return nullptr;

    recorder->raise();
    host.program.popToTop(recorder);
    recorder->setSessionProperties(commandText);
    recorder->show();
    recorder->startOpeningTimers();
    return recorder;
}

} // namespace tervio::RecorderOpener
