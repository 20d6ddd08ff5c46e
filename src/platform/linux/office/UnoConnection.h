#pragma once

#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

namespace tervio::office {

// One live connection to the office over the UNO bridge. Every reference taken from it dies with the
// office; `generation` tells connections apart across restarts.
struct UnoConnection
{
    css::uno::Reference<css::uno::XComponentContext> context;
    css::uno::Reference<css::frame::XDesktop2> desktop;
    css::uno::Reference<css::bridge::XBridge> bridge;
    // Kept so its listener for the office's own windows stays registered.
    css::uno::Reference<css::uno::XInterface> toolkit;
    int generation = 0;
};

} // namespace tervio::office
