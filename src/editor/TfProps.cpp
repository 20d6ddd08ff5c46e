/*
 * Shows an editor's name=value lines in a grid and lists the placeholders left unfilled below it.
 * One check box holds an option that lives in an ini file: showing the window reads it from there,
 * and closing the window writes it back. AutoReplaceEnabled reads the file and not the check box,
 * so a changed tick counts for it only once stored. The button runs ReplaceFields on the editor
 * set last and closes the window if that succeeds.
 */
#include "TfProps.h"

#include "IniFile.h"
#include "MessageBoxes.h"
#include "SystemRoutines.h"
#include "TfrmEditor.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tervio {

namespace {

// Set by Instance() and cleared by the destructor, so a call to Instance() after the window was
// deleted builds a new one and no stale pointer remains.
TfProps* instance = nullptr;

const QString kSection = QStringLiteral("TfProps");
const QString kKey = QStringLiteral("chk1_Checked");

} // namespace

TfProps& TfProps::Instance()
{
    if (!instance)
        instance = new TfProps;
    return *instance;
}

TfProps* TfProps::Existing()
{
    return instance;
}

QString TfProps::IniFileName()
{
    return ProgramFolder() + QStringLiteral("props.ini");
}

bool AutoReplaceEnabled()
{
    return IniFile(TfProps::IniFileName()).readString(kSection, kKey, QStringLiteral("True")) ==
           QLatin1String("True");
}

TfProps::TfProps() : QDialog(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Propiedades"));
    setSizeGripEnabled(true);

    vl = new QTableWidget(0, 2, this);
    vl->setObjectName(QStringLiteral("vl"));
    vl->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Valor")});
    vl->setColumnWidth(0, 123);
    vl->setColumnWidth(1, 332);
    vl->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    vl->verticalHeader()->hide();
    vl->setShowGrid(true);
    vl->setSelectionBehavior(QAbstractItemView::SelectRows);
    vl->setSelectionMode(QAbstractItemView::SingleSelection);
    vl->setEditTriggers(QAbstractItemView::NoEditTriggers);

    lblMissing = new QLabel(this);
    lblMissing->setObjectName(QStringLiteral("lblMissing"));
    lblMissing->setWordWrap(true);
    // Names taken from the document are shown literally; with automatic detection, Qt could read
    // one containing tags as rich text.
    lblMissing->setTextFormat(Qt::PlainText);
    lblMissing->setStyleSheet(QStringLiteral("color: #9a3412; padding: 4px;"));
    lblMissing->hide();

    pnl1 = new QWidget(this);
    pnl1->setFixedHeight(58);
    btn1 = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Reemplazar en el documento"),
                           pnl1);
    btn1->setObjectName(QStringLiteral("btn1"));
    btn1->setGeometry(16, 8, 193, 33);
    connect(btn1, &QPushButton::clicked, this, &TfProps::btn1Click);
    chk1 = new QCheckBox(QStringLiteral("Reemplazar siempre de forma automática"), pnl1);
    chk1->setObjectName(QStringLiteral("chk1"));
    chk1->setGeometry(224, 16, 233, 17);
    Gauge1 = new QProgressBar(pnl1);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setTextVisible(false);
    Gauge1->setFixedHeight(8);

    // The layout manages only the gauge; btn1 and chk1 keep their fixed geometry. The stretch
    // pushes the gauge to the bottom: in the 58 pixel panel it takes the last 8, from y = 50,
    // clear of the button, which ends at 41.
    auto* panelLayout = new QVBoxLayout(pnl1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addStretch();
    panelLayout->addWidget(Gauge1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(vl, 1);
    layout->addWidget(lblMissing);
    layout->addWidget(pnl1);

    resize(469, 433);
    FormCreate();
}

TfProps::~TfProps()
{
    storeOption();
    if (instance == this)
        instance = nullptr;
}

void TfProps::FormCreate()
{
    move(0, 0);
}

void TfProps::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfProps::FormShow()
{
    restoreOption();
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
}

void TfProps::restoreOption()
{
    // The same default as AutoReplaceEnabled: showing the window never turns the option off by itself.
    chk1->setChecked(AutoReplaceEnabled());
}

void TfProps::storeOption()
{
    IniFile(IniFileName()).writeString(kSection, kKey, chk1->isChecked() ? QStringLiteral("True") : QStringLiteral("False"));
}

// Closing a visible QDialog goes through reject() to done(), so the title bar, Escape and
// btn1Click all store the option here.
void TfProps::done(int result)
{
    storeOption();
    QDialog::done(result);
}

void TfProps::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfProps::ShowProperties(const QStringList& lines, const QStringList& missing)
{
    vl->clearContents();
    vl->setRowCount(static_cast<int>(lines.size()));
    for (int row = 0; row < lines.size(); ++row) {
        const QString& line = lines.at(row);
        // Only the first "=" separates: "A=b=c" gives "A" and "b=c", and "A=" gives an empty
        // value. Without "=" the index is -1 and the whole line becomes the name.
        const qsizetype eq = line.indexOf(u'=');
        vl->setItem(row, 0, new QTableWidgetItem(eq < 0 ? line : line.left(eq)));
        vl->setItem(row, 1, new QTableWidgetItem(eq < 0 ? QString() : line.mid(eq + 1)));
    }
    ShowMissingFields(missing);
}

void TfProps::ShowMissingFields(const QStringList& missing)
{
    lblMissing->setText(QStringLiteral("Campos del documento que el servidor no completó: ") +
                        missing.join(QStringLiteral(", ")));
    // An empty list hides the label, and the layout gives its height to the grid.
    lblMissing->setVisible(!missing.isEmpty());
}

// The button stays disabled during the replacement so that a second click cannot start another
// one. m_editor is a QPointer, which turns null when the editor is destroyed; the click then only
// closes the window.
void TfProps::btn1Click()
{
    btn1->setEnabled(false);
    try {
        if (m_editor)
            m_editor->ReplaceFields();
    } catch (const std::exception& e) {
        // The window stays open with the button usable again, so the user can retry after the error.
        btn1->setEnabled(true);
        MessageBoxes::showError(QString::fromUtf8(e.what()));
        return;
    }
    btn1->setEnabled(true);
    close();
}

} // namespace tervio
