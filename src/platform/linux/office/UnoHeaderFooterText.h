#pragma once

// The headers and footers of every page style, searched and filled directly: the office's own search of the
// document skips those that no page shows (the default header of a one-page report with a first-page header,
// the even-page footer of a single page), while Word's templates expect every one of them filled.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <com/sun/star/frame/XModel.hpp>

namespace tervio::office {

// Replaces every occurrence of `findText` (letter case ignored; not across fields) in every header and
// footer text of the document's page styles by `value`, taken literally. The value takes the formatting of
// the occurrence's first character, as the office's own replacement does.
void replaceInHeadersAndFooters(const css::uno::Reference<css::frame::XModel>& model, const QString& findText,
                                const QString& value);
// The text of every match of `pattern` in those headers and footers.
QStringList findInHeadersAndFooters(const css::uno::Reference<css::frame::XModel>& model,
                                    const QRegularExpression& pattern);

} // namespace tervio::office
