/*
 * Reads and edits INI text line by line, working on bytes so that an edit disturbs only the lines
 * it concerns. splitLines and parseLine do the recognising for both directions: parse builds the
 * section list that the read methods search, and withValue finds the place to change. Reads load
 * the file afresh on each call, with no cache between them. Writes run the current bytes through
 * withValue and store the result with QSaveFile.
 */
#include "IniFile.h"

#include <QFile>
#include <QSaveFile>

namespace tervio {

namespace {

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

// One line of the file as its bytes, without and with its line ending, so a rewrite can put back
// every untouched line exactly as it was.
struct RawLine
{
    QByteArray text;
    QByteArray ending; // "\r\n", "\n", "\r" or empty for a last line without one
};

enum class LineKind { Other, Section, Key };

struct Parsed
{
    // Other stands for blank lines, comments and anything else that is neither header nor key;
    // readers skip it and a rewrite carries it along.
    LineKind kind = LineKind::Other;
    QString name;  // section name or key, trimmed
    QString value; // key lines only, trimmed
};

// Text and ending joined in order give back the content after the byte order mark. For example,
// "a=1\r\nb" becomes "a=1" with "\r\n" and "b" with an empty ending.
QList<RawLine> splitLines(const QByteArray& content)
{
    QList<RawLine> lines;
    qsizetype start = content.startsWith(kBom) ? kBom.size() : 0;
    const qsizetype size = content.size();
    qsizetype i = start;
    while (i < size) {
        const char c = content.at(i);
        if (c != '\n' && c != '\r') {
            ++i;
            continue;
        }
        // A CR directly followed by LF is one ending of two bytes; taken separately they would
        // produce an extra blank line.
        const qsizetype endingSize = (c == '\r' && i + 1 < size && content.at(i + 1) == '\n') ? 2 : 1;
        lines.append({content.mid(start, i - start), content.mid(i, endingSize)});
        i += endingSize;
        start = i;
    }
    if (start < size)
        lines.append({content.mid(start), QByteArray()});
    return lines;
}

Parsed parseLine(const QByteArray& bytes)
{
    const QString line = QString::fromUtf8(bytes).trimmed();
    Parsed parsed;
    if (line.isEmpty() || line.startsWith(u';'))
        return parsed;
    if (line.startsWith(u'[')) {
        // The last bracket closes the name, so "[a]b]" is section "a]b" and text after that
        // bracket is ignored. A line with no closing bracket goes on to the key test, where "[x=1"
        // reads as key "[x".
        const qsizetype close = line.lastIndexOf(u']');
        if (close > 0) {
            parsed.kind = LineKind::Section;
            parsed.name = line.mid(1, close - 1).trimmed();
            return parsed;
        }
    }
    // Only the first "=" separates, so "a=b=c" is key "a" with value "b=c". This is why withValue
    // refuses "=" in a key but accepts it in a value.
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return parsed; // no "=": not a key
    parsed.name = line.left(eq).trimmed();
    if (parsed.name.isEmpty())
        return parsed;
    parsed.kind = LineKind::Key;
    parsed.value = line.mid(eq + 1).trimmed();
    return parsed;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The result points into the list passed in, so callers must keep that list in a local variable
// while they use it. Later sections of the same name are not reached.
const IniFile::Section* findSection(const QList<IniFile::Section>& sections, const QString& name)
{
    const QString wanted = name.trimmed();
    for (const IniFile::Section& section : sections) {
        if (sameName(section.name, wanted))
            return &section;
    }
    return nullptr;
}

bool hasLineBreak(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// The ending new lines get: the file's own (first one found), LF for a new file.
QByteArray endingOf(const QList<RawLine>& lines)
{
    for (const RawLine& line : lines) {
        if (!line.ending.isEmpty())
            return line.ending;
    }
    return QByteArrayLiteral("\n");
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QList<IniFile::Section> IniFile::parse(const QByteArray& content)
{
    QList<Section> sections;
    for (const RawLine& raw : splitLines(content)) {
        const Parsed line = parseLine(raw.text);
        // A repeated header opens a separate section rather than adding to the earlier one.
        if (line.kind == LineKind::Section)
            sections.append({line.name, {}});
        else if (line.kind == LineKind::Key && !sections.isEmpty()) // keys before any section are unreachable
            sections.last().entries.append({line.name, line.value});
    }
    return sections;
}

namespace {

QList<IniFile::Section> load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return IniFile::parse(file.readAll());
}

} // namespace

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const QList<Section> sections = load(m_path);
    const Section* found = findSection(sections, section);
    if (!found)
        return defaultValue;
    const QString wanted = key.trimmed();
    for (const Entry& entry : found->entries) {
        // A key that is present with nothing after "=" returns an empty string, not the default.
        if (sameName(entry.key, wanted))
            return entry.value;
    }
    return defaultValue;
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const
{
    // The empty default makes a missing key fail the conversion just as bad text does, so both end
    // in defaultValue. Numbers outside the int range and forms such as "0x10" fail as well.
    const QString text = readString(section, key, QString());
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    // Any nonzero number is true, so "2" counts as true, while a word such as "true" is not a
    // number and gives the default.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

QStringList IniFile::sections() const
{
    QStringList names;
    for (const Section& section : load(m_path)) {
        // Repeated sections are listed once, in the spelling that comes first, matching the one
        // findSection would return.
        if (!names.contains(section.name, Qt::CaseInsensitive))
            names << section.name;
    }
    return names;
}

QStringList IniFile::keys(const QString& section) const
{
    const QList<Section> sections = load(m_path);
    const Section* found = findSection(sections, section);
    QStringList names;
    if (!found)
        return names;
    for (const Entry& entry : found->entries) {
        if (!names.contains(entry.key, Qt::CaseInsensitive))
            names << entry.key;
    }
    return names;
}

// Works on bytes alone, without touching the disk. It either replaces the line of an existing key,
// inserts a key into an existing section, or appends a new section with the key.
std::optional<QByteArray> IniFile::withValue(const QByteArray& content, const QString& section, const QString& key,
                                             const QString& value)
{
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    const QString keyValue = value.trimmed();
    // Anything that would read back as a different line structure is refused, not written half.
    if (keyName.isEmpty() || keyName.contains(u'=') || keyName.startsWith(u'[') || keyName.startsWith(u';') ||
        hasLineBreak(keyName) || hasLineBreak(sectionName) || sectionName.contains(u']') || hasLineBreak(keyValue))
        return std::nullopt;

    const bool hasBom = content.startsWith(kBom);
    QList<RawLine> lines = splitLines(content);
    const QByteArray eol = endingOf(lines);

    // Locate the first matching section, its first matching key and its last key line.
    qsizetype header = -1;
    qsizetype keyLine = -1;
    qsizetype lastKeyLine = -1;
    QString fileKey;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Parsed line = parseLine(lines.at(i).text);
        if (line.kind == LineKind::Section) {
            // The next header ends the search, even one with the same name, so the edit lands in
            // the section that reads will find.
            if (header >= 0)
                break;
            if (sameName(line.name, sectionName))
                header = i;
        } else if (line.kind == LineKind::Key && header >= 0) {
            // Tracks where a new key belongs, so blanks and comments trailing the section stay
            // below it. With "[A]", "x=1", "" and "[B]", the new key goes in at index 2, before
            // the blank line.
            lastKeyLine = i;
            if (keyLine < 0 && sameName(line.name, keyName)) {
                keyLine = i;
                fileKey = line.name;
            }
        }
    }

    if (keyLine >= 0) {
        // The key keeps the file's own spelling and the line its ending, but blanks around "=" are
        // dropped.
        lines[keyLine].text = (fileKey + u'=' + keyValue).toUtf8();
    } else if (header >= 0) {
        const qsizetype after = lastKeyLine >= 0 ? lastKeyLine : header;
        // A final line without an ending needs one before another line follows, or the two would
        // merge into one.
        if (lines[after].ending.isEmpty())
            lines[after].ending = eol;
        lines.insert(after + 1, {(keyName + u'=' + keyValue).toUtf8(), eol});
    } else {
        if (!lines.isEmpty()) {
            if (lines.last().ending.isEmpty())
                lines.last().ending = eol;
            // One blank line sets the new section apart, unless the file is empty or already ends
            // in a blank line.
            if (!lines.last().text.trimmed().isEmpty())
                lines.append({QByteArray(), eol});
        }
        lines.append({(u'[' + sectionName + u']').toUtf8(), eol});
        lines.append({(keyName + u'=' + keyValue).toUtf8(), eol});
    }

    // splitLines left the byte order mark out of the lines, so it has to be put back here.
    QByteArray out = hasBom ? kBom : QByteArray();
    for (const RawLine& line : lines)
        out += line.text + line.ending;
    return out;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    QByteArray content;
    QFile existing(m_path);
    // A file that does not exist yet leaves the content empty, and the write then creates it with
    // just this section and key.
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return false; // never replace a file we could not read
        content = existing.readAll();
        existing.close();
    }
    const std::optional<QByteArray> out = withValue(content, section, key, value);
    if (!out)
        return false;

    // The new bytes go to a temporary file that replaces the old one only at commit(), so an
    // earlier return leaves the existing file as it was.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(*out) != out->size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace tervio
