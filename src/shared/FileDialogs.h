#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Every file-open dialog of the program goes through this function, so a test can answer it. In-process
// tests install a Presenter. In test-hook builds, with TERVIO_TEST_DIALOGS=<file> (tests against the real
// process) the dialog is recorded as the line "open|<title>|<filters joined with ;;>" in that file, as the message boxes are,
// and answered with the next line of TERVIO_TEST_OPEN_FILES (file names separated by line feeds); an empty
// entry, or none left, is a cancel.
namespace tervio::FileDialogs {

struct OpenRequest
{
    QString title;
    QStringList nameFilters; // "Archivo docx (*.docx)", ...
    QString defaultSuffix;   // without the dot
};

class Presenter
{
public:
    virtual ~Presenter() = default;
    // The chosen file, or empty for a cancel.
    virtual QString openFile(const OpenRequest& request) = 0;
};
void setPresenter(Presenter* presenter); // nullptr restores the real dialog

// The chosen existing file, or empty when the user cancels.
QString getOpenFileName(QWidget* parent, const OpenRequest& request);

} // namespace tervio::FileDialogs
