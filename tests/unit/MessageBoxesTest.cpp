/*
 * Checks the message box functions along three routes: a presenter set by the caller, a text file
 * named in an environment variable, and a real Qt box. The first two get their answers from the
 * test's own data; the last relies on timers that find the open box and press its button. The
 * choice of route is shared by the whole process, so the first two tests undo their settings at
 * the end.
 */
#include "MessageBoxes.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tervio;
using namespace tervio::MessageBoxes;

namespace {

class RecordingPresenter : public Presenter
{
public:
    Button present(const Shown& box, Button defaultButton) override
    {
        shown.append(box);
        defaults.append(defaultButton);
        return answer;
    }
    QList<Shown> shown;
    // Grows together with shown, so defaults[i] belongs to shown[i].
    QList<Button> defaults;
    // Differs from the Yes that the test passes to ask as default, so a returned No must come from
    // the presenter.
    Button answer = No;
};

TEST(MessageBoxes, PresenterSeesEveryBox)
{
    RecordingPresenter presenter;
    setPresenter(&presenter);
    QApplication::setApplicationDisplayName("Tervio");
    showMessage("Hola");
    showError("Falló", "Error propio");
    showError("Falló otra vez");
    EXPECT_EQ(ask("¿Guardar?", Yes | No | Cancel, Yes, "Editor"), No);
    // Done before the ASSERT below, which can leave the test early and would otherwise keep a
    // pointer to a destroyed local.
    setPresenter(nullptr);

    ASSERT_EQ(presenter.shown.size(), 4);
    EXPECT_EQ(presenter.shown[0].kind, Kind::Plain);
    EXPECT_EQ(presenter.shown[0].buttons, Ok);
    EXPECT_EQ(presenter.shown[0].title, "Tervio");
    EXPECT_EQ(presenter.shown[1].kind, Kind::Error);
    EXPECT_EQ(presenter.shown[1].title, "Error propio");
    EXPECT_EQ(presenter.shown[2].title, "Tervio");
    EXPECT_EQ(presenter.shown[3].kind, Kind::Question);
    EXPECT_EQ(presenter.shown[3].buttons, Yes | No | Cancel);
    EXPECT_EQ(presenter.defaults[3], Yes);
}

TEST(MessageBoxes, TestDialogFileRecordsAndAnswers)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("dialogs.txt");
    qputenv("TERVIO_TEST_DIALOGS", file.toLocal8Bit());
    qputenv("TERVIO_TEST_ANSWERS", "no, YES,ok,bogus,cancel");
    QApplication::setApplicationDisplayName("Tervio");

    // Line breaks in the text are written out as \r and \n, so each box stays on one line of the
    // file. The | in the title is not escaped.
    EXPECT_EQ(ask("uno\r\ndos", Yes | No | Cancel, Yes, "T|1"), No);
    // Written and closed at once, so another process can read it while this one goes on.
    QFile early(file);
    ASSERT_TRUE(early.open(QIODevice::ReadOnly));
    EXPECT_EQ(early.readAll(), "question|T|1|uno\\r\\ndos\n");

    // Takes " YES": the space and the capitals do not matter, and the answer wins over the default
    // No.
    EXPECT_EQ(ask("b", Yes | No, No, "T", Kind::Warning), Yes);
    showMessage("línea\nnueva");                          // takes "ok"
    EXPECT_EQ(ask("c", Yes | No, No, "T"), No);         // "bogus": the default
    EXPECT_EQ(ask("d", Yes | No, Yes, "T"), Yes);       // "cancel" is no button of this box: the default
    EXPECT_EQ(ask("e", Yes | No | Cancel, No, "T"), No); // answers used up: the default
    qunsetenv("TERVIO_TEST_DIALOGS");
    qunsetenv("TERVIO_TEST_ANSWERS");

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "question|T|1|uno\\r\\ndos\n"
                           "warning|T|b\n"
                           "plain|Tervio|línea\\nnueva\n"
                           "question|T|c\n"
                           "question|T|d\n"
                           "question|T|e\n");
}

TEST(MessageBoxes, RealBoxSpeaksSpanish)
{
    QStringList texts;
    QString shownText;
    // Once the box is up, read it and press "No".
    QTimer poll;
    // ask blocks until the box is answered, so this runs inside the box's own event loop. A tick
    // that finds no box yet returns and leaves the timer running for another try.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        shownText = box->text();
        for (QAbstractButton* b : box->buttons())
            texts << b->text();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == "No")
                b->click();
        }
    });
    poll.start(10);
    EXPECT_EQ(ask("¿Desea guardar los cambios?", Yes | No | Cancel, Yes), No);
    EXPECT_EQ(shownText, "¿Desea guardar los cambios?");
    // The order of the buttons depends on the platform's style, so the texts are sorted before
    // comparing.
    texts.sort();
    EXPECT_EQ(texts, QStringList({"Cancelar", "No", "Sí"}));

    QTimer accept;
    QObject::connect(&accept, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        accept.stop();
        // The assignment replaces the three texts of the first box, leaving just this one.
        texts = {box->buttons().value(0)->text()};
        box->buttons().value(0)->click();
    });
    accept.start(10);
    showMessage("Hecho");
    EXPECT_EQ(texts, QStringList({"Aceptar"}));
}

} // namespace
