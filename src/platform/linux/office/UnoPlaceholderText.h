#pragma once

// Placeholders the office's own search of the document leaves behind, found and filled directly in the texts
// of the document. The office's search skips the headers and footers that no page shows (the default header
// of a one-page report with a first-page header, the even-page footer of a single page) and tables in
// headers, and it does not match across what Word leaves inside a placeholder: the anchor of a comment on it,
// an empty content control. Word's templates expect every one of them filled.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <com/sun/star/frame/XModel.hpp>
#include <utility>

namespace tervio::office {

// Replaces every occurrence of `findText` (letter case ignored; not across fields, but across bookmarks,
// comment anchors and empty content controls, which stay) in the body, frames, footnotes, endnotes and every
// header and footer text of the document's page styles, tables included, by `value`, taken literally. The
// value takes the formatting of the occurrence's first character, as the office's own replacement does.
void replaceLeftOverPlaceholders(const css::uno::Reference<css::frame::XModel>& model, const QString& findText,
                                 const QString& value);
// What replaceLeftOverPlaceholders does for each pair in turn, with the document's texts gathered once (its
// page styles walked once): only texts that hold one of the texts to find are read paragraph by paragraph.
// No value may hold "[" or "]": a value could then make a later pair's placeholder, which this one pass
// would not fill.
void replaceLeftOverPlaceholders(const css::uno::Reference<css::frame::XModel>& model,
                                 const QList<std::pair<QString, QString>>& replacements);
// The text of every match of `pattern` in the headers and footers of every page style.
QStringList findInHeadersAndFooters(const css::uno::Reference<css::frame::XModel>& model,
                                    const QRegularExpression& pattern);

} // namespace tervio::office
