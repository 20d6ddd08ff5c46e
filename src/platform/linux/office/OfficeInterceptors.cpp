/*
 * Supplies the three UNO objects that stand between the office and the editor. The key handler
 * looks a key press up in the shared shortcut table, then in a fixed list of office keys, and lets
 * through what neither holds. The command interceptor sits in the frame's dispatch chain and
 * answers blocked commands with no dispatch, passing the others to the next provider. The
 * interaction handler picks a refusing answer to each request that offers one. Callers get them
 * only as interface references from the factory functions at the end.
 */
#include "OfficeInterceptors.h"

#include <com/sun/star/awt/Key.hpp>
#include <com/sun/star/awt/KeyEvent.hpp>
#include <com/sun/star/awt/KeyModifier.hpp>
#include <com/sun/star/frame/DispatchDescriptor.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionContinuation.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/util/URL.hpp>
#include <cppuhelper/implbase1.hxx>

using namespace css;

namespace tervio::office {

namespace {
// ---- key presses typed into the document that belong to the editor window ----

} // namespace

// Each part between plus signs either adds a modifier or sets the key code. "Ctrl+Alt+S" gives
// MOD1 | MOD2 and Key::A + 18. A part that matches no branch is ignored, so text that names no
// known key keeps key code 0.
ShortcutKey parseShortcut(const QString& text)
{
    ShortcutKey key;
    // The text is kept as it was given, because this is what deliver later hands to the host.
    key.name = text;
    for (const QString& part : text.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        if (p.compare(QLatin1String("Ctrl"), Qt::CaseInsensitive) == 0)
            key.modifiers |= awt::KeyModifier::MOD1;
        else if (p.compare(QLatin1String("Alt"), Qt::CaseInsensitive) == 0)
            key.modifiers |= awt::KeyModifier::MOD2;
        else if (p.compare(QLatin1String("Shift"), Qt::CaseInsensitive) == 0)
            key.modifiers |= awt::KeyModifier::SHIFT;
        else if (p.size() == 1 && p.at(0).isLetter())
            key.keyCode = static_cast<sal_Int16>(awt::Key::A + (p.at(0).toUpper().unicode() - u'A'));
        else if (p.size() == 1 && p.at(0).isDigit())
            key.keyCode = static_cast<sal_Int16>(awt::Key::NUM0 + (p.at(0).unicode() - u'0'));
        else if (p.size() >= 2 && (p.at(0) == QLatin1Char('F') || p.at(0) == QLatin1Char('f')) && p.mid(1).toInt() >= 1)
            key.keyCode = static_cast<sal_Int16>(awt::Key::F1 + p.mid(1).toInt() - 1);
    }
    return key;
}

namespace {

// Keys of the office's own that would save, print, open, create or close behind the editor's back (the
// office is shared by every editor). They are swallowed; the commands are blocked as well (below).
const QList<ShortcutKey>& officeKeysSwallowed()
{
    // Parsed once, on the first key press that gets as far as this list. C++ makes the
    // initialisation of a local static safe when several threads arrive together.
    static const QList<ShortcutKey> keys = [] {
        QList<ShortcutKey> list;
        for (const char* key : {"Ctrl+S", "Ctrl+Shift+S", "Ctrl+P", "Ctrl+Shift+P", "Ctrl+O", "Ctrl+N", "Ctrl+W",
                                "Ctrl+Q", "Ctrl+F4", "Alt+F4", "Ctrl+Shift+M", "Ctrl+Shift+O"})
            list.append(parseShortcut(QString::fromLatin1(key)));
        return list;
    }();
    return keys;
}

class KeyInterceptor : public cppu::WeakImplHelper1<awt::XKeyHandler>
{
public:
    explicit KeyInterceptor(std::shared_ptr<ShortcutTable> table) : m_table(std::move(table)) {}

    sal_Bool SAL_CALL keyPressed(const awt::KeyEvent& event) override
    {
        // Other modifier bits are dropped, and the remaining three must match exactly:
        // Ctrl+Shift+S does not match an entry for Ctrl+S.
        const sal_Int16 mods =
            event.Modifiers & (awt::KeyModifier::MOD1 | awt::KeyModifier::MOD2 | awt::KeyModifier::SHIFT);
        // Held until the key is handled, deliver included, so a host cleared under the same mutex
        // cannot go away halfway. The mutex is not recursive: deliver must not lock the table
        // again on this thread.
        std::lock_guard lock(m_table->mutex);
        // The editor's table goes first, so a shortcut that is also in the office list, such as
        // Ctrl+S, reaches the editor instead of just being swallowed.
        for (const ShortcutKey& key : m_table->keys) {
            if (key.keyCode == event.KeyCode && key.modifiers == mods) {
                // With the host gone the shortcut is still consumed, so the office does not act on
                // it.
                if (m_table->host)
                    m_table->deliver(m_table->host, key.name);
                return true;
            }
        }
        for (const ShortcutKey& key : officeKeysSwallowed()) {
            if (key.keyCode == event.KeyCode && key.modifiers == mods)
                return true;
        }
        return false;
    }
    sal_Bool SAL_CALL keyReleased(const awt::KeyEvent&) override { return false; }
    void SAL_CALL disposing(const lang::EventObject&) override {}

private:
    std::shared_ptr<ShortcutTable> m_table;
};

// Office commands that would act behind the editor's back: its own save, print, open, new document,
// close and quit (the office is shared by every editor), and leaving read-only mode (protection).
bool isBlockedCommand(const rtl::OUString& url)
{
    static const char* const blocked[] = {".uno:Save",     ".uno:SaveAs",       ".uno:SaveAll",    ".uno:SaveACopy",
                                          ".uno:Print",    ".uno:PrintDefault", ".uno:Quit",       ".uno:CloseDoc",
                                          ".uno:CloseWin", ".uno:Open",         ".uno:OpenRemote", ".uno:AddDirect",
                                          ".uno:NewDoc",   ".uno:EditDoc",      ".uno:Reload",     ".uno:ExportTo",
                                          ".uno:SendMail", ".uno:ExportToPDF",  ".uno:BackToDocs"};
    // The whole command must be equal, case included: blocking .uno:Save does not block longer
    // names that begin with it, so each variant needs its own entry.
    for (const char* command : blocked) {
        if (url.equalsAscii(command))
            return true;
    }
    return false;
}

// A link in the frame's chain of dispatch providers. The office sets its neighbours through the
// slave and master setters; requests travel on to the slave.
class CommandInterceptor : public cppu::WeakImplHelper1<frame::XDispatchProviderInterceptor>
{
public:
    uno::Reference<frame::XDispatch> SAL_CALL queryDispatch(const util::URL& url, const rtl::OUString& target,
                                                            sal_Int32 flags) override
    {
        if (isBlockedCommand(url.Main))
            return {};
        uno::Reference<frame::XDispatchProvider> slave;
        {
            // Only the reference is copied under the lock. The slave is called after it is
            // released, since a call that came back into one of the setters or getters here would
            // otherwise deadlock.
            std::lock_guard lock(m_mutex);
            slave = m_slave;
        }
        return slave.is() ? slave->queryDispatch(url, target, flags) : uno::Reference<frame::XDispatch>();
    }
    uno::Sequence<uno::Reference<frame::XDispatch>>
        SAL_CALL queryDispatches(const uno::Sequence<frame::DispatchDescriptor>& requests) override
    {
        uno::Sequence<uno::Reference<frame::XDispatch>> result(requests.getLength());
        auto* out = result.getArray();
        for (sal_Int32 i = 0; i < requests.getLength(); ++i)
            out[i] = queryDispatch(requests[i].FeatureURL, requests[i].FrameName, requests[i].SearchFlags);
        return result;
    }
    uno::Reference<frame::XDispatchProvider> SAL_CALL getSlaveDispatchProvider() override
    {
        std::lock_guard lock(m_mutex);
        return m_slave;
    }
    void SAL_CALL setSlaveDispatchProvider(const uno::Reference<frame::XDispatchProvider>& slave) override
    {
        std::lock_guard lock(m_mutex);
        m_slave = slave;
    }
    uno::Reference<frame::XDispatchProvider> SAL_CALL getMasterDispatchProvider() override
    {
        std::lock_guard lock(m_mutex);
        return m_master;
    }
    void SAL_CALL setMasterDispatchProvider(const uno::Reference<frame::XDispatchProvider>& master) override
    {
        std::lock_guard lock(m_mutex);
        m_master = master;
    }

private:
    std::mutex m_mutex;
    uno::Reference<frame::XDispatchProvider> m_slave;
    uno::Reference<frame::XDispatchProvider> m_master;
};

// Answers every question the office would ask while loading (repair a damaged file, a password, ...)
// with "abort", or "no" where abort is not offered: the load then fails at once and the editor reports
// it, instead of a dialog waiting unseen.
class AbortingInteractionHandler : public cppu::WeakImplHelper1<task::XInteractionHandler>
{
public:
    void SAL_CALL handle(const uno::Reference<task::XInteractionRequest>& request) override
    {
        const uno::Sequence<uno::Reference<task::XInteractionContinuation>> continuations = request->getContinuations();
        // Two passes, because the order of the offered answers is not fixed: an abort listed after
        // a "no" must still win. If neither is offered, nothing is selected.
        for (const auto& continuation : continuations) {
            if (uno::Reference<task::XInteractionAbort>(continuation, uno::UNO_QUERY).is()) {
                continuation->select();
                return;
            }
        }
        for (const auto& continuation : continuations) {
            if (uno::Reference<task::XInteractionDisapprove>(continuation, uno::UNO_QUERY).is()) {
                continuation->select();
                return;
            }
        }
    }
};

} // namespace

// The handler shares ownership of the table, so the table stays valid for as long as the office
// keeps the handler, even after the host has gone.
uno::Reference<awt::XKeyHandler> makeKeyInterceptor(std::shared_ptr<ShortcutTable> table)
{
    return uno::Reference<awt::XKeyHandler>(new KeyInterceptor(std::move(table)));
}

uno::Reference<frame::XDispatchProviderInterceptor> makeCommandInterceptor()
{
    return uno::Reference<frame::XDispatchProviderInterceptor>(new CommandInterceptor);
}

uno::Reference<task::XInteractionHandler> makeAbortingInteractionHandler()
{
    return uno::Reference<task::XInteractionHandler>(new AbortingInteractionHandler);
}

} // namespace tervio::office
