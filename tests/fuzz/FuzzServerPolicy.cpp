// Any bytes as the administrator's servidores.ini: reading never fails, every entry kept is a usable
// server address, and each line counts at most once (kept or named as a problem).
#include "ServerPolicy.h"
#include "ServerUrl.h"

#include <cstdint>
#include <cstdlib>

using namespace tervio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ServerPolicy policy = ServerPolicy::parse(content);
    for (const QStringList* list : {&policy.allowed, &policy.refused}) {
        for (const QString& base : *list) {
            if (ServerUrl::normaliseBase(base) != base)
                std::abort();
        }
    }
    if (policy.allowed.size() + policy.refused.size() + policy.problems.size() > content.count('\n') + 1)
        std::abort();
    return 0;
}
