/*
 * Derives the salted, iterated SHA-512 hash for Word's document protection from a password. The
 * password is first reduced to a 32-bit legacy key, and the text of that key in hex, not the
 * password itself, enters the hash. Byte order, letter case and the order of the rounds all shape
 * the result, so changing one of them gives a hash that no longer matches.
 */
#include "WordProtectionHash.h"

#include <QCryptographicHash>

#include <array>

namespace tervio::office {

namespace {

// Tied to the tables below, which have 15 entries and 15 rows: a larger limit would index past
// their ends.
constexpr int kMaxPasswordLength = 15;

// ECMA-376 Part 4, 2.15.1.28 (initial code array and encryption matrix of the legacy key).
constexpr std::array<std::uint16_t, 15> kInitialCode = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                                        0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
constexpr std::uint16_t kEncryptionMatrix[15][7] = {
    {0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09}, {0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF},
    {0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0}, {0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40},
    {0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5}, {0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A},
    {0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9}, {0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0},
    {0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC}, {0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10},
    {0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168}, {0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C},
    {0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD}, {0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC},
    {0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4}};

// One byte for each UTF-16 unit: the low one, or the high one where the low is zero. "A" (0x0041)
// gives 0x41, U+0100 gives 0x01. Units past the fifteenth are dropped.
QByteArray passwordBytes(const QString& password)
{
    QByteArray bytes;
    for (int i = 0; i < password.size() && i < kMaxPasswordLength; ++i) {
        const char16_t unit = password.at(i).unicode();
        const auto low = static_cast<char>(unit & 0xFF);
        bytes.append(low != 0 ? low : static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Rotates left within 15 bits: bit 14 comes round to bit 0 and bit 15 ends up clear, so 0x4000
// becomes 0x0001.
std::uint16_t rotate15(std::uint16_t value)
{
    return static_cast<std::uint16_t>(((value >> 14) & 0x0001) | ((value << 1) & 0x7FFF));
}

QByteArray littleEndian32(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

} // namespace

std::uint32_t wordLegacyPasswordKey(const QString& password)
{
    const QByteArray bytes = passwordBytes(password);
    const auto length = static_cast<int>(bytes.size());
    // Also keeps `length - 1` below from becoming a negative index.
    if (length == 0)
        return 0;

    std::uint16_t high = kInitialCode[static_cast<std::size_t>(length - 1)];
    for (int i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Rows are aligned to the password's end: the last byte uses row 14 at any length, and
        // three bytes use rows 12 to 14.
        const int row = kMaxPasswordLength - length + i;
        for (int bit = 0; bit < 7; ++bit) {
            if (byte & (1u << bit))
                high ^= kEncryptionMatrix[row][bit];
        }
    }

    // The low word takes the bytes from last to first, then the length and a constant. For "A":
    // 0x41 rotates to 0x82, and with length 1 and 0xCE4B gives 0xCEC8.
    std::uint16_t low = 0;
    for (int i = length - 1; i >= 0; --i)
        low = static_cast<std::uint16_t>(rotate15(low) ^ static_cast<unsigned char>(bytes[i]));
    low = static_cast<std::uint16_t>(rotate15(low) ^ length ^ 0xCE4B);

    return (static_cast<std::uint32_t>(high) << 16) | low;
}

QByteArray wordProtectionHash(const QString& password, const QByteArray& salt, int spinCount)
{
    const std::uint32_t key = wordLegacyPasswordKey(password);
    // Reversed byte order: the key's least significant byte is written first.
    QString hex;
    // Each byte keeps its leading zero, so the text always has eight digits: key 0xB915CEC8
    // (password "A") becomes "C8CE15B9".
    for (int i = 0; i < 4; ++i)
        hex += QStringLiteral("%1").arg((key >> (8 * i)) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    // Hashed as UTF-16 with the low byte first, 16 bytes in all.
    QByteArray utf16;
    for (const QChar c : hex) {
        utf16.append(static_cast<char>(c.unicode() & 0xFF));
        utf16.append(static_cast<char>(c.unicode() >> 8));
    }

    QByteArray hash = QCryptographicHash::hash(salt + utf16, QCryptographicHash::Sha512);
    // The round number, counted from 0, follows the previous hash as four bytes. A `spinCount` of
    // 0 leaves the first hash as it is.
    for (int i = 0; i < spinCount; ++i)
        hash =
            QCryptographicHash::hash(hash + littleEndian32(static_cast<std::uint32_t>(i)), QCryptographicHash::Sha512);
    return hash;
}

} // namespace tervio::office
