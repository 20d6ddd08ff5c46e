#pragma once

// GIF pictures for tests (Qt reads GIF but does not write it). Two colours, white (0) and black (1); the
// image data is written uncompressed (a clear code every two pixels), which every GIF reader accepts.

#include <QByteArray>
#include <QImage>

namespace tervio::test {

namespace gif_detail {

inline void putWord(QByteArray& out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

} // namespace gif_detail

// The picture's pixels: black where `image` is darker than mid-grey, white elsewhere.
inline QByteArray GifOf(const QImage& image)
{
    using gif_detail::putWord;
    QByteArray out("GIF89a");
    putWord(out, image.width());
    putWord(out, image.height());
    out.append(char(0x81)); // a global colour table of 4 entries
    out.append(char(0));
    out.append(char(0));
    out.append(QByteArray::fromHex("ffffff000000ffffffffffff"));
    out.append(char(0x2C));
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, image.width());
    putWord(out, image.height());
    out.append(char(0));
    out.append(char(2)); // code size 2: clear = 4, end = 5, 3-bit codes

    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    const auto code = [&](int value) {
        bits |= quint32(value) << count;
        count += 3;
        while (count >= 8) {
            data.append(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    int inGroup = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (inGroup == 0)
                code(4);
            code(qGray(image.pixel(x, y)) < 128 ? 1 : 0);
            inGroup = (inGroup + 1) % 2;
        }
    }
    code(5);
    if (count > 0)
        data.append(char(bits & 0xFF));
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append(char(0));
    out.append(char(0x3B));
    return out;
}

// A signature-like picture, `width` x `height`, white with a black stroke across its middle.
inline QByteArray SignatureGif(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int x = width / 10; x < width - width / 10; ++x) {
        for (int y = height / 2 - height / 20; y <= height / 2 + height / 20; ++y)
            image.setPixel(x, y, qRgb(0, 0, 0));
    }
    return GifOf(image);
}

// A GIF whose header claims `width` x `height` with almost no image data: a reader that believes the
// header before decoding would try to allocate the whole picture.
inline QByteArray ClaimedHugeGif(int width, int height)
{
    using gif_detail::putWord;
    QByteArray out("GIF89a");
    putWord(out, width);
    putWord(out, height);
    out.append(char(0x80));
    out.append(char(0));
    out.append(char(0));
    out.append(QByteArray::fromHex("ffffff000000"));
    out.append(char(0x2C));
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, width);
    putWord(out, height);
    out.append(char(0));
    out.append(char(2));
    out.append(QByteArray::fromHex("012c00"));
    out.append(char(0x3B));
    return out;
}

} // namespace tervio::test
