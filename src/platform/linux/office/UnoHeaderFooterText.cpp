/*
 * Replaces and finds text in the headers and footers of all page styles, table cells included.
 * Both entry points collect the header and footer texts, skip those without a match, then walk the
 * paragraphs of the rest. Each paragraph is cut into segments, whose formatting runs are joined
 * into one string, so a placeholder split by formatting is still found. Matches are offsets into
 * that string, and replacing turns them back into document positions by moving a cursor from the
 * segment's first piece. That works only while one character of the string equals one cursor step,
 * which is why fields and objects end a segment.
 */
#include "UnoHeaderFooterText.h"

#include "UnoStrings.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/text/XTextTable.hpp>

#include <functional>
#include <vector>

using namespace css;

namespace tervio::office {

namespace {

// A run of plain text inside a paragraph: its text and the office's range for it.
struct Piece
{
    // A snapshot taken during the walk; edits to the document don't change it, while the range
    // stays tied to the document.
    QString text;
    uno::Reference<text::XTextRange> range;
};
// Pieces that follow each other without a field or an object between them: a placeholder may span them.
using Segment = std::vector<Piece>;

// Tells which portions take up no room in the text. They don't break a segment, so a placeholder
// with a bookmark inside it is still found whole; other portions that aren't text do break it.
bool isZeroWidth(const rtl::OUString& type)
{
    return type == "Bookmark" || type == "ReferenceMark" || type == "DocumentIndexMark" || type == "SoftPageBreak" ||
           type == "Redline";
}

// Splits a paragraph at its fields and objects. Runs "Page {na" and "me}", then a field, then "
// of" give two segments: the first two runs together, and " of" alone. A paragraph with no text
// gives one empty segment, so callers must allow for that.
std::vector<Segment> segmentsOf(const uno::Reference<text::XTextRange>& paragraph)
{
    // Starts with one segment because back() below needs an element to exist.
    std::vector<Segment> segments(1);
    const uno::Reference<container::XEnumerationAccess> access(paragraph, uno::UNO_QUERY);
    if (!access.is())
        return {};
    const uno::Reference<container::XEnumeration> portions = access->createEnumeration();
    while (portions->hasMoreElements()) {
        const uno::Reference<text::XTextRange> portion(portions->nextElement(), uno::UNO_QUERY);
        const uno::Reference<beans::XPropertySet> props(portion, uno::UNO_QUERY);
        if (!portion.is() || !props.is())
            continue;
        rtl::OUString type;
        props->getPropertyValue("TextPortionType") >>= type;
        // Asking for a non-empty last segment keeps a leading field, or two fields in a row, from
        // adding empty segments.
        if (type == "Text")
            segments.back().push_back({toQString(portion->getString()), portion});
        else if (!isZeroWidth(type) && !segments.back().empty())
            segments.emplace_back();
    }
    return segments;
}

// Every paragraph of a text, tables' cells included.
void forEachParagraph(const uno::Reference<text::XText>& text,
                      const std::function<void(const uno::Reference<text::XTextRange>&)>& visit)
{
    const uno::Reference<container::XEnumerationAccess> access(text, uno::UNO_QUERY);
    if (!access.is())
        return;
    const uno::Reference<container::XEnumeration> elements = access->createEnumeration();
    while (elements->hasMoreElements()) {
        const uno::Any element = elements->nextElement();
        const uno::Reference<text::XTextTable> table(element, uno::UNO_QUERY);
        // Tables come in the same enumeration as paragraphs. Each cell is a text of its own, so
        // the recursion also reaches tables nested in cells.
        if (table.is()) {
            for (const rtl::OUString& name : table->getCellNames()) {
                const uno::Reference<text::XText> cell(table->getCellByName(name), uno::UNO_QUERY);
                if (cell.is())
                    forEachParagraph(cell, visit);
            }
            continue;
        }
        const uno::Reference<text::XTextRange> paragraph(element, uno::UNO_QUERY);
        if (paragraph.is())
            visit(paragraph);
    }
}

// Lists the header and footer texts of every page style, whether or not a page uses it. A document
// without page styles gives an empty list.
std::vector<uno::Reference<text::XText>> headerFooterTexts(const uno::Reference<frame::XModel>& model)
{
    std::vector<uno::Reference<text::XText>> texts;
    const uno::Reference<style::XStyleFamiliesSupplier> families(model, uno::UNO_QUERY);
    if (!families.is())
        return texts;
    const uno::Reference<container::XNameAccess> pageStyles(families->getStyleFamilies()->getByName("PageStyles"),
                                                            uno::UNO_QUERY);
    if (!pageStyles.is())
        return texts;
    for (const rtl::OUString& name : pageStyles->getElementNames()) {
        const uno::Reference<beans::XPropertySet> style(pageStyles->getByName(name), uno::UNO_QUERY);
        if (!style.is())
            continue;
        for (const char* property : {"HeaderText", "HeaderTextLeft", "HeaderTextFirst", "FooterText", "FooterTextLeft",
                                     "FooterTextFirst"}) {
            // The try wraps a single property, so an unknown one is skipped and the rest of the
            // style is still read.
            try {
                const uno::Reference<text::XText> text(style->getPropertyValue(rtl::OUString::createFromAscii(property)),
                                                       uno::UNO_QUERY);
                if (text.is())
                    texts.push_back(text);
            } catch (const beans::UnknownPropertyException&) { // an office without that kind of header
            }
        }
    }
    return texts;
}

// The office cursor at `offset` characters into the segment's text, counted from its first piece.
uno::Reference<text::XTextCursor> cursorAt(const uno::Reference<text::XText>& text, const Segment& segment,
                                           qsizetype offset)
{
    // The offset must fit in 16 bits; the caller here passes 0 and leaves longer moves to goRight.
    const uno::Reference<text::XTextCursor> cursor = text->createTextCursorByRange(segment.front().range->getStart());
    cursor->goRight(static_cast<sal_Int16>(offset), false);
    return cursor;
}

// Moves by any count: 70000 goes as 30000, 30000 and 10000. With select set, the steps extend one
// selection. A count of zero or less does nothing.
void goRight(const uno::Reference<text::XTextCursor>& cursor, qsizetype count, bool select)
{
    // goRight takes a 16-bit count: long values move in steps.
    while (count > 0) {
        const qsizetype step = std::min<qsizetype>(count, 30000);
        cursor->goRight(static_cast<sal_Int16>(step), select);
        count -= step;
    }
}

QString joined(const Segment& segment)
{
    QString all;
    for (const Piece& piece : segment)
        all += piece.text;
    return all;
}

} // namespace

// Replaces every occurrence, ignoring case. An empty findText must be turned away, since the
// search loop below would then never advance. Take "Exp {N}." with "{N}" and "42": the match is at
// 4, inserting after the brace gives "Exp {42N}.", removing the two characters from 7 gives "Exp
// {42.", and removing the one at 4 leaves "Exp 42.".
void replaceInHeadersAndFooters(const uno::Reference<frame::XModel>& model, const QString& findText,
                                const QString& value)
{
    // A value holding its own placeholder would be filled again where the office's own pass already did.
    if (findText.isEmpty() || value.contains(findText, Qt::CaseInsensitive))
        return;
    for (const uno::Reference<text::XText>& text : headerFooterTexts(model)) {
        // One call tells whether the text holds it at all; most headers do not.
        if (!toQString(text->getString()).contains(findText, Qt::CaseInsensitive))
            continue;
        forEachParagraph(text, [&](const uno::Reference<text::XTextRange>& paragraph) {
            for (const Segment& segment : segmentsOf(paragraph)) {
                if (segment.empty())
                    continue;
                const QString all = joined(segment);
                QList<qsizetype> found;
                // The search resumes after each match, so matches never overlap: "aa" in "aaa" is
                // found once, at 0.
                for (qsizetype at = all.indexOf(findText, 0, Qt::CaseInsensitive); at >= 0;
                     at = all.indexOf(findText, at + findText.size(), Qt::CaseInsensitive))
                    found.append(at);
                // From the last to the first, so the earlier places stay where they were.
                for (auto it = found.crbegin(); it != found.crend(); ++it) {
                    const qsizetype at = *it;
                    // Inserted after the first character, the value takes that character's formatting; then
                    // the rest of the placeholder and its first character go.
                    const uno::Reference<text::XTextCursor> insert = text->createTextCursorByRange(
                        segment.front().range->getStart());
                    goRight(insert, at + 1, false);
                    text->insertString(uno::Reference<text::XTextRange>(insert, uno::UNO_QUERY_THROW), toOUString(value),
                                       false);
                    const uno::Reference<text::XTextCursor> rest =
                        text->createTextCursorByRange(segment.front().range->getStart());
                    // Skips the text before the match, its first character and the value just
                    // inserted. For a one-character placeholder the next move selects nothing, and
                    // the setString then deletes nothing.
                    goRight(rest, at + 1 + value.size(), false);
                    goRight(rest, findText.size() - 1, true);
                    rest->setString(rtl::OUString());
                    // The first character goes last, because the value had to be inserted next to
                    // it to take its formatting.
                    const uno::Reference<text::XTextCursor> first = cursorAt(text, segment, 0);
                    goRight(first, at, false);
                    first->goRight(1, true);
                    first->setString(rtl::OUString());
                }
            }
        });
    }
}

// Returns the full text of each match, in the order the texts are walked, with repeats kept.
QStringList findInHeadersAndFooters(const uno::Reference<frame::XModel>& model, const QRegularExpression& pattern)
{
    QStringList found;
    for (const uno::Reference<text::XText>& text : headerFooterTexts(model)) {
        // This check on the whole text only decides whether to walk it. The results come from the
        // segments, so a match running across paragraphs or a field is not reported.
        if (!pattern.match(toQString(text->getString())).hasMatch())
            continue;
        forEachParagraph(text, [&](const uno::Reference<text::XTextRange>& paragraph) {
            for (const Segment& segment : segmentsOf(paragraph)) {
                QRegularExpressionMatchIterator it = pattern.globalMatch(joined(segment));
                while (it.hasNext())
                    found << it.next().captured();
            }
        });
    }
    return found;
}

} // namespace tervio::office
