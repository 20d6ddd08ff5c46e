#pragma once

#include <QString>

#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

namespace tervio::office {

// The filter to load a Word file with (checked by its first bytes beforehand): a .docx is told by its first
// bytes alone; for a .doc the office's own detection reads the file to tell Word 97 and later from
// Word 6/95 and older (compoundFileFilter). A remote call: run it under the watchdog.
rtl::OUString importFilter(const css::uno::Reference<css::uno::XComponentContext>& context, const QString& fileName);

} // namespace tervio::office
