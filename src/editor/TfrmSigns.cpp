/*
 * Fetches the user's signatures from the web server, lets one be chosen, and holds its picture
 * together with the GIF bytes for whoever opened the dialog. The server address, session and exam
 * must be set before LoadSignatures, which fills the string list and the visible list in step, so
 * that one row number serves both. Choosing a row, or the timer tick after the window appears,
 * leads to PreviewSignature, which downloads to a local file, decodes it, shows it and deletes the
 * file. Events can be handled during waits, so previews are numbered and an overtaken one is
 * dropped.
 */
#include "TfrmSigns.h"

#include "FileDownload.h"
#include "HttpClient.h"
#include "MessageBoxes.h"
#include "SignatureEntries.h"
#include "SystemRoutines.h"

#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <stdexcept>

namespace tervio {

namespace {

// Set by the first window constructed and cleared by that same window's destructor. Further
// windows created meanwhile do not replace it.
TfrmSigns* instance = nullptr;

// Three attempts have two pauses between them, so a failing list request adds 400 ms to the time
// of the requests themselves.
constexpr int kListAttempts = 3;
constexpr int kRetryPauseMs = 200;
// Larger than any signature: a picture beyond it is refused before it is decoded.
constexpr qint64 kMaxPicturePixels = 16'000'000;

const QString kNoSignature = QStringLiteral("El usuario no tiene firma en el sistema");
const QString kBadFormat = QStringLiteral("El formato de firma no es correcto o no tiene firma en el sistema");
const QString kCannotPlace =
    QStringLiteral("No fué posible colocar la firma o el usuario no tiene firma en el sistema");

// Waits in a nested event loop so the program keeps painting and reacting. Other handlers can
// therefore run before it returns, and callers must not count on unchanged state.
void pause(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The file read by the GIF reader only; null when it is no readable GIF or too large to be a signature.
QImage readGif(const QString& fileName)
{
    QImageReader reader(fileName, "gif");
    // Without this the reader could fall back on the file's content and accept another image
    // format.
    reader.setAutoDetectImageFormat(false);
    // The size is asked for before decoding so that a huge picture never gets its memory. Widening
    // to qint64 before multiplying matters: 50000 x 50000 is 2,500,000,000, beyond a 32-bit int. A
    // picture of 4000 x 4000 is exactly at the limit and still accepted.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPicturePixels)
        return {};
    return reader.read();
}

} // namespace

TfrmSigns* frmSigns()
{
    return instance;
}

// ---- the preview ----

TSignatureImage::TSignatureImage(QWidget* parent) : QWidget(parent)
{
    // The widget's background is filled with the Window colour before paintEvent runs, so a null
    // picture simply leaves a white area.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
}

void TSignatureImage::setPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

void TSignatureImage::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 200 x 100 picture in a 400 x 400 widget becomes 400 x 200 and is drawn at x 0, y 100.
    const QSize fitted = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, m_picture);
}

// ---- the window ----

TfrmSigns::TfrmSigns(QWidget* parent) : QDialog(parent), IdHTTP1(std::make_unique<HttpClient>())
{
    // Above the editors, which stay on top themselves.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Firmas Autorizadas"));
    setModal(true);
    resize(808, 498);

    sListBox1 = new QListWidget(this);
    sListBox1->setObjectName(QStringLiteral("sListBox1"));
    sListBox1->setFixedWidth(345);
    sListBox1->setStyleSheet(QStringLiteral("QListWidget { background-color: rgb(26, 26, 26); color: rgb(157, 157, 157); }"
                                            "QListWidget::item { height: 24px; }"));
    QFont listFont(QStringLiteral("MS Sans Serif"));
    listFont.setPixelSize(19);
    sListBox1->setFont(listFont);

    Image1 = new TSignatureImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));

    sButton1 = new QPushButton(QStringLiteral("Poner firma"), this);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setFixedSize(145, 41);
    sButton2 = new QPushButton(QStringLiteral("Cerrar"), this);
    sButton2->setObjectName(QStringLiteral("sButton2"));
    sButton2->setFixedSize(97, 41);
    // Neither is the default button: Enter does nothing special.
    for (QPushButton* button : {sButton1, sButton2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* panels = new QHBoxLayout;
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(0);
    panels->addWidget(sListBox1);
    panels->addWidget(Image1, 1);
    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(71);
    auto* buttons = new QHBoxLayout(bottom);
    buttons->addStretch(1);
    buttons->addWidget(sButton1);
    buttons->addWidget(sButton2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(panels, 1);
    layout->addWidget(bottom);

    if (const QScreen* screen = this->screen()) {
        // Centres on the whole monitor, using the size set above. On a 1920 x 1080 screen at the
        // origin, 808 x 498 lands at 556, 291; adding left and top keeps it on the right monitor
        // when there are several.
        const QRect monitor = screen->geometry();
        move(monitor.left() + (monitor.width() - width()) / 2, monitor.top() + (monitor.height() - height()) / 2);
    }

    // Wraps a handler so that no exception escapes into Qt's event loop, which does not support
    // that. The error PreviewSignature throws for a file it cannot create, for instance, becomes a
    // message box here.
    const auto guarded = [this](void (TfrmSigns::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& e) {
                MessageBoxes::showError(QString::fromUtf8(e.what()));
            }
        };
    };
    // Reacts to a changed current row, by mouse or keyboard. LoadSignatures blocks this signal
    // while it fills the list.
    connect(sListBox1, &QListWidget::currentRowChanged, this, guarded(&TfrmSigns::sListBox1Click));
    connect(sButton1, &QPushButton::clicked, this, guarded(&TfrmSigns::sButton1Click));
    connect(sButton2, &QPushButton::clicked, this, guarded(&TfrmSigns::sButton2Click));

    // Timer1Timer stops the timer on its first tick, so each start yields one preview at most. A
    // tick with no row selected ends before any request.
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, guarded(&TfrmSigns::Timer1Timer));
    Timer1.start();

    if (instance == nullptr)
        instance = this;
}

TfrmSigns::~TfrmSigns()
{
    Signatures.clear();
    // Only the registered window clears the pointer, so destroying another one leaves frmSigns()
    // intact.
    if (instance == this)
        instance = nullptr;
}

QString TfrmSigns::tempDir() const
{
    return TempDir.isEmpty() ? GetTempDirectory() : TempDir;
}

int TfrmSigns::SelectedRow() const
{
    return sListBox1->currentRow();
}

QString TfrmSigns::Entry(int row) const
{
    // A row outside the list, including the -1 of no selection, gives an empty string.
    return Signatures.value(row);
}

const QImage& TfrmSigns::Picture() const
{
    return Image1->picture();
}

// Picture and bytes change together: a null picture also drops the bytes, whatever was passed, so
// the data never belongs to a picture no longer shown.
void TfrmSigns::showPicture(const QImage& picture, const QByteArray& bytes)
{
    Image1->setPicture(picture);
    m_pictureData = picture.isNull() ? QByteArray() : bytes;
}

// Replaces list and entries with the server's reply, then previews the first row. Called directly,
// it does not go through the guarded wrapper, so it handles the preview's exceptions itself.
bool TfrmSigns::LoadSignatures()
{
    QByteArray reply;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        if (attempt > 0) {
            // Gives up whatever is left of the failed request before the pause and the next try.
            IdHTTP1->abortAll();
            pause(kRetryPauseMs);
        }
        const HttpResult result =
            IdHTTP1->get(SignatureEntries::ListRequestUrl(ServerAddress, SessionId, ExamId, AntiCacheValue()));
        // Any successful reply ends the attempts, even one with an empty body.
        if (result.ok) {
            reply = result.body;
            break;
        }
    }

    {
        // Clearing and refilling can change the current row; unblocked, that would start previews
        // against a half-filled list.
        const QSignalBlocker quiet(sListBox1);
        Signatures.clear();
        sListBox1->clear();
        for (const QString& entry : SignatureEntries::Parse(QString::fromUtf8(reply))) {
            Signatures.append(entry);
            auto* row = new QListWidgetItem(SignatureEntries::Label(entry), sListBox1);
            row->setSizeHint(QSize(0, 24));
        }
    }
    if (sListBox1->count() == 0) {
        // Removes the picture of an earlier use, so it cannot be taken for a signature of this
        // exam.
        showPicture({}, {});
        return false;
    }
    try {
        {
            // Blocked so that selecting row 0 does not start a preview by signal as well. The
            // direct call below runs it once and lets its exception reach the handler here.
            const QSignalBlocker quiet(sListBox1);
            sListBox1->setCurrentRow(0);
        }
        PreviewSignature();
        // Depends on the number of rows alone: two entries give false although the first is
        // previewed. Whether the picture arrived is told by SignatureValid.
        return sListBox1->count() == 1;
    } catch (const std::exception&) {
        MessageBoxes::showMessage(kCannotPlace);
        return false;
    }
}

void TfrmSigns::PreviewSignature()
{
    // Cleared first, so each early return or exception below leaves no picture from the previous
    // row.
    showPicture({}, {});
    const int row = SelectedRow();
    if (row < 0 || row >= Signatures.size())
        return;
    const QString name = SignatureEntries::Name(Signatures.at(row));
    const QString localFile = SignatureEntries::LocalPictureFile(tempDir(), name);

    // Takes this preview's number. If row 0 gets 1 and the user picks row 1 during the download,
    // that preview gets 2; back in the first, 1 differs from 2 and its result is discarded.
    const int generation = ++m_previewGeneration;
    {
        // Creating the file up front shows a folder that cannot be written before the server is
        // asked, and empties any older file of that name. The block closes it again before the
        // download writes there.
        QFile file(localFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(QStringLiteral("No se pudo crear el archivo de la firma: %1")
                                         .arg(file.errorString())
                                         .toStdString());
    }
    const DownloadResult result =
        DownloadToFile(*IdHTTP1, SignatureEntries::PictureRequestUrl(ServerAddress, name, AntiCacheValue()), localFile,
                       DownloadKind::SignaturePicture);
    // Another row was chosen while the server was awaited: its own preview shows the picture.
    if (generation != m_previewGeneration) {
        QFile::remove(localFile);
        return;
    }

    if (QFile::exists(localFile)) {
        QFile file(localFile);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // Closed before the file is opened again by name and deleted, since Windows refuses to
        // delete an open file.
        file.close();
        const QImage picture = readGif(localFile);
        // Deleted whether or not it could be decoded; from here on the picture lives in memory
        // only.
        QFile::remove(localFile);
        if (picture.isNull())
            MessageBoxes::showMessage(kBadFormat);
        else
            showPicture(picture, bytes);
    }
    // An oversized picture has its own text, while other failures are reported as the user having
    // no signature. Nothing in this class sets SignatureValid to true, so the caller must do so
    // before each use.
    if (!result.ok) {
        MessageBoxes::showMessage(result.tooLarge ? result.errorText : kNoSignature);
        SignatureValid = false;
    }
}

void TfrmSigns::sListBox1Click()
{
    PreviewSignature();
}

void TfrmSigns::sButton1Click()
{
    // Without a selected row the button acts as a cancel, so an accepted dialog had a row
    // selected.
    if (SelectedRow() >= 0)
        accept();
    else
        reject();
}

void TfrmSigns::sButton2Click()
{
    reject();
}

void TfrmSigns::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmSigns::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // The preview belongs to the showing: a hidden window downloads nothing behind the editor's back.
    Timer1.stop();
}

// Starts each showing with an empty preview, even if LoadSignatures had already loaded one; the
// selected row is downloaded again when the timer fires a second later.
void TfrmSigns::FormShow()
{
    showPicture({}, {});
    Timer1.start();
}

void TfrmSigns::Timer1Timer()
{
    // Stopped before the preview, not after: the preview may let events through, and a further
    // tick would start a second one.
    Timer1.stop();
    PreviewSignature();
}

void TfrmSigns::keyPressEvent(QKeyEvent* event)
{
    // Escape is no cancel key here, Enter no accept key: only the buttons and closing the window end it.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace tervio
