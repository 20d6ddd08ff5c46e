#pragma once

#include "FileDownload.h"

namespace tervio::test {

// A kind's download size limit made small enough for a test to pass it, given back afterwards.
class ScopedDownloadLimit
{
public:
    ScopedDownloadLimit(DownloadKind kind, qint64 bytes) : m_kind(kind), m_before(MaxDownloadBytes(kind))
    {
        SetMaxDownloadBytes(kind, bytes);
    }
    ~ScopedDownloadLimit() { SetMaxDownloadBytes(m_kind, m_before); }
    ScopedDownloadLimit(const ScopedDownloadLimit&) = delete;
    ScopedDownloadLimit& operator=(const ScopedDownloadLimit&) = delete;

private:
    DownloadKind m_kind;
    qint64 m_before;
};

} // namespace tervio::test
