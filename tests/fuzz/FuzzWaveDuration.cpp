// Any bytes as a WAV file whose length the splice checks read: WaveDurationMs answers a length that is
// never negative, or throws its error; it never crashes, hangs or reads past the file.
#include "WaveDuration.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One private scratch folder per fuzzing process, removed when it ends.
    static const QTemporaryDir scratch;
    if (!scratch.isValid())
        std::abort();
    static const QString path = scratch.filePath(QStringLiteral("w.wav"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        if (tervio::WaveDurationMs(path) < 0)
            std::abort();
    } catch (const std::runtime_error&) {
        // A clear error is the right answer to a broken file.
    }
    return 0;
}
