/*
 * Answers a request for a file to open from one of three sources, tried in order: the installed
 * Presenter, the environment-driven recorder in test-hook builds, then a modal QFileDialog. An
 * empty string means cancel whichever source answered.
 */
#include "FileDialogs.h"

#include <QFile>
#include <QFileDialog>

namespace tervio::FileDialogs {

namespace {

// Held but not owned: the presenter must stay alive until setPresenter replaces or clears it.
Presenter* g_presenter = nullptr;

#ifdef TERVIO_TEST_HOOKS
QString recordToFile(const QString& file, const OpenRequest& request)
{
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Append)) {
        out.write((QStringLiteral("open|") + request.title + u'|' + request.nameFilters.join(QStringLiteral(";;")) +
                   u'\n')
                      .toUtf8());
        out.close();
    }
    // The position survives between calls so that successive dialogs get successive answers; a
    // changed variable starts again at its first entry.
    static QByteArray answersSeen;
    static qsizetype next = 0;
    const QByteArray answers = qgetenv("TERVIO_TEST_OPEN_FILES");
    if (answers != answersSeen) {
        answersSeen = answers;
        next = 0;
    }
    const QList<QByteArray> entries = answers.split('\n');
    if (answers.isEmpty() || next >= entries.size())
        return {};
    return QString::fromLocal8Bit(entries.at(next++));
}
#endif

} // namespace

void setPresenter(Presenter* presenter)
{
    g_presenter = presenter;
}

QString getOpenFileName(QWidget* parent, const OpenRequest& request)
{
    if (g_presenter)
        return g_presenter->openFile(request);
#ifdef TERVIO_TEST_HOOKS
    const QString record = qEnvironmentVariable("TERVIO_TEST_DIALOGS");
    if (!record.isEmpty())
        return recordToFile(record, request);
#endif

    QFileDialog dialog(parent, request.title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setNameFilters(request.nameFilters);
    dialog.setSizeGripEnabled(true);
    // An accepted dialog with nothing selected counts as a cancel too, which keeps first() off an
    // empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace tervio::FileDialogs
