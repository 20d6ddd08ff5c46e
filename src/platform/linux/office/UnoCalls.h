#pragma once

// Helpers for calls into the office shared by the document host's files: time limits, property lists, and
// the translation of every office failure into WordError with a plain text for the user.

#include "IWordProcessor.h"
#include "OfficeWatchdog.h"
#include "UnoStrings.h"

#include <QString>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/uno/Sequence.hxx>

#include <chrono>
#include <initializer_list>

namespace tervio::office {

// Short calls answer in milliseconds; slow ones get room for a large report on a busy machine.
inline constexpr auto kQuickLimit = std::chrono::seconds(15);
inline constexpr auto kLoadLimit = std::chrono::seconds(60);
inline constexpr auto kSaveLimit = std::chrono::seconds(60);
inline constexpr auto kPrintLimit = std::chrono::seconds(180);
inline constexpr auto kReadyLimit = std::chrono::seconds(60);

inline constexpr double kHundredthMmPerPoint = 2540.0 / 72.0;

inline const QString kLostText = QStringLiteral("El procesador de textos se cerró inesperadamente.");

inline css::beans::PropertyValue propertyValue(const char* name, const css::uno::Any& value)
{
    css::beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

inline css::uno::Sequence<css::beans::PropertyValue> propertyValues(std::initializer_list<css::beans::PropertyValue> values)
{
    return css::uno::Sequence<css::beans::PropertyValue>(values.begin(), static_cast<sal_Int32>(values.size()));
}

// Runs office calls under the watchdog (every remote call counts, an interface query included) and
// turns every failure into WordError with a plain text for the user.
template <typename F>
auto translated(OfficeWatchdog& watchdog, std::chrono::milliseconds limit, const QString& action, F&& fn)
    -> decltype(fn())
{
    try {
        return watchdog.run(action, limit, fn);
    } catch (const WordError&) {
        throw;
    } catch (const css::lang::DisposedException&) {
        throw WordError(kLostText + QStringLiteral(" No se pudo ") + action + QLatin1Char('.'));
    } catch (const css::uno::Exception& e) {
        const QString detail = toQString(e.Message).trimmed();
        throw WordError(QStringLiteral("No se pudo ") + action +
                        (detail.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + detail));
    } catch (const std::exception& e) {
        throw WordError(QStringLiteral("No se pudo ") + action + QStringLiteral(": ") +
                        QString::fromLocal8Bit(e.what()));
    }
}

} // namespace tervio::office
