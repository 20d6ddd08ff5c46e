#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tervio::office {

// Word's password hash for document protection (w:documentProtection with SHA-512): the password is
// first reduced to Word's legacy 32-bit key; that key, bytes reversed and written as 8 upper-case hex
// digits in UTF-16LE, is hashed after the salt, then hashed again `spinCount` times with the
// iteration number (32-bit little-endian) appended.
inline constexpr int kWordProtectionSpinCount = 100000;

// The legacy key: high word from the initial code and encryption matrix, low word the rotating
// verifier. Only the first 15 characters count, each as its low byte (its high byte when that is 0).
std::uint32_t wordLegacyPasswordKey(const QString& password);
QByteArray wordProtectionHash(const QString& password, const QByteArray& salt,
                              int spinCount = kWordProtectionSpinCount);

} // namespace tervio::office
