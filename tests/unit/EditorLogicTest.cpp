// The editor's decisions without a window: property values decoded for the document, the replacement list,
// the placeholders left unfilled, file names, addresses and the caption, the values set before an upload, the
// signature list, its picture files and addresses, the question before signing.

#include "EditorFiles.h"
#include "FieldReplacement.h"
#include "NameValueList.h"
#include "ReportUpload.h"
#include "SignatureEntries.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tervio;

namespace {

// Each row goes through DecodeValue as UTF-8 text, and a failing row is named by its encoded
// value. Single escapes give bytes that are read together as UTF-8, so "%C3%B1" becomes the one
// letter ñ; decoding each escape alone would give two wrong letters. A plus sign stays a plus
// sign, unlike in form decoding.
TEST(EditorLogicTest, ValuesArePercentDecodedByTheReplacementRules)
{
    // The %u form gives a character directly while the plain form gives bytes, and both may stand
    // side by side: "%u20AC%E2%82%AC" makes the euro sign twice. The letter after the percent sign
    // may be a capital U, and the hexadecimal digits may be of either case. An escaped zero byte
    // leaves nothing behind, so "nul%00byte" joins into "nulbyte".
    const struct
    {
        const char* value;
        const char* decoded;
    } cases[] = {
        {"Mu%C3%B1oz", "Muñoz"},
        {"A+B", "A+B"},
        {"%41%42%43", "ABC"},
        {"Jos%u00E9 %U00d1", "José Ñ"},
        {"%u20AC%E2%82%AC", "€€"},
        {"100%", "100"},          // a lone "%" at the end is a malformed escape: dropped
        {"50% de", "50e"},        // "% d" is not an escape: its three characters go
        {"%uZZZZrest", "rest"},   // six characters go for the %u form
        {"%u12", ""},             // what is left of a %u escape at the end goes
        {"a%0D%0Ab", "a\r\nb"},
        {"[NOMBRES] \"x\" 'y' <z>", "[NOMBRES] \"x\" 'y' <z>"},
        {"nul%00byte", "nulbyte"},
        {"Ñandú 😀", "Ñandú 😀"}, // characters that are not escapes pass as they are
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FieldReplacement::DecodeValue(QString::fromUtf8(c.value)), QString::fromUtf8(c.decoded)) << c.value;
    // Bytes that are no UTF-8 become the replacement character, never a crash or a wrong letter.
    EXPECT_EQ(FieldReplacement::DecodeValue(QStringLiteral("%FFx")), QStringLiteral("\uFFFDx"));
    // A long value goes through whole.
    const QString big(64 * 1024, u'x');
    // The only escape stands after 65536 plain characters, so a decoder that stopped at a fixed
    // buffer size would lose the final A.
    EXPECT_EQ(FieldReplacement::DecodeValue(big + QStringLiteral("%41")), big + u'A');
}

// The result has one entry for each line, in line order, even for a line without "=" or with a
// name seen before. The search text keeps the spelling of its own line, while the value is looked
// up by name without regard to case.
TEST(EditorLogicTest, ReplacementsFollowThePropertyLinesWithTheFirstValueOfEachName)
{
    // Only the first "=" parts name from value, so "FECHA=2014=03" keeps "2014=03" as its value.
    // The third line searches "[nombres]" but gets ANA, because the lookup stops at "NOMBRES=ANA"
    // and never reaches OTRA.
    const QStringList lines = {QStringLiteral("NOMBRES=ANA"), QStringLiteral("sin igual"),
                               QStringLiteral("nombres=OTRA"), QStringLiteral("FECHA=2014=03"),
                               QStringLiteral("=vacio")};
    const QList<FieldReplacement::Replacement> got = FieldReplacement::Replacements(lines);
    ASSERT_EQ(got.size(), 5);
    EXPECT_EQ(got[0].searchText, QStringLiteral("[NOMBRES]"));
    EXPECT_EQ(got[0].value, QStringLiteral("ANA"));
    // A line without "=" searches "[]" and takes the value of the first line with an empty name.
    EXPECT_EQ(got[1].searchText, QStringLiteral("[]"));
    EXPECT_EQ(got[1].value, QStringLiteral("vacio"));
    EXPECT_EQ(got[2].searchText, QStringLiteral("[nombres]"));
    EXPECT_EQ(got[2].value, QStringLiteral("ANA")); // duplicate names use the first line's value
    EXPECT_EQ(got[3].value, QStringLiteral("2014=03"));

    // With no line of an empty name to borrow from, the lookup finds nothing and the value is
    // empty. The entry is still made, so the list stays as long as the input.
    const QList<FieldReplacement::Replacement> lone = FieldReplacement::Replacements({QStringLiteral("sin igual")});
    ASSERT_EQ(lone.size(), 1);
    EXPECT_EQ(lone[0].searchText, QStringLiteral("[]"));
    EXPECT_EQ(lone[0].value, QString());
}

TEST(EditorLogicTest, MissingPlaceholdersAreTheUpperCaseNamesNoPropertyGives)
{
    // The pattern is searched for anywhere in the text. It wants at least one character between
    // the brackets and takes capitals, digits and underscores, including capitals outside ASCII
    // such as Ñ; one lower-case letter or a space is enough to refuse, as "[a1]" and "[DOS
    // PALABRAS]" show.
    const QRegularExpression pattern(FieldReplacement::PlaceholderPattern());
    for (const char* yes : {"[NOMBRES]", "[ID_M_USUARIO]", "[CAMPO2]", "[AÑO]"})
        EXPECT_TRUE(pattern.match(QString::fromUtf8(yes)).hasMatch()) << yes;
    for (const char* no : {"[nombres]", "[]", "[DOS PALABRAS]", "[a1]", "(NOMBRES)"})
        EXPECT_FALSE(pattern.match(QString::fromUtf8(no)).hasMatch()) << no;

    // The repeated [DIAGNOSTICO] is reported once, at its first place. [NOMBRES] counts as given
    // because "nombres=" matches it without regard to case, even though the value is again a
    // placeholder. The line "CAMA" has no "=" and so gives no name, which leaves [CAMA] missing.
    const QStringList found = {QStringLiteral("[DIAGNOSTICO]"), QStringLiteral("[NOMBRES]"),
                               QStringLiteral("[DIAGNOSTICO]"), QStringLiteral("[CAMA]")};
    EXPECT_EQ(FieldReplacement::MissingPlaceholders(found, {QStringLiteral("nombres=[NOMBRES]"), QStringLiteral("CAMA")}),
              (QStringList{QStringLiteral("[DIAGNOSTICO]"), QStringLiteral("[CAMA]")}));
}

TEST(EditorLogicTest, SignatureTestAcceptsOnlyWordFilesOfTwoBytesOrMore)
{
    // The comparison is exact: "pk" in lower case is refused, and a lone first byte of either
    // accepted head is not enough. The lengths passed to QByteArray fix how many bytes each head
    // has.
    const struct
    {
        QByteArray head;
        bool accepted;
    } cases[] = {
        {"PK\x03\x04", true}, {QByteArray("\xD0\xCF\x11\xE0", 4), true}, {"PK", true}, {"P", false}, {"", false},
        {"<html>", false},    {"pk", false},                             {QByteArray("\xD0", 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditorFiles::HasDocumentSignature(c.head), c.accepted) << c.head.toHex().constData();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString one = dir.filePath(QStringLiteral("one"));
    QFile f(one);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("P");
    // Closing writes out the buffered byte, so the check below sees a file of one byte and not an
    // empty one. A file too short and a file that cannot be opened both answer false, without an
    // error to handle.
    f.close();
    EXPECT_FALSE(EditorFiles::FileHasDocumentSignature(one));
    EXPECT_FALSE(EditorFiles::FileHasDocumentSignature(dir.filePath(QStringLiteral("missing"))));
}

// Separators and control characters in an identifier become underscores while dots stay, so
// "../../x\y" with a newline turns into ".._.._x_y_": one file name and no longer a path. The host
// and port in front keep exams of the same number from different servers apart.
TEST(EditorLogicTest, NamesAndAddressesOfTheExamsFiles)
{
    EXPECT_EQ(EditorFiles::HostTag(QStringLiteral("http://ris.example:8080/app/")), QStringLiteral("ris.example_8080"));
    EXPECT_EQ(EditorFiles::HostTag(QStringLiteral("http://ris.example/")), QStringLiteral("ris.example"));
    EXPECT_EQ(EditorFiles::ExamFileName(QStringLiteral("/t/"), QStringLiteral("http://127.0.0.1:8080/"),
                                        QStringLiteral("1001"), QStringLiteral("docx")),
              QStringLiteral("/t/127.0.0.1_8080_report1001.docx"));
    // An identifier from the server never leads out of the temporary folder.
    EXPECT_EQ(EditorFiles::ExamFileName(QStringLiteral("/t/"), QStringLiteral("http://h/"),
                                        QStringLiteral("../../x\\y\n"), QStringLiteral("mp3")),
              QStringLiteral("/t/h_report.._.._x_y_.mp3"));
    EXPECT_EQ(EditorFiles::DownloadRequestUrl(QStringLiteral("http://h/"), QStringLiteral("S1"), QStringLiteral("7"),
                                              QStringLiteral("D_EXAMENES"), QStringLiteral("RTF")),
              QStringLiteral("http://h/tools/dlfile.php?sid=S1&idx=7&tabla=D_EXAMENES&tipo=RTF"));
    // The template address is the server address with its slash kept and "/tools" added, which is
    // why two slashes stand in the expected text. The download address above joins them with one.
    EXPECT_EQ(EditorFiles::TemplateRequestUrl(QStringLiteral("http://h/"), QStringLiteral("0.25")),
              QStringLiteral("http://h//tools/informe.php?id=0.25"));
    // Values from the page and the web server are encoded; the server address is the normalised one.
    EXPECT_EQ(EditorFiles::DownloadRequestUrl(QStringLiteral("HTTP://H:80/ris/"), QStringLiteral("S#1"),
                                              QStringLiteral("7&x=1"), QString::fromUtf8("TÑ"), QStringLiteral("SND")),
              QStringLiteral("http://h/ris/tools/dlfile.php?sid=S%231&idx=7%26x%3D1&tabla=T%C3%91&tipo=SND"));
    // The server address here does not end in a slash, and the answer is an empty string. Callers
    // have to test for that before they send a request.
    EXPECT_EQ(EditorFiles::TemplateRequestUrl(QStringLiteral("http://h/app"), QStringLiteral("0.25")), QString());

    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    const QString a = EditorFiles::UniqueFileName(folder, QStringLiteral("inf"), QStringLiteral(".docx"));
    const QString b = EditorFiles::UniqueFileName(folder, QStringLiteral("inf"), QStringLiteral(".docx"));
    EXPECT_NE(a, b);
    // The folder is cut off first, so the anchors hold for the bare name. The 36 characters
    // between prefix and extension have the length of a UUID written with hyphens and without
    // braces.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^inf[0-9a-f-]{36}\\.docx$"))
                    .match(a.mid(folder.size()))
                    .hasMatch())
        << qPrintable(a);
}

TEST(EditorLogicTest, UploadFileNameCarriesTableExamAndDateAndStaysInTheFolder)
{
    // The date is an argument, so the expected names do not depend on the day the test runs. Month
    // and day of one digit show the padding: 9 June 2015 is written 2015.06.09. An empty table
    // name falls back to D_EXAMENES.
    const QDate day(2015, 6, 9);
    const struct
    {
        const char* table;
        const char* exam;
        const char* name;
    } cases[] = {
        {"D_EXAMENES", "1234", "D_EXAMENES.1234.2015.06.09.0.RTF.docx"},
        {"", "1234", "D_EXAMENES.1234.2015.06.09.0.RTF.docx"},
        {"../../etc", "1/2", ".._.._etc.1_2.2015.06.09.0.RTF.docx"},
        {"T\\x", "9\n", "T_x.9_.2015.06.09.0.RTF.docx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(ReportUpload::UploadFileName(QStringLiteral("/t/"), QString::fromUtf8(c.table),
                                               QString::fromUtf8(c.exam), day),
                  QStringLiteral("/t/") + QString::fromUtf8(c.name));
    }
}

TEST(EditorLogicTest, SettingAValueReplacesTheFirstLineAddsAtTheEndOrRemovesWhenEmpty)
{
    // The name is matched without regard to case, but the line is rewritten with the spelling of
    // the caller: "FIRMA=x" becomes "firma=0" in the same place. Only the first match changes, so
    // the later "firma=x" stays even when the first is removed. Removing a name that is not there
    // changes nothing.
    const struct
    {
        const char* name;
        const char* value;
        QStringList after;
    } cases[] = {
        {"firma", "0", {"a=1", "firma=0", "b=2", "firma=x"}},
        {"onsave", "camb_transcrito", {"a=1", "FIRMA=x", "b=2", "firma=x", "onsave=camb_transcrito"}},
        {"Firma", "", {"a=1", "b=2", "firma=x"}},
        {"ID_M_USUARIO", "", {"a=1", "FIRMA=x", "b=2", "firma=x"}},
        {"a", "x=y", {"a=x=y", "FIRMA=x", "b=2", "firma=x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetValue edits the list it is given, so each case starts from a new one.
        QStringList lines{"a=1", "FIRMA=x", "b=2", "firma=x"};
        ReportUpload::SetValue(lines, QString::fromUtf8(c.name), QString::fromUtf8(c.value));
        EXPECT_EQ(lines, c.after);
    }
}

TEST(EditorLogicTest, CaptionJoinsTheExamsValues)
{
    const NameValueList props({QStringLiteral("NOMBRES=ANA"), QStringLiteral("APELLIDOS=RUIZ"),
                               QStringLiteral("FECHA=2014-03-01"), QStringLiteral("PROCEDIMIENTO=RX TORAX"),
                               QStringLiteral("MODALIDAD=CR")});
    EXPECT_EQ(EditorFiles::ExamCaption(props), QStringLiteral("ANA RUIZ - 2014-03-01. RX TORAX(CR) "));
    // The punctuation is fixed and does not depend on the values. With all five empty, what
    // remains is the space between the names, " - ", ". " and "() ", trailing space included.
    EXPECT_EQ(EditorFiles::ExamCaption(NameValueList()), QStringLiteral("  - . () "));
}

TEST(EditorLogicTest, SignatureListKeepsPiecesWithTwoFieldsInReplyOrder)
{
    // The reply is cut at commas, and a piece is kept when it holds at least one "|". "x" and the
    // empty piece after a trailing comma therefore go, while "|" stays although both its fields
    // are empty. Kept pieces are returned whole, with a third field and a closing "|" if they have
    // them.
    const struct
    {
        const char* reply;
        QStringList entries;
    } cases[] = {
        {"", {}},
        {",", {}},
        {"solo", {}},
        {"a|Uno", {QStringLiteral("a|Uno")}},
        {"a|Uno,", {QStringLiteral("a|Uno")}},
        {"a|Uno,x,b|Dos|Radiólogo|", {QStringLiteral("a|Uno"), QStringLiteral("b|Dos|Radiólogo|")}},
        {"|,|Sin nombre", {QStringLiteral("|"), QStringLiteral("|Sin nombre")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(SignatureEntries::Parse(QString::fromUtf8(c.reply)), c.entries);
    }
    EXPECT_EQ(SignatureEntries::Name(QStringLiteral("b|Dos|Radiólogo")), QStringLiteral("b"));
    EXPECT_EQ(SignatureEntries::Label(QStringLiteral("b|Dos|Radiólogo")), QStringLiteral("Dos"));
}

TEST(EditorLogicTest, SignaturePictureFilesStayInTheFolderAndAddressesCarryTheValuesEncoded)
{
    const QString folder = QStringLiteral("/run/user/1000/tervio-desktop/");
    // The extension is added to whatever is left of the name, so ".." ends as the harmless file
    // name "...gif" and an empty name as ".gif".
    const struct
    {
        QString name;
        QString file;
    } cases[] = {
        {QStringLiteral("firma_demo"), QStringLiteral("firma_demo.gif")},
        {QStringLiteral("../x"), QStringLiteral(".._x.gif")},
        {QStringLiteral("a\\b/c"), QStringLiteral("a_b_c.gif")},
        {QStringLiteral("tab\tnl\n"), QStringLiteral("tab_nl_.gif")},
        {QStringLiteral(".."), QStringLiteral("...gif")},
        {QString(), QStringLiteral(".gif")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(SignatureEntries::LocalPictureFile(folder, c.name), folder + c.file);
    }
    // Names too long for a file name are cut and told apart by a hash of the whole name.
    const QString longA = SignatureEntries::LocalPictureFile(folder, QString(300, u'ñ') + u'a');
    // Both names share their first 300 characters and differ only in the last, so cutting alone
    // would give the same file twice and one signature's picture could stand in for another's.
    const QString longB = SignatureEntries::LocalPictureFile(folder, QString(300, u'ñ') + u'b');
    EXPECT_NE(longA, longB);
    for (const QString& file : {longA, longB}) {
        EXPECT_TRUE(file.startsWith(folder) && file.endsWith(QStringLiteral(".gif")));
        EXPECT_FALSE(file.mid(folder.size()).contains(u'/'));
        // The size is taken in UTF-8 bytes because common Linux file systems limit a name to 255
        // bytes, not characters. Here ñ takes two bytes, so the uncut name would need over 600.
        EXPECT_LE(file.mid(folder.size()).toUtf8().size(), 255);
    }

    EXPECT_EQ(SignatureEntries::ListRequestUrl(QStringLiteral("http://RIS.example:80/ris/"), QStringLiteral("s&1"),
                                               QStringLiteral("10#2"), QStringLiteral("0.5")),
              QStringLiteral("http://ris.example/ris/tools/signs.php?sid=s%261&r=10%232&a=0.5"));
    // The slash inside the name is encoded as %2F, so the name stays one segment of the path and
    // cannot climb out of the firmas folder.
    EXPECT_EQ(SignatureEntries::PictureRequestUrl(QStringLiteral("http://ris.example/ris/"), QStringLiteral("../a b?"),
                                                  QStringLiteral("0.25")),
              QStringLiteral("http://ris.example/ris/firmas/..%2Fa%20b%3F.gif?&a=0.25"));
    // Another scheme than the web's, or no scheme at all, gives an empty address instead of a
    // request.
    EXPECT_TRUE(SignatureEntries::PictureRequestUrl(QStringLiteral("file:///etc/"), QStringLiteral("a"), QStringLiteral("1")).isEmpty());
    EXPECT_TRUE(SignatureEntries::ListRequestUrl(QStringLiteral("ris"), QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("1")).isEmpty());
}

TEST(EditorLogicTest, QuestionBeforeSigningNamesAtMostFivePlaceholders)
{
    EXPECT_EQ(SignatureEntries::UnfilledFieldsQuestion({QStringLiteral("[EDAD]")}),
              QStringLiteral("El informe tiene campos sin completar: [EDAD]. ¿Firmar de todos modos?"));
    const QStringList seven = {QStringLiteral("[A]"), QStringLiteral("[B]"), QStringLiteral("[C]"), QStringLiteral("[D]"),
                               QStringLiteral("[E]"), QStringLiteral("[F]"), QStringLiteral("[G]")};
    // Five is the limit that still fits without a count. With seven, the first five are named and
    // the rest are counted: 7 - 5 gives "y 2 más".
    EXPECT_EQ(SignatureEntries::UnfilledFieldsQuestion(seven.mid(0, 5)),
              QStringLiteral("El informe tiene campos sin completar: [A], [B], [C], [D], [E]. ¿Firmar de todos modos?"));
    EXPECT_EQ(SignatureEntries::UnfilledFieldsQuestion(seven),
              QStringLiteral("El informe tiene campos sin completar: [A], [B], [C], [D], [E] y 2 más. ¿Firmar de todos "
                             "modos?"));
}

} // namespace
