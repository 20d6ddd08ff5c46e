#pragma once

#include <QWidget>

namespace tervio {

// A plain horizontal gauge without text. It holds the recorder's cursor: maximum = the dictation's
// length, progress = the position, both in milliseconds; the progress always stays within the minimum
// and the maximum (lowering the maximum pulls it down). Mouse presses, drags and releases are passed on
// for seeking.
class TGauge : public QWidget
{
    Q_OBJECT

public:
    explicit TGauge(QWidget* parent = nullptr);

    qint64 minimum() const { return m_minimum; }
    qint64 maximum() const { return m_maximum; }
    qint64 progress() const { return m_progress; }
    void setMaximum(qint64 value);
    void setProgress(qint64 value);

signals:
    void mousePressed(int x, Qt::MouseButton button);
    void mouseDragged(int x);
    void mouseReleased(int x);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qint64 m_minimum = 0;
    qint64 m_maximum = 100;
    qint64 m_progress = 0;
};

} // namespace tervio
