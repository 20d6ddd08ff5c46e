// Any bytes as a command's query string or as a properties reply.
#include "NameValueList.h"

#include <cstdint>
#include <cstdlib>

using tervio::NameValueList;

namespace {

void checkLookups(const NameValueList& list)
{
    for (const QString& line : list.lines()) {
        const qsizetype eq = line.indexOf(u'=');
        const QString name = eq < 0 ? line : line.left(eq);
        if (!list.contains(name))
            std::abort();
        (void)list.value(name);
    }
    (void)list.value(QStringLiteral("tabla"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const NameValueList query = NameValueList::fromQuery(bytes);
    for (const QString& line : query.lines()) {
        if (line.isEmpty())
            std::abort(); // empty parts are dropped
    }
    checkLookups(query);

    const NameValueList text = NameValueList::fromText(QString::fromUtf8(bytes));
    for (const QString& line : text.lines()) {
        if (line.contains(u'\r') || line.contains(u'\n'))
            std::abort();
    }
    checkLookups(text);
    // Joining and cutting again gives the same lines (a last empty line aside, which a final line
    // break does not open).
    const NameValueList again = NameValueList::fromText(text.toText());
    QStringList expected = text.lines();
    if (!expected.isEmpty() && expected.last().isEmpty())
        expected.removeLast();
    if (again.lines() != expected && !(expected.isEmpty() && again.lines().isEmpty()))
        std::abort();
    return 0;
}
