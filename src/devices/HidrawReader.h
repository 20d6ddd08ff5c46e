#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tervio {

// Reads one hidraw node on a thread of its own: each read is one input report, handed to the thread of
// `context` (the main thread) with its report id split off when the device numbers its reports. Reading
// ends when stopped, or when the node reports an error or its end (the device was pulled out); the end
// is handed over once, with the reason.
class HidrawReader
{
public:
    using ReportHandler = std::function<void(quint8 reportId, const QByteArray& data)>;
    using EndHandler = std::function<void(const QString& why)>;

    HidrawReader(QString node, bool numbered, QObject* context, ReportHandler onReport, EndHandler onEnd);
    ~HidrawReader(); // stops and waits for the thread
    HidrawReader(const HidrawReader&) = delete;
    HidrawReader& operator=(const HidrawReader&) = delete;

    // Opens the node and starts the thread; false with the reason when the node cannot be opened.
    bool start(QString* error);
    void stop();

    // A raw report as read: split into report id and data.
    static void Split(const QByteArray& raw, bool numbered, quint8* reportId, QByteArray* data);

private:
    void run();

    QString m_node;
    bool m_numbered;
    QObject* m_context; // outlives the reader (it owns it)
    ReportHandler m_onReport;
    EndHandler m_onEnd;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    // Reports already queued to the main thread are dropped once the reader is stopped.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(false);
};

} // namespace tervio
