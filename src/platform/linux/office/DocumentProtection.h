#pragma once

#include <QString>
#include <com/sun/star/frame/XModel.hpp>

namespace tervio::office {

class OfficeWatchdog;

// Writes Word's comments-only protection into the document (the .docx export puts it in settings.xml as
// <w:documentProtection>), with the password's hash when there is one. The office itself has no
// comments-only mode: the caller opens the document again read-only.
void writeCommentsOnlyProtection(OfficeWatchdog& watchdog, const css::uno::Reference<css::frame::XModel>& model,
                                 const QString& password);

} // namespace tervio::office
