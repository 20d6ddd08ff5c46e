// A signature list reply as the web server may send it: every entry kept has two fields or more, holds no
// ",", comes from the reply in order, and the picture file named after it stays in its folder.
#include "SignatureEntries.h"

#include <cstdint>
#include <cstdlib>

using namespace tervio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString folder = QStringLiteral("/run/user/1000/tervio-desktop/");
    const QStringList entries = SignatureEntries::Parse(reply);
    qsizetype from = 0;
    for (const QString& entry : entries) {
        if (entry.contains(u',') || !entry.contains(u'|'))
            std::abort();
        const qsizetype at = reply.indexOf(entry, from);
        if (at < 0)
            std::abort();
        from = at + entry.size();
        const QString file = SignatureEntries::LocalPictureFile(folder, SignatureEntries::Name(entry));
        const QString name = file.mid(folder.size());
        if (!file.startsWith(folder) || name.contains(u'/') || name.toUtf8().size() > 255 ||
            !name.endsWith(QStringLiteral(".gif")))
            std::abort();
        (void)SignatureEntries::PictureRequestUrl(QStringLiteral("http://ris.example/"), SignatureEntries::Name(entry),
                                                  QStringLiteral("0.5"));
    }
    return 0;
}
