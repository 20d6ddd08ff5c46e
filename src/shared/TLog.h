#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace tervio {

// The daily log of background events: <base>/log/yyyy/mm/logyyyy_mm_dd.txt, one line per event,
// "yyyy-mm-dd HH:nn:ss -> text" + CR LF, 8-bit local code page. The first failure disables it for
// the rest of the run after one message box.
class TLog
{
public:
    using Clock = std::function<QDateTime()>;

    // baseFolder: the program's folder (see ProgramFolder()); clock: local time source.
    explicit TLog(QString baseFolder, Clock clock = &QDateTime::currentDateTime);

    void Write(const QString& text);
    bool isDisabled() const { return m_disabled; }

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
