#pragma once

#include "FileDownload.h"
#include "HttpClient.h"

#include <QDialog>
#include <QString>
#include <QTimer>

class QProgressBar;
class QToolButton;

namespace tervio {

// The download window: a borderless always-on-top strip along the bottom of the work area, with a
// taskbar entry of its own, showing one download's progress. The caller sets DownloadUrl, TargetFile, Kind
// and the title, then exec(): Accepted when the file arrived, Rejected otherwise (failure, cancel, or a
// file past the kind's size limit). The body is written to TargetFile as it arrives; a failed or cancelled
// download leaves no file behind.
class TfrmDownload : public QDialog
{
    Q_OBJECT

public:
    static constexpr int StripHeight = 18;

    // No parent: the strip belongs to the desktop, which gives it its own taskbar entry.
    TfrmDownload();
    ~TfrmDownload() override;

    QString DownloadUrl;
    QString TargetFile;
    DownloadKind Kind = DownloadKind::Report; // its size limit

    // Set by the "X" button (or closing the strip); one flag for every download window.
    static inline bool CancelRequested = false;

    // Fetches DownloadUrl into TargetFile; true when the file is there.
    bool RunDownload();
    void Timer1Timer();
    void sSpeedButton1Click();

    // Why the last RunDownload failed, empty after a success.
    QString errorText() const { return m_errorText; }
    // The last RunDownload stopped at the size limit; errorText() says so for the user.
    bool tooLarge() const { return m_tooLarge; }
    HttpClient& client() { return m_client; }

    QProgressBar* ProgressBar1;
    QToolButton* sSpeedButton1;
    QTimer Timer1;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showProgress(qint64 received, qint64 total);

    HttpClient m_client;
    QString m_errorText;
    bool m_tooLarge = false;
    qint64 m_expected = 0;
    bool m_started = false;
    bool m_running = false;
    int m_progressShift = 0; // the bar counts bytes >> shift so that large sizes fit its int range
};

} // namespace tervio
