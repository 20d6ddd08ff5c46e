/*
 * Carries out Word-style selection commands on the hosted document: cursor moves, line breaks,
 * inserted files, a position query and floating pictures. Every command first requires a document
 * and rejects input it can't serve with a WordError, then does its office work inside officeCall.
 * Inside that call each one gets its cursor from viewCursorOf, which first turns a selected object
 * back into a text position. The office's view cursor is the shared state: one command works from
 * wherever the previous one, or the user, left it, so the order of calls matters.
 */
#include "UnoDocumentHost.h"

#include "OfficeService.h"
#include "OfficeWatchdog.h"
#include "UnoConnection.h"
#include "UnoStrings.h"
#include "WordFileFormat.h"
#include "WordProtectionHash.h"

#include "TLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>

#include <com/sun/star/awt/Key.hpp>
#include <com/sun/star/awt/KeyEvent.hpp>
#include <com/sun/star/awt/KeyModifier.hpp>
#include <com/sun/star/awt/PosSize.hpp>
#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XKeyHandler.hpp>
#include <com/sun/star/awt/XSystemChildFactory.hpp>
#include <com/sun/star/awt/XToolkit2.hpp>
#include <com/sun/star/awt/XUserInputInterception.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/awt/XWindowPeer.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/XDocumentInsertable.hpp>
#include <com/sun/star/frame/DispatchDescriptor.hpp>
#include <com/sun/star/frame/Frame.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController2.hpp>
#include <com/sun/star/frame/XDispatchProviderInterception.hpp>
#include <com/sun/star/frame/XDispatchProviderInterceptor.hpp>
#include <com/sun/star/frame/XFrame2.hpp>
#include <com/sun/star/frame/XFrames.hpp>
#include <com/sun/star/frame/XInfobarProvider.hpp>
#include <com/sun/star/frame/XLayoutManager.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/graphic/GraphicProvider.hpp>
#include <com/sun/star/graphic/XGraphic.hpp>
#include <com/sun/star/graphic/XGraphicProvider.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/SystemDependent.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionContinuation.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/text/ControlCharacter.hpp>
#include <com/sun/star/text/HoriOrientation.hpp>
#include <com/sun/star/text/RelOrientation.hpp>
#include <com/sun/star/text/TextContentAnchorType.hpp>
#include <com/sun/star/text/VertOrientation.hpp>
#include <com/sun/star/text/WrapTextMode.hpp>
#include <com/sun/star/text/XPageCursor.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextContent.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/text/XTextViewCursor.hpp>
#include <com/sun/star/text/XTextViewCursorSupplier.hpp>
#include <com/sun/star/ui/XSidebarProvider.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/URL.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XReplaceDescriptor.hpp>
#include <com/sun/star/util/XReplaceable.hpp>
#include <com/sun/star/util/XSearchDescriptor.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/implbase1.hxx>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "UnoCalls.h"
#include "UnoHostSession.h"
#include "UnoImportFilter.h"

using namespace css;

// The selection members of the hosted document: cursor moves, breaks, inserted files and pictures.
namespace tervio::office {

// ---- the selection ----

namespace {

// Returns the controller's own view cursor, not a copy, so moving it moves what the user sees.
// Getting it can change the selection: a selected object is first swapped for a place in the text.
// It makes several office calls and throws when an interface is missing, so call it inside
// officeCall, as the members below do.
uno::Reference<text::XTextViewCursor> viewCursorOf(const uno::Reference<frame::XController>& controller)
{
    // With a picture selected (as after AddFloatingPicture) the view cursor cannot move; Word's
    // Selection can, from the picture's anchor. Text selections come as a list of ranges.
    const uno::Reference<view::XSelectionSupplier> selection(controller, uno::UNO_QUERY_THROW);
    // The query yields null when the selection isn't a list of ranges; that null is what marks a
    // selected object.
    const uno::Reference<container::XIndexAccess> ranges(selection->getSelection(), uno::UNO_QUERY);
    if (!ranges.is()) {
        const uno::Reference<text::XTextContent> content(selection->getSelection(), uno::UNO_QUERY);
        // For a picture this is the place in the text it hangs from. A selection that is no text
        // content, or has no anchor, falls back to the start of the body text, so there is always
        // a range to select.
        uno::Reference<text::XTextRange> anchor = content.is() ? content->getAnchor() : nullptr;
        if (!anchor.is())
            anchor = uno::Reference<text::XTextDocument>(controller->getModel(), uno::UNO_QUERY_THROW)
                         ->getText()
                         ->getStart();
        // Selecting a text range replaces the object selection; without this step the cursor
        // returned below would stay stuck on the object.
        selection->select(uno::Any(anchor));
    }
    const uno::Reference<text::XTextViewCursorSupplier> supplier(controller, uno::UNO_QUERY_THROW);
    return supplier->getViewCursor();
}

} // namespace

// Maps Word's arguments onto gotoEnd, whose flag says whether the selection grows. With wdMove the
// cursor just jumps; any other value of extend selects from the current place to the end. A unit
// other than wdStory is refused before the office is called, so the cursor stays where it was.
void UnoDocumentHost::EndOf(int unit, int extend)
{
    requireDocument();
    if (unit != wdStory)
        throw WordError(QStringLiteral("Unidad no disponible para EndOf: %1").arg(unit));
    officeCall(QStringLiteral("mover el cursor"), kQuickLimit,
               [&] { viewCursorOf(m_session->controller)->gotoEnd(extend != wdMove); });
}

// Accepts a single destination, the bookmark named by kEndOfDocBookmark; both the kind and the
// name must match, or a WordError is thrown and nothing moves.
void UnoDocumentHost::GoTo(int what, const QString& name)
{
    requireDocument();
    if (what != wdGoToBookmark || name != kEndOfDocBookmark)
        throw WordError(QStringLiteral("Destino no disponible para GoTo: %1").arg(name));
    officeCall(QStringLiteral("mover el cursor"), kQuickLimit, [&] {
        const uno::Reference<text::XTextDocument> doc(m_session->model, uno::UNO_QUERY_THROW);
        // The target comes from the document's body text rather than from the cursor's own text,
        // so the cursor also leaves a table cell, frame or header it may be in. The false drops
        // any selection.
        viewCursorOf(m_session->controller)->gotoRange(doc->getText()->getEnd(), false);
    });
}

// Adds a line break at the end of the selection. The break stays within the paragraph, so no new
// paragraph begins.
void UnoDocumentHost::InsertBreak(int type)
{
    requireDocument();
    if (type != wdLineBreak)
        throw WordError(QStringLiteral("Tipo de salto no disponible: %1").arg(type));
    officeCall(QStringLiteral("insertar el salto de línea"), kQuickLimit, [&] {
        const uno::Reference<text::XTextViewCursor> cursor = viewCursorOf(m_session->controller);
        // Collapsing first keeps selected text: the break goes after it instead of replacing it.
        cursor->collapseToEnd();
        // The insertion must go through the text that holds the cursor, which in a table cell or a
        // header is not the document's body text.
        cursor->getText()->insertControlCharacter(cursor->getEnd(), text::ControlCharacter::LINE_BREAK, false);
    });
}

// Inserts a whole Word file at the end of the selection. The cheap checks, existence and file
// kind, come first, then a trial opening, then the insertion, so a file that fails any check
// leaves the document's text unchanged.
void UnoDocumentHost::InsertFile(const QString& fileName)
{
    requireDocument();
    if (!QFileInfo::exists(fileName))
        throw WordError(QStringLiteral("El archivo no existe."));
    const WordFileKind kind = wordFileKind(fileName);
    if (kind == WordFileKind::NotWord)
        throw WordError(QStringLiteral("El archivo no es un documento de Word (.docx o .doc)."));
    // Lives until the function returns, so it spans both the trial opening and the insertion.
    BusyScope busy(*this);
    // The limit is doubled because two waits, each of up to kLoadLimit, run inside this one call.
    officeCall(QStringLiteral("insertar el archivo"), 2 * kLoadLimit, [&] {
        const rtl::OUString url = fileUrl(fileName);
        // The trial and the insertion share this filter, so the trial tests the same import that
        // the insertion will use.
        const rtl::OUString filter = importFilter(m_session->connection->context, fileName);
        // The insert call itself never reports a damaged file (it inserts nothing): open it first,
        // hidden, to find out.
        const uno::Reference<frame::XComponentLoader> loader(m_session->connection->desktop, uno::UNO_QUERY_THROW);
        const uno::Sequence<beans::PropertyValue> probeArgs =
            propertyValues({propertyValue("Hidden", uno::Any(true)), propertyValue("ReadOnly", uno::Any(true)),
                            propertyValue("FilterName", uno::Any(filter))});
        // The lambda takes its own copies of the loader, URL and arguments, so it doesn't lean on
        // this function's locals.
        const bool readable = m_office.watchdog().runWaiting(QStringLiteral("comprobar archivo"), kLoadLimit, [=] {
            const uno::Reference<lang::XComponent> probe = loader->loadComponentFromURL(url, "_blank", 0, probeArgs);
            if (!probe.is())
                return false;
            // The trial document has to be closed again or it would stay open, unseen, in the
            // office. Passing true to close hands ownership to whoever vetoes it, who must then
            // close it later; a component that can't be closed is disposed instead.
            const uno::Reference<util::XCloseable> closeable(probe, uno::UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else
                probe->dispose();
            return true;
        });
        if (!readable)
            throw WordError(QStringLiteral("El archivo está dañado o no se puede leer."));
        // The place is read after the trial opening, just before it is needed. Insertion is
        // offered by a text cursor, so one is created at the end of the view's selection; being
        // collapsed there, it replaces no selected text.
        const uno::Reference<text::XTextViewCursor> view = viewCursorOf(m_session->controller);
        const uno::Reference<text::XTextCursor> cursor = view->getText()->createTextCursorByRange(view->getEnd());
        const uno::Reference<document::XDocumentInsertable> insertable(cursor, uno::UNO_QUERY_THROW);
        const uno::Sequence<beans::PropertyValue> args =
            propertyValues({propertyValue("FilterName", uno::Any(filter))});
        m_office.watchdog().runWaiting(QStringLiteral("insertar archivo"), kLoadLimit,
                                       [insertable, url, args] { insertable->insertDocumentFromURL(url, args); });
    });
}

// Gives the cursor's distance from the top edge of its page, in points. It has to move the visible
// cursor to measure and then puts it back; a selection ends up collapsed at its start.
double UnoDocumentHost::Information(int type)
{
    requireDocument();
    if (type != wdVerticalPositionRelativeToPage)
        throw WordError(QStringLiteral("Información no disponible: %1").arg(type));
    return officeCall(QStringLiteral("leer la posición del cursor"), kQuickLimit, [&] {
        // The view cursor's position counts from the top of the first page's text area with the
        // pages stacked; its distance from the first line of its own page plus where that page's
        // text area begins gives the distance from the page's top edge.
        const uno::Reference<text::XTextViewCursor> cursor = viewCursorOf(m_session->controller);
        // The position, the place to return to and the page style are all read before the jump
        // below moves the cursor.
        const sal_Int32 y = cursor->getPosition().Y;
        const uno::Reference<text::XTextRange> here = cursor->getStart();
        const uno::Reference<beans::XPropertySet> cursorProps(cursor, uno::UNO_QUERY_THROW);
        rtl::OUString styleName;
        cursorProps->getPropertyValue("PageStyleName") >>= styleName;
        const uno::Reference<text::XPageCursor> page(cursor, uno::UNO_QUERY_THROW);
        page->jumpToStartOfPage();
        const sal_Int32 pageStartY = cursor->getPosition().Y;
        // Undoes the jump to the start of the page, so that later commands act where the user was.
        cursor->gotoRange(here, false);

        const uno::Reference<style::XStyleFamiliesSupplier> families(m_session->model, uno::UNO_QUERY_THROW);
        const uno::Reference<container::XNameAccess> pageStyles(families->getStyleFamilies()->getByName("PageStyles"),
                                                                uno::UNO_QUERY_THROW);
        // Margins and header size belong to the page style in force at the cursor, so pages with
        // different styles give different offsets.
        const uno::Reference<beans::XPropertySet> style(pageStyles->getByName(styleName), uno::UNO_QUERY_THROW);
        sal_Int32 top = 0;
        style->getPropertyValue("TopMargin") >>= top;
        bool headerOn = false;
        style->getPropertyValue("HeaderIsOn") >>= headerOn;
        // With a header switched on, the text area begins below it, so its height adds to the top
        // margin; with it off, the height must not count.
        if (headerOn) {
            sal_Int32 headerHeight = 0;
            style->getPropertyValue("HeaderHeight") >>= headerHeight;
            top += headerHeight;
        }
        // For example, a top margin of 2000 and a header of 1000 give top = 3000; with y = 31000
        // and pageStartY = 28000 the sum is 6000 hundredths of a millimetre, which the division
        // turns into points.
        return (top + y - pageStartY) / kHundredthMmPerPoint;
    });
}

// Places a picture over the text, centred across the page and at a fixed distance from its top
// edge. The image is read and measured before anything is inserted, so a missing, unreadable or
// empty image leaves the text as it was. The width and top of the picture are given in points.
void UnoDocumentHost::AddFloatingPicture(const FloatingPicture& picture)
{
    requireDocument();
    if (!QFileInfo::exists(picture.fileName))
        throw WordError(QStringLiteral("No se encontró la imagen %1").arg(picture.fileName));
    officeCall(QStringLiteral("insertar la imagen"), kQuickLimit, [&] {
        const uno::Reference<graphic::XGraphicProvider> provider =
            graphic::GraphicProvider::create(m_session->connection->context);
        const uno::Reference<graphic::XGraphic> graphic =
            provider->queryGraphic(propertyValues({propertyValue("URL", uno::Any(fileUrl(picture.fileName)))}));
        if (!graphic.is())
            throw WordError(QStringLiteral("La imagen no se puede leer: %1").arg(picture.fileName));
        const uno::Reference<beans::XPropertySet> graphicProps(graphic, uno::UNO_QUERY_THROW);
        awt::Size size;
        graphicProps->getPropertyValue("Size100thMM") >>= size;
        // An image without a physical size falls back to its pixels. Only the ratio of the two
        // sides is used below, so the unit makes no difference.
        if (size.Width <= 0 || size.Height <= 0)
            graphicProps->getPropertyValue("SizePixel") >>= size;
        if (size.Width <= 0 || size.Height <= 0)
            throw WordError(QStringLiteral("La imagen está vacía: %1").arg(picture.fileName));

        // The height follows the width (the aspect ratio is kept).
        const auto width = static_cast<sal_Int32>(std::lround(picture.width * kHundredthMmPerPoint));
        // A 4000 by 3000 image with a width of 8000 gets 8000 * 3000 / 4000 = 6000. Working in
        // double avoids integer overflow and keeps the fraction until rounding. Size.Width can't
        // be zero here, because the check above throws.
        const auto height = static_cast<sal_Int32>(std::lround(double(width) * size.Height / size.Width));
        const uno::Reference<lang::XMultiServiceFactory> factory(m_session->model, uno::UNO_QUERY_THROW);
        // The document's own factory must create the object. It is not part of the text until
        // insertTextContent, so the properties set up to then describe it before it appears.
        const uno::Reference<text::XTextContent> shape(factory->createInstance("com.sun.star.text.TextGraphicObject"),
                                                       uno::UNO_QUERY_THROW);
        const uno::Reference<beans::XPropertySet> props(shape, uno::UNO_QUERY_THROW);
        props->setPropertyValue("Graphic", uno::Any(graphic));
        props->setPropertyValue("AnchorType", uno::Any(text::TextContentAnchorType_AT_CHARACTER));
        props->setPropertyValue("Size", uno::Any(awt::Size(width, height)));
        // In front of the text, which flows on both sides as if it were not there.
        props->setPropertyValue("Surround", uno::Any(text::WrapTextMode_THROUGH));
        // Opaque puts the picture above the text; false would put it behind.
        props->setPropertyValue("Opaque", uno::Any(true));
        props->setPropertyValue("HoriOrient", uno::Any(text::HoriOrientation::CENTER));
        props->setPropertyValue("HoriOrientRelation", uno::Any(text::RelOrientation::PAGE_FRAME));
        // NONE means no automatic vertical alignment, so that VertOrientPosition is what counts,
        // measured from the page's top edge.
        props->setPropertyValue("VertOrient", uno::Any(text::VertOrientation::NONE));
        props->setPropertyValue("VertOrientRelation", uno::Any(text::RelOrientation::PAGE_FRAME));
        props->setPropertyValue("VertOrientPosition",
                                uno::Any(static_cast<sal_Int32>(std::lround(picture.top * kHundredthMmPerPoint))));
        props->setPropertyValue("Description", uno::Any(toOUString(picture.alternativeText)));

        const uno::Reference<text::XTextViewCursor> cursor = viewCursorOf(m_session->controller);
        cursor->collapseToEnd();
        // The cursor's place becomes the anchor, and with it decides the page the picture lands
        // on. The false keeps the text at that place instead of replacing it.
        cursor->getText()->insertTextContent(cursor->getEnd(), shape, false);
        // A new object goes above every other one (Word's zorder "bring in front of text").
        const uno::Reference<view::XSelectionSupplier> selection(m_session->controller, uno::UNO_QUERY_THROW);
        selection->select(uno::Any(shape));
    });
}


} // namespace tervio::office
