/*
 * Lets libmpg123 read from any QIODevice and sets up its handles for 16-bit output. Two callbacks
 * translate the library's read and seek calls into device calls; the device itself travels as the
 * opaque handle.
 */
#include "Mpg123Reader.h"

#include <cerrno>
#include <mutex>

namespace tervio {

namespace {

// A result of 0 means end of input to libmpg123, so an error has to be told apart by -1.
ssize_t readFromDevice(void* handle, void* buffer, size_t size)
{
    auto* device = static_cast<QIODevice*>(handle);
    const qint64 n = device->read(static_cast<char*>(buffer), static_cast<qint64>(size));
    if (n < 0) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

off_t seekDevice(void* handle, off_t offset, int whence)
{
    auto* device = static_cast<QIODevice*>(handle);
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += device->pos();
    else if (whence == SEEK_END)
        target += device->size();
    // Moving exactly to the end is allowed, as that is how a reader learns the size. With 1000
    // bytes, SEEK_END and -128 lead to 872, while 1001 is refused.
    if (target < 0 || target > device->size() || device->isSequential() || !device->seek(target))
        return -1;
    return static_cast<off_t>(target);
}

} // namespace

// Closing leaves the QIODevice open, because no cleanup callback is registered for it.
void Mpg123HandleDeleter::operator()(mpg123_handle* handle) const
{
    mpg123_close(handle);
    mpg123_delete(handle);
}

Mpg123Handle NewMpg123Handle(int* code)
{
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { mpg123_init(); }); // a no-op on current versions, needed on old ones
    Mpg123Handle handle(mpg123_new(nullptr, code));
    if (mpg123_handle* h = handle.get()) {
        // ADD_FLAGS: a plain MPG123_FLAGS would replace the defaults and drop gapless decoding.
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
        // Clears the library's default formats first, so that only the 16-bit ones added below
        // remain.
        mpg123_format_none(h);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    return handle;
}

bool OpenMpg123Device(mpg123_handle* handle, QIODevice& device)
{
    // The callbacks must be in place before opening, which already reads through them. They cast
    // the pointer back to QIODevice, so exactly that type has to be passed.
    return mpg123_replace_reader_handle(handle, readFromDevice, seekDevice, nullptr) == MPG123_OK &&
           mpg123_open_handle(handle, &device) == MPG123_OK;
}

// With a handle, `code` is ignored.
QString Mpg123Error(mpg123_handle* handle, int code)
{
    const char* text = handle ? mpg123_strerror(handle) : mpg123_plain_strerror(code);
    return QString::fromLocal8Bit(text ? text : "?");
}

} // namespace tervio
