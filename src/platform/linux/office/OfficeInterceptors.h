#pragma once

// What the document host installs into the office's frame: the editor's own shortcuts typed inside the
// document, the office commands and keys that must not act behind the editor's back, and the answer to
// every question the office would ask while loading.

#include <QList>
#include <QString>

#include <com/sun/star/awt/XKeyHandler.hpp>
#include <com/sun/star/frame/XDispatchProviderInterceptor.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace tervio::office {

class UnoDocumentHost;

struct ShortcutKey
{
    sal_Int16 modifiers = 0;
    sal_Int16 keyCode = 0;
    QString name;
};

// "Ctrl+Alt+S", "Ctrl+G", "F5" ... as the office reports the key.
ShortcutKey parseShortcut(const QString& text);

// Shared by the host and the key handler living on the office's bridge threads.
struct ShortcutTable
{
    std::mutex mutex;
    QList<ShortcutKey> keys;
    UnoDocumentHost* host = nullptr; // cleared when the host goes away
    std::function<void(UnoDocumentHost*, const QString&)> deliver;
};

css::uno::Reference<css::awt::XKeyHandler> makeKeyInterceptor(std::shared_ptr<ShortcutTable> table);
css::uno::Reference<css::frame::XDispatchProviderInterceptor> makeCommandInterceptor();
css::uno::Reference<css::task::XInteractionHandler> makeAbortingInteractionHandler();

} // namespace tervio::office
