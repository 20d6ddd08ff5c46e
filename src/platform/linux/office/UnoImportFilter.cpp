/*
 * Picks the import filter in two stages: the file's first bytes settle a .docx at once, and only a
 * compound file costs the remote type detection. The detection's answer then goes through
 * compoundFileFilter, so an empty or foreign result still ends in a Word filter name. A file of
 * neither kind yields an empty name.
 */
#include "UnoImportFilter.h"

#include "UnoCalls.h"
#include "UnoStrings.h"
#include "WordFileFormat.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/XTypeDetection.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>

using namespace css;

namespace tervio::office {

namespace {

// A missing name or a value that is not a string leaves the result empty, since a failed
// extraction does not touch `value`. If a name occurs twice, the last string wins.
QString valueOf(const uno::Sequence<beans::PropertyValue>& properties, const char* name)
{
    rtl::OUString value;
    for (const beans::PropertyValue& p : properties) {
        if (p.Name.equalsAscii(name))
            p.Value >>= value;
    }
    return toQString(value);
}

QString detectedFilter(const uno::Reference<uno::XComponentContext>& context, const QString& fileName)
{
    const uno::Reference<document::XTypeDetection> detection(
        context->getServiceManager()->createInstanceWithContext("com.sun.star.document.TypeDetection", context),
        uno::UNO_QUERY);
    if (!detection.is())
        return {};
    // Deep detection reads the file; the descriptor comes back with the filter when it chose one.
    uno::Sequence<beans::PropertyValue> descriptor = propertyValues({propertyValue("URL", uno::Any(fileUrl(fileName)))});
    // The descriptor is passed in and out, so it can be read for the chosen filter only after this
    // call.
    const rtl::OUString type = detection->queryTypeByDescriptor(descriptor, true);
    if (type.isEmpty())
        return {};
    const QString chosen = valueOf(descriptor, "FilterName");
    if (!chosen.isEmpty())
        return chosen;
    // With a type but no filter chosen, the type's own preferred filter decides; the detection
    // service lists its types by name.
    const uno::Reference<container::XNameAccess> types(detection, uno::UNO_QUERY);
    uno::Sequence<beans::PropertyValue> typeProperties;
    if (types.is() && types->hasByName(type))
        types->getByName(type) >>= typeProperties;
    return valueOf(typeProperties, "PreferredFilter");
}

} // namespace

rtl::OUString importFilter(const uno::Reference<uno::XComponentContext>& context, const QString& fileName)
{
    const WordFileKind kind = wordFileKind(fileName);
    if (kind != WordFileKind::Doc)
        return toOUString(filterName(kind));
    return toOUString(compoundFileFilter(detectedFilter(context, fileName)));
}

} // namespace tervio::office
