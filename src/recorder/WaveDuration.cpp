#include "WaveDuration.h"

#include <QFile>
#include <QtEndian>

#include <stdexcept>

namespace tervio {

namespace {

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toLocal8Bit().toStdString());
}

} // namespace

qint64 WaveDurationMs(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("No se puede abrir el archivo %1: %2").arg(file, in.errorString()));
    const QByteArray riff = in.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        fail(QStringLiteral("El archivo %1 no es un archivo WAV").arg(file));
    qint64 average = -1;
    qint64 data = -1;
    while (average < 0 || data < 0) {
        const QByteArray head = in.read(8);
        if (head.size() < 8)
            break;
        const qint64 size = qFromLittleEndian<quint32>(head.constData() + 4);
        const qint64 body = in.pos();
        if (head.startsWith("fmt ") && average < 0) {
            const QByteArray fmt = in.read(qMin<qint64>(size, 16));
            if (fmt.size() < 12)
                break;
            average = qFromLittleEndian<quint32>(fmt.constData() + 8);
        } else if (head.startsWith("data") && data < 0) {
            data = qMin(size, in.size() - body); // a header that promises more than the file holds
        }
        if (!in.seek(body + size + (size & 1)))
            break;
    }
    if (average < 0 || data < 0)
        fail(QStringLiteral("El archivo %1 no es un archivo WAV válido").arg(file));
    if (average == 0)
        return 0;
    return (data * 1000 + average / 2) / average;
}

QString FormatCounter(qint64 hundredths)
{
    const qint64 c = qMax<qint64>(0, hundredths);
    const qint64 h = c / 360000;
    const qint64 m = (c / 6000) % 60;
    const qint64 s = (c / 100) % 60;
    const qint64 f = c % 100;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString text;
    if (h > 0)
        text = two(h) + u'h';
    return text + two(m) + u':' + two(s) + u':' + two(f) + u'0';
}

} // namespace tervio
