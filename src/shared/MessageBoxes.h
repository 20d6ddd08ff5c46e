#pragma once

#include <QString>

// Every modal message box of the program goes through these functions, so a test can read what
// would have been shown and give the answer. Setting TERVIO_TEST_DIALOGS=<file> in the environment
// (integration tests against the real process) appends one line per box to <file> instead of showing
// it: "<kind>|<title>|<text with CR/LF escaped as \r \n>" (kind: plain, information, warning, error,
// question), and answers with the next entry of the comma-separated TERVIO_TEST_ANSWERS ("yes", "no",
// "cancel", "ok"), else the default button. Every box, plain ones too, takes one entry in order; an entry
// that names no button of the box gives the default button.
namespace tervio::MessageBoxes {

enum Button { Ok = 0x1, Yes = 0x2, No = 0x4, Cancel = 0x8 };
enum class Kind { Plain, Information, Warning, Error, Question };

struct Shown
{
    Kind kind;
    QString title;
    QString text;
    int buttons;
};

// A plain box with an OK button and no icon (ShowMessage).
void showMessage(const QString& text);
// The program's standard error box for an error that ends the current user action.
void showError(const QString& text, const QString& title = QString());
// A question; returns the button pressed (Cancel when the box is closed).
Button ask(const QString& text, int buttons, Button defaultButton, const QString& title = QString(),
           Kind kind = Kind::Question);

// In-process test seam: while a presenter is installed nothing is shown on screen.
class Presenter
{
public:
    virtual ~Presenter() = default;
    virtual Button present(const Shown& box, Button defaultButton) = 0;
};
void setPresenter(Presenter* presenter); // nullptr restores the real boxes

} // namespace tervio::MessageBoxes
