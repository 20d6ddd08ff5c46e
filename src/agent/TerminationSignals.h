#pragma once

#include <QObject>

class QSocketNotifier;

namespace tervio {

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C) turned into a signal on the main thread, so
// the program closes through its normal closing walk instead of dying with unsaved work.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tervio
