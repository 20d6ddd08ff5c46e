#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tervio {

// An INI file with Windows semantics: sections in file order, section and key names matched without
// regard to case, the first match wins, values kept raw (no quoting or escaping). A missing or
// unreadable file reads as empty, so every read gives its default. Each write re-reads the file,
// changes the one value and replaces the file atomically (temp file + rename), keeping every other
// line, comment and blank as it was: a new key goes after the last key of its section, a new section
// at the end, in the file's own line ending. Lines starting with ';', lines without '=' and keys
// before the first section are not keys. Blanks around names and values do not count.
class IniFile
{
public:
    explicit IniFile(QString path);

    const QString& path() const { return m_path; }

    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // A value that is not a whole number reads as the default.
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    bool readBool(const QString& section, const QString& key, bool defaultValue) const; // "0" is false
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    // Returns false (and leaves the file as it was) when the file cannot be read or written, or when
    // the names or the value would not read back as one line (line breaks, '=' in a key, ']' in a section).
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value); // "1" / "0"

    // Parsing, for tests and fuzzing: the text of an INI file into sections of key/value pairs.
    struct Entry
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        QList<Entry> entries;
    };
    static QList<Section> parse(const QByteArray& content);
    // The bytes of a file after setting one value (what a write stores), or nullopt when the names or
    // the value are refused.
    static std::optional<QByteArray> withValue(const QByteArray& content, const QString& section, const QString& key,
                                               const QString& value);

private:
    QString m_path;
};

} // namespace tervio
