#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace tervio {

// The daily log of background events: <base>/log/yyyy/mm/logyyyy_mm_dd.txt, one line per event,
// "yyyy-mm-dd HH:nn:ss -> text" + CR LF, 8-bit local code page. The first failure disables it for
// the rest of the run after one message box. Folders are 0700 and files 0600: the log is the user's
// alone. It never holds patient data (names, record numbers, session properties).
class TLog
{
public:
    using Clock = std::function<QDateTime()>;

    // baseFolder: the program's folder (see ProgramFolder()); clock: local time source.
    explicit TLog(QString baseFolder, Clock clock = &QDateTime::currentDateTime);

    void Write(const QString& text);
    // Removes the daily files older than `days` days (today counts as the first day); nothing when days
    // is 0 or less. Empty month and year folders go too. Returns the number of files removed.
    int RemoveOldLogs(int days);
    // [Registro] DiasConservados of log.ini in the program folder: how many days of logs are kept.
    static constexpr int DefaultKeptDays = 90;
    static int KeptDays(const QString& baseFolder);
    bool isDisabled() const { return m_disabled; }
    // Off for the rest of the run without a message: the caller has already told the user why.
    void Disable() { m_disabled = true; }

    // Relative folder and file name for a given moment, e.g. "log/2024/03/" and "log2024_03_07.txt".
    static QString folderFor(const QDateTime& t);
    static QString fileNameFor(const QDateTime& t);

private:
    QString m_baseFolder;
    Clock m_clock;
    bool m_disabled = false;
};

// The one program-wide log, created on first use in ProgramFolder().
TLog& AppLog();

} // namespace tervio
