#pragma once

#include <QIODevice>

#include <memory>
#include <mpg123.h>

namespace tervio {

struct Mpg123HandleDeleter
{
    void operator()(mpg123_handle* handle) const;
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123HandleDeleter>;

// A new libmpg123 handle (the library initialised once) that decodes gapless and quietly into 16-bit samples
// at the stream's own rate, mono or stereo; null when none can be made, and `code` gets why.
Mpg123Handle NewMpg123Handle(int* code);
// Opens `device` as the handle's input: libmpg123 reads and seeks through it, so any QIODevice can be the
// source. The device must outlive the handle's use.
bool OpenMpg123Device(mpg123_handle* handle, QIODevice& device);
// The library's words for the handle's last error (or for `code` without a handle).
QString Mpg123Error(mpg123_handle* handle, int code);

} // namespace tervio
