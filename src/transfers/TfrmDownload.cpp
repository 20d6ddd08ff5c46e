#include "TfrmDownload.h"

#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <limits>

namespace tervio {

TfrmDownload::TfrmDownload()
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ProgressBar1(new QProgressBar(this)), sSpeedButton1(new QToolButton(this))
{
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    sSpeedButton1->setText(QStringLiteral("X"));
    sSpeedButton1->setToolTip(QStringLiteral("Cancelar"));
    sSpeedButton1->setAutoRaise(true);
    sSpeedButton1->setFixedSize(StripHeight + 6, StripHeight);
    connect(sSpeedButton1, &QToolButton::clicked, this, &TfrmDownload::sSpeedButton1Click);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ProgressBar1, 1);
    layout->addWidget(sSpeedButton1);

    // The download starts as soon as the strip is up: a fixed pause here was paid by every report opened.
    Timer1.setSingleShot(true);
    Timer1.setInterval(0);
    connect(&Timer1, &QTimer::timeout, this, &TfrmDownload::Timer1Timer);

    // Along the bottom edge of the work area, its whole width.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    setGeometry(area.x(), area.y() + area.height() - StripHeight, area.width(), StripHeight);
    setFixedSize(area.width(), StripHeight);
}

TfrmDownload::~TfrmDownload() = default;

void TfrmDownload::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The download starts once the strip has been painted (Timer1Timer).
    if (!m_started) {
        m_started = true;
        Timer1.start();
    }
}

void TfrmDownload::Timer1Timer()
{
    Timer1.stop();
    // Drawn before the transfer takes over.
    repaint();
    const bool arrived = RunDownload();
    done(arrived ? QDialog::Accepted : QDialog::Rejected);
}

void TfrmDownload::sSpeedButton1Click()
{
    CancelRequested = true;
    reject();
}

void TfrmDownload::reject()
{
    if (m_running) {
        // Dropping the connection fails the transfer; RunDownload then closes the window.
        CancelRequested = true;
        m_client.abortAll();
        return;
    }
    Timer1.stop();
    QDialog::reject();
}

void TfrmDownload::showProgress(qint64 received, qint64 total)
{
    if (total > 0) {
        int shift = 0;
        while ((total >> shift) > std::numeric_limits<int>::max())
            ++shift;
        const int maximum = static_cast<int>(total >> shift);
        if (shift != m_progressShift || ProgressBar1->maximum() != maximum) {
            m_progressShift = shift;
            ProgressBar1->setRange(0, maximum);
        }
        ProgressBar1->setValue(static_cast<int>(std::min(received, total) >> shift));
    } else {
        ProgressBar1->setRange(0, 0); // size unknown: a busy bar
    }
    if (CancelRequested)
        m_client.abortAll();
}

bool TfrmDownload::RunDownload()
{
    CancelRequested = false;
    m_errorText.clear();
    m_tooLarge = false;
    m_expected = 0;
    m_progressShift = 0;
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    m_running = true;
    const DownloadResult result =
        DownloadToFile(m_client, DownloadUrl, TargetFile, Kind,
                       {[this](qint64 expected) { m_expected = expected; },
                        [this](qint64 received) { showProgress(received, m_expected); }});
    m_running = false;
    if (result.ok && !CancelRequested)
        return QFile::exists(TargetFile);

    // Nothing half-written is left for anyone to mistake for the document.
    m_tooLarge = result.tooLarge;
    m_errorText = CancelRequested ? QStringLiteral("Descarga cancelada") : result.errorText;
    QFile::remove(TargetFile);
    return false;
}

} // namespace tervio
