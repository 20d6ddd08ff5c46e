/*
 * Pins how IniFile reads and edits ini files, byte for byte. The fixture gives each test its own
 * temporary folder: put() writes raw bytes to test.ini, the test calls IniFile on that path, and
 * get() returns the raw bytes for comparison. Reading tests cover odd layouts, defaults, numbers
 * and listing order; writing tests check that an edit leaves the other lines untouched and that a
 * refused write changes nothing. Reading and writing share the same rules on names, so a change to
 * one side usually needs the other checked too.
 */
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tervio;

namespace {

class IniFileTest : public ::testing::Test
{
protected:
    QString path() const { return m_dir.filePath("test.ini"); }

    void put(const QByteArray& content) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    QByteArray get() const
    {
        QFile f(path());
        // The marker keeps a file that cannot be opened apart from one that is there but empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
};

TEST_F(IniFileTest, ReadsOddFilesLikeWindows)
{
    struct Case
    {
        const char* what;
        QByteArray content;
        QString section;
        QString key;
        // No row stores the text DEF, so getting it back proves the key was not found. That
        // separates "k=" (found, empty) from a missing key.
        QString expected; // "DEF" = the default
    };
    // Names match without regard to case or outer blanks, and the first match wins for sections as
    // well as keys. A later [a] is not merged into [A], so its extra key "only" stays unseen. The
    // junk row passes its length because a plain literal would stop at the first zero byte and
    // leave the file empty.
    const Case cases[] = {
        {"plain", "[Opciones]\nVolumen=7\n", "Opciones", "Volumen", "7"},
        {"names ignore case", "[OPCIONES]\nvolumen=7\n", "opciones", "VOLUMEN", "7"},
        {"CR LF file", "[A]\r\nk=v\r\n", "A", "k", "v"},
        {"old Mac CR file", "[A]\rk=v\r", "A", "k", "v"},
        {"no final line break", "[A]\nk=v", "A", "k", "v"},
        {"blanks around names and values", "  [ A ]  \n \t k \t=  v w  \n", "A", "k", "v w"},
        {"blanks in the asked names", "[A]\nk=v\n", " A ", " k ", "v"},
        {"first section wins", "[A]\nk=1\n[B]\nk=2\n[a]\nk=3\nonly=4\n", "A", "k", "1"},
        {"keys of a later duplicate section are not seen", "[A]\nk=1\n[a]\nonly=4\n", "A", "only", "DEF"},
        {"first key wins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
        {"comment line", "[A]\n;k=1\n", "A", "k", "DEF"},
        {"comment after blanks", "[A]\n   ; k=1\nk=2\n", "A", "k", "2"},
        {"line without =", "[A]\nk\nk=2\n", "A", "k", "2"},
        {"UTF-8 BOM", "\xEF\xBB\xBF[A]\nk=v\n", "A", "k", "v"},
        {"empty value is a value", "[A]\nk=\n", "A", "k", ""},
        {"value keeps further =", "[A]\nk=a=b\n", "A", "k", "a=b"},
        {"value kept raw", "[A]\nk=\"x\" ; y\n", "A", "k", "\"x\" ; y"},
        {"key before any section", "k=0\n[A]\n", "A", "k", "DEF"},
        {"missing section", "[A]\nk=v\n", "B", "k", "DEF"},
        {"key of the next section", "[A]\n[B]\nk=v\n", "A", "k", "DEF"},
        {"section header with trailing text", "[A] ; main\nk=v\n", "A", "k", "v"},
        {"unclosed header is no section", "[A]\n[B\nk=v\n", "A", "k", "v"},
        {"UTF-8 names", "[Grabación]\nAñadir=sí\n", "GRABACIÓN", "añadir", "sí"},
        {"empty file", "", "A", "k", "DEF"},
        {"binary junk", QByteArray("\0\xff[\x01]=\n\0", 9), "A", "k", "DEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.content);
        EXPECT_EQ(IniFile(path()).readString(c.section, c.key, "DEF"), c.expected);
    }
}

TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefaults)
{
    const IniFile missing(m_dir.filePath("none.ini"));
    EXPECT_EQ(missing.readString("A", "k", "d"), "d");
    EXPECT_EQ(missing.readInteger("A", "k", 5), 5);
    EXPECT_TRUE(missing.readBool("A", "k", true));
    EXPECT_TRUE(missing.sections().isEmpty());
    // The path exists but cannot be read as a file, and the caller still gets the default, just as
    // for a missing one.
    const IniFile folder(m_dir.path()); // a folder, not a file
    EXPECT_EQ(folder.readString("A", "k", "d"), "d");
}

TEST_F(IniFileTest, NumbersAndBooleans)
{
    put("[N]\na=12\nb=-5\nc= 7 \nd=abc\ne=\nf=12x\ng=99999999999\nh=+3\ni=0x10\n"
        "[B]\none=1\nzero=0\ntwo=2\nword=yes\nblank=\n");
    const IniFile ini(path());
    // The whole value has to be a decimal number that fits an int: "12x" and "0x10" are not cut
    // down to 12 or 0, and 99999999999 is beyond 2147483647, so all three give the default 42.
    // Outer blanks and a plus sign are accepted.
    const std::pair<const char*, int> numbers[] = {{"a", 12},  {"b", -5},  {"c", 7},  {"d", 42}, {"e", 42},
                                                   {"f", 42},  {"g", 42},  {"h", 3},  {"i", 42}, {"zz", 42}};
    for (const auto& [key, expected] : numbers)
        EXPECT_EQ(ini.readInteger("N", key, 42), expected) << key;
    EXPECT_TRUE(ini.readBool("B", "one", false));
    EXPECT_FALSE(ini.readBool("B", "zero", true));
    EXPECT_TRUE(ini.readBool("B", "two", false));
    // A word is not taken as true or false: "yes" gives back whichever default was passed, which
    // is why it is asked both ways. Numbers other than zero, such as 2, count as true.
    EXPECT_TRUE(ini.readBool("B", "word", true));
    EXPECT_FALSE(ini.readBool("B", "word", false));
    EXPECT_FALSE(ini.readBool("B", "blank", false));
}

TEST_F(IniFileTest, SectionsAndKeysInFileOrder)
{
    put("[Zeta]\nb=1\na=2\nB=3\n[alfa]\n[ZETA]\nc=4\n");
    const IniFile ini(path());
    // Lists follow the same first-match rule as reading. [ZETA] folds into Zeta under its first
    // spelling, B repeats b and is dropped, and c, under the second header, is not listed.
    EXPECT_EQ(ini.sections(), QStringList({"Zeta", "alfa"}));
    EXPECT_EQ(ini.keys("zeta"), QStringList({"b", "a"}));
    EXPECT_TRUE(ini.keys("alfa").isEmpty());
    EXPECT_TRUE(ini.keys("none").isEmpty());
}

TEST_F(IniFileTest, WritesChangeOnlyTheirLine)
{
    struct Case
    {
        const char* what;
        QByteArray before;
        QString section;
        QString key;
        QString value;
        QByteArray after;
    };
    // An edited line is rebuilt as key=value with the file's own spelling of the key: "  Volumen =
    // 3 " asked for as VOLUMEN becomes "Volumen=9". A new key goes right after the last key of its
    // section, or after the header if there is none, so trailing comments and blank lines stay
    // below it. A new section first closes an unfinished last line, then adds a blank line, using
    // the line breaks the file already has; an empty file gets no blank line.
    const Case cases[] = {
        {"existing key, CR LF, comments and odd spacing kept",
         "\xEF\xBB\xBF; config\r\n[Opciones]\r\n  Volumen = 3 \r\n\r\nOtra=x\r\n[Fin]\r\n",
         "opciones", "VOLUMEN", "9",
         "\xEF\xBB\xBF; config\r\n[Opciones]\r\nVolumen=9\r\n\r\nOtra=x\r\n[Fin]\r\n"},
        {"new key after the last key of its section",
         "[A]\nk=1\n; note\n\n[B]\nz=0\n", "A", "n", "2",
         "[A]\nk=1\nn=2\n; note\n\n[B]\nz=0\n"},
        {"new key in an empty section", "[A]\n[B]\nz=0\n", "a", "n", "2", "[A]\nn=2\n[B]\nz=0\n"},
        {"new key after a last line without line break", "[A]\nk=1", "A", "n", "2", "[A]\nk=1\nn=2\n"},
        {"new section at the end", "[A]\r\nk=1", "B", "n", "x y", "[A]\r\nk=1\r\n\r\n[B]\r\nn=x y\r\n"},
        {"first of duplicate sections", "[A]\nk=1\n[a]\nk=2\n", "A", "k", "3", "[A]\nk=3\n[a]\nk=2\n"},
        {"first of duplicate keys", "[A]\nk=1\nk=2\n", "A", "K", "3", "[A]\nk=3\nk=2\n"},
        {"comment looking like the key is left alone", "[A]\n;k=1\n", "A", "k", "3", "[A]\nk=3\n;k=1\n"},
        {"empty file", "", "A", "k", "v", "[A]\nk=v\n"},
        {"bytes that are not UTF-8 survive", "[A]\nname=Jos\xE9\nk=1\n", "A", "k", "2", "[A]\nname=Jos\xE9\nk=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.before);
        ASSERT_TRUE(IniFile(path()).writeString(c.section, c.key, c.value));
        // Comparing raw bytes catches what reading back would hide, such as a lost BOM, changed
        // line breaks or the \xE9 byte being re-encoded.
        EXPECT_EQ(get(), c.after);
    }
}

TEST_F(IniFileTest, WriteCreatesTheFileAndReadsBack)
{
    IniFile ini(path());
    ASSERT_TRUE(ini.writeBool("Grabadora", "Autoplay", true));
    ASSERT_TRUE(ini.writeBool("Grabadora", "Sonidos", false));
    ASSERT_TRUE(ini.writeInteger("Grabadora", "Volumen", -12));
    EXPECT_EQ(get(), "[Grabadora]\nAutoplay=1\nSonidos=0\nVolumen=-12\n");
    // The object that wrote the values also reads them, so its reads must reflect its own earlier
    // writes.
    EXPECT_TRUE(ini.readBool("grabadora", "autoplay", false));
    EXPECT_FALSE(ini.readBool("grabadora", "sonidos", true));
    EXPECT_EQ(ini.readInteger("GRABADORA", "volumen", 0), -12);
    // Replaced atomically: no temporary file is left beside it.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({"test.ini"}));
}

TEST_F(IniFileTest, RefusedWritesLeaveTheFileAsItWas)
{
    put("[A]\nk=1\n");
    IniFile ini(path());
    // Each of these would read back as something else. The line break would start a section [B],
    // "k=x" would be found as key k with value "x=1", and a header [A]x] would end at its first
    // bracket and be taken for section A.
    EXPECT_FALSE(ini.writeString("A", "k", "1\r\n[B]"));
    EXPECT_FALSE(ini.writeString("A", "k=x", "1"));
    EXPECT_FALSE(ini.writeString("A", "", "1"));
    EXPECT_FALSE(ini.writeString("A]x", "k", "1"));
    EXPECT_FALSE(ini.writeString("A\nB", "k", "1"));
    EXPECT_EQ(get(), "[A]\nk=1\n");

    IniFile nowhere(m_dir.filePath("no/such/folder/x.ini"));
    EXPECT_FALSE(nowhere.writeString("A", "k", "1"));
    // Missing folders are not created on the way: not even the topmost one may appear after the
    // failed write.
    EXPECT_FALSE(QFile::exists(m_dir.filePath("no")));
}

} // namespace
