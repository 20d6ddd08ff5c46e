#include "UnoPlaceholderText.h"

#include "UnoStrings.h"

#include <algorithm>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/text/XEndnotesSupplier.hpp>
#include <com/sun/star/text/XFootnotesSupplier.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/text/XTextFrame.hpp>
#include <com/sun/star/text/XTextFramesSupplier.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/text/XTextTable.hpp>
#include <functional>
#include <iterator>
#include <vector>

using namespace css;

namespace tervio::office {

namespace {

// A run of plain text inside a paragraph: its text and the office's range for it.
struct Piece
{
    QString text;
    uno::Reference<text::XTextRange> range;
};
// Pieces that follow each other with nothing but marks between them: a placeholder may span them.
using Segment = std::vector<Piece>;

// Portions that hold no text of their own: marks, and what Word leaves inside a placeholder (the anchor of a
// comment on it, an empty content control). A placeholder they split is still one placeholder.
bool holdsNoText(const rtl::OUString& type, const uno::Reference<text::XTextRange>& portion)
{
    if (type == "Bookmark" || type == "ReferenceMark" || type == "DocumentIndexMark" || type == "SoftPageBreak" ||
        type == "Redline" || type == "AnnotationEnd")
        return true;
    return (type == "Annotation" || type == "ContentControl") && portion->getString().isEmpty();
}

std::vector<Segment> segmentsOf(const uno::Reference<text::XTextRange>& paragraph)
{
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
        if (type == "Text")
            segments.back().push_back({toQString(portion->getString()), portion});
        else if (!holdsNoText(type, portion) && !segments.back().empty())
            segments.emplace_back();
    }
    return segments;
}

// A text as the office gives it, without the characters that stand for fields and anchors in it.
QString plain(const rtl::OUString& text)
{
    QString result = toQString(text);
    result.removeIf([](QChar c) { return (c.unicode() >= 0x01 && c.unicode() <= 0x08) || (c.unicode() >= 0xFFF9 && c.unicode() <= 0xFFFB); });
    return result;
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

// Enough of a text to tell whether a placeholder may lie in it, in two calls or so: its string leaves out a
// table that opens it (a letterhead in a header), so that table's cells are added.
QString searchableText(const uno::Reference<text::XText>& text)
{
    QString all = plain(text->getString());
    const uno::Reference<container::XEnumerationAccess> access(text, uno::UNO_QUERY);
    const uno::Reference<container::XEnumeration> elements = access.is() ? access->createEnumeration() : nullptr;
    if (elements.is() && elements->hasMoreElements()) {
        const uno::Reference<text::XTextTable> table(elements->nextElement(), uno::UNO_QUERY);
        if (table.is()) {
            for (const rtl::OUString& name : table->getCellNames()) {
                const uno::Reference<text::XText> cell(table->getCellByName(name), uno::UNO_QUERY);
                if (cell.is())
                    all += u'\n' + searchableText(cell);
            }
        }
    }
    return all;
}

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
    static const char* const properties[] = {"HeaderText", "HeaderTextLeft", "HeaderTextFirst",
                                             "FooterText", "FooterTextLeft", "FooterTextFirst"};
    uno::Sequence<rtl::OUString> names(std::size(properties));
    for (std::size_t i = 0; i < std::size(properties); ++i)
        names.getArray()[i] = rtl::OUString::createFromAscii(properties[i]);
    for (const rtl::OUString& name : pageStyles->getElementNames()) {
        const uno::Reference<beans::XPropertySet> style(pageStyles->getByName(name), uno::UNO_QUERY);
        if (!style.is())
            continue;
        // All six in one call: a document has a score of page styles, each asked for every search.
        const uno::Reference<beans::XMultiPropertySet> many(style, uno::UNO_QUERY);
        if (many.is()) {
            try {
                for (const uno::Any& value : many->getPropertyValues(names)) {
                    const uno::Reference<text::XText> text(value, uno::UNO_QUERY);
                    if (text.is())
                        texts.push_back(text);
                }
                continue;
            } catch (const uno::RuntimeException&) { // one of them unknown: asked one by one below
            }
        }
        for (const rtl::OUString& property : names) {
            try {
                const uno::Reference<text::XText> text(style->getPropertyValue(property), uno::UNO_QUERY);
                if (text.is())
                    texts.push_back(text);
            } catch (const beans::UnknownPropertyException&) { // an office without that kind of header
            }
        }
    }
    return texts;
}

void addTextsOf(const uno::Reference<container::XIndexAccess>& notes, std::vector<uno::Reference<text::XText>>& texts)
{
    for (sal_Int32 i = 0; notes.is() && i < notes->getCount(); ++i) {
        const uno::Reference<text::XText> note(notes->getByIndex(i), uno::UNO_QUERY);
        if (note.is())
            texts.push_back(note);
    }
}

// The body, the frames (text boxes), the footnotes and endnotes, and every header and footer.
std::vector<uno::Reference<text::XText>> documentTexts(const uno::Reference<frame::XModel>& model)
{
    std::vector<uno::Reference<text::XText>> texts;
    const uno::Reference<text::XTextDocument> document(model, uno::UNO_QUERY);
    if (document.is())
        texts.push_back(document->getText());
    const uno::Reference<text::XTextFramesSupplier> frames(model, uno::UNO_QUERY);
    if (frames.is()) {
        const uno::Reference<container::XNameAccess> all = frames->getTextFrames();
        for (const rtl::OUString& name : all->getElementNames()) {
            const uno::Reference<text::XTextFrame> frame(all->getByName(name), uno::UNO_QUERY);
            if (frame.is())
                texts.push_back(frame->getText());
        }
    }
    const uno::Reference<text::XFootnotesSupplier> footnotes(model, uno::UNO_QUERY);
    if (footnotes.is())
        addTextsOf(footnotes->getFootnotes(), texts);
    const uno::Reference<text::XEndnotesSupplier> endnotes(model, uno::UNO_QUERY);
    if (endnotes.is())
        addTextsOf(endnotes->getEndnotes(), texts);
    for (const uno::Reference<text::XText>& text : headerFooterTexts(model))
        texts.push_back(text);
    return texts;
}

void goRight(const uno::Reference<text::XTextCursor>& cursor, qsizetype count, bool select)
{
    // goRight takes a 16-bit count: long values move in steps.
    while (count > 0) {
        const qsizetype step = std::min<qsizetype>(count, 30000);
        cursor->goRight(static_cast<sal_Int16>(step), select);
        count -= step;
    }
}

// A cursor over `count` characters at `offset` into a piece.
uno::Reference<text::XTextCursor> select(const Piece& piece, qsizetype offset, qsizetype count)
{
    const uno::Reference<text::XTextRange> start = piece.range->getStart();
    const uno::Reference<text::XTextCursor> cursor = start->getText()->createTextCursorByRange(start);
    goRight(cursor, offset, false);
    goRight(cursor, count, true);
    return cursor;
}

QString joined(const Segment& segment)
{
    QString all;
    for (const Piece& piece : segment)
        all += piece.text;
    return all;
}

// Replaces `length` characters at `at` of the segment's text by `value`, piece by piece, so whatever lies
// between the pieces (a comment's anchor, a mark) stays. The value goes in after the first character, so it
// takes that character's formatting; then that character goes.
void replaceInSegment(const Segment& segment, qsizetype at, qsizetype length, const QString& value)
{
    struct Share
    {
        const Piece* piece;
        qsizetype from;
        qsizetype count;
    };
    std::vector<Share> shares;
    qsizetype offset = 0;
    for (const Piece& piece : segment) {
        const qsizetype from = std::max(at, offset);
        const qsizetype to = std::min(at + length, offset + piece.text.size());
        if (from < to)
            shares.push_back({&piece, from - offset, to - from});
        offset += piece.text.size();
    }
    if (shares.empty())
        return;
    // From the last piece to the first, so the earlier places stay where they were.
    for (auto it = shares.rbegin(); it != std::prev(shares.rend()); ++it)
        select(*it->piece, it->from, it->count)->setString(rtl::OUString());
    const Share& first = shares.front();
    const uno::Reference<text::XTextCursor> after = select(*first.piece, first.from + 1, 0);
    after->getText()->insertString(uno::Reference<text::XTextRange>(after, uno::UNO_QUERY_THROW), toOUString(value),
                                   false);
    select(*first.piece, first.from + 1 + value.size(), first.count - 1)->setString(rtl::OUString());
    select(*first.piece, first.from, 1)->setString(rtl::OUString());
}

} // namespace

void replaceLeftOverPlaceholders(const uno::Reference<frame::XModel>& model, const QString& findText,
                                 const QString& value)
{
    // A value holding its own placeholder would be filled again where the office's own pass already did.
    if (findText.isEmpty() || value.contains(findText, Qt::CaseInsensitive))
        return;
    for (const uno::Reference<text::XText>& text : documentTexts(model)) {
        // One or two calls tell whether the text holds it at all; most hold none.
        if (!searchableText(text).contains(findText, Qt::CaseInsensitive))
            continue;
        forEachParagraph(text, [&](const uno::Reference<text::XTextRange>& paragraph) {
            if (!plain(paragraph->getString()).contains(findText, Qt::CaseInsensitive))
                return;
            for (const Segment& segment : segmentsOf(paragraph)) {
                const QString all = joined(segment);
                QList<qsizetype> found;
                for (qsizetype at = all.indexOf(findText, 0, Qt::CaseInsensitive); at >= 0;
                     at = all.indexOf(findText, at + findText.size(), Qt::CaseInsensitive))
                    found.append(at);
                for (auto it = found.crbegin(); it != found.crend(); ++it)
                    replaceInSegment(segment, *it, findText.size(), value);
            }
        });
    }
}

void replaceLeftOverPlaceholders(const uno::Reference<frame::XModel>& model,
                                 const QList<std::pair<QString, QString>>& replacements)
{
    for (const uno::Reference<text::XText>& text : documentTexts(model)) {
        const QString searchable = searchableText(text);
        QList<std::pair<QString, QString>> here;
        for (const auto& pair : replacements) {
            if (!pair.first.isEmpty() && searchable.contains(pair.first, Qt::CaseInsensitive))
                here.append(pair);
        }
        if (here.isEmpty())
            continue;
        forEachParagraph(text, [&](const uno::Reference<text::XTextRange>& paragraph) {
            const QString paragraphText = plain(paragraph->getString());
            if (std::none_of(here.cbegin(), here.cend(),
                             [&](const auto& pair) { return paragraphText.contains(pair.first, Qt::CaseInsensitive); }))
                return;
            for (const Segment& segment : segmentsOf(paragraph)) {
                const QString all = joined(segment);
                // Every occurrence of any of them, replaced from the last to the first: none overlaps another,
                // each opening with "[" and holding none other.
                std::vector<std::pair<qsizetype, const std::pair<QString, QString>*>> found;
                for (const auto& pair : here) {
                    for (qsizetype at = all.indexOf(pair.first, 0, Qt::CaseInsensitive); at >= 0;
                         at = all.indexOf(pair.first, at + pair.first.size(), Qt::CaseInsensitive))
                        found.emplace_back(at, &pair);
                }
                std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
                for (const auto& [at, pair] : found)
                    replaceInSegment(segment, at, pair->first.size(), pair->second);
            }
        });
    }
}

QStringList findInHeadersAndFooters(const uno::Reference<frame::XModel>& model, const QRegularExpression& pattern)
{
    QStringList found;
    for (const uno::Reference<text::XText>& text : headerFooterTexts(model)) {
        if (!pattern.match(searchableText(text)).hasMatch())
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
