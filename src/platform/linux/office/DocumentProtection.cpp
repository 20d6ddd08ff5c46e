/*
 * Builds the entries that describe a comments-only protection and stores them in the document
 * model's InteropGrabBag property. The entries are made first, with a salted hash only when there
 * is a password; the bag is then read, changed and written back in one call under the watchdog.
 */
#include "DocumentProtection.h"

#include "OfficeWatchdog.h"
#include "UnoCalls.h"
#include "WordProtectionHash.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <vector>

using namespace css;

namespace tervio::office {

namespace {

uno::Sequence<beans::PropertyValue> protectionEntries(const QString& password)
{
    // Without a password the protection is still enforced, but carries no hash, salt or algorithm
    // entries.
    if (password.isEmpty()) {
        return propertyValues({propertyValue("edit", uno::Any(rtl::OUString("comments"))),
                               propertyValue("enforcement", uno::Any(rtl::OUString("1")))});
    }
    QByteArray salt(16, '\0');
    // The count is in 32-bit words: 4 words of 4 bytes fill the 16 bytes of salt exactly, so both
    // numbers must change together.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), 4);
    // The hash takes the raw salt bytes. Base64 is applied only for the entries, where the 16
    // bytes become 24 characters.
    const QByteArray hash = wordProtectionHash(password, salt);
    return propertyValues(
        {propertyValue("edit", uno::Any(rtl::OUString("comments"))),
         propertyValue("enforcement", uno::Any(rtl::OUString("1"))),
         propertyValue("cryptProviderType", uno::Any(rtl::OUString("rsaAES"))),
         propertyValue("cryptAlgorithmClass", uno::Any(rtl::OUString("hash"))),
         propertyValue("cryptAlgorithmType", uno::Any(rtl::OUString("typeAny"))),
         propertyValue("cryptAlgorithmSid", uno::Any(rtl::OUString("14"))),
         propertyValue("cryptSpinCount", uno::Any(toOUString(QString::number(kWordProtectionSpinCount)))),
         propertyValue("hash", uno::Any(toOUString(QString::fromLatin1(hash.toBase64())))),
         propertyValue("salt", uno::Any(toOUString(QString::fromLatin1(salt.toBase64()))))});
}

} // namespace

void writeCommentsOnlyProtection(OfficeWatchdog& watchdog, const uno::Reference<frame::XModel>& model,
                                 const QString& password)
{
    const uno::Sequence<beans::PropertyValue> protection = protectionEntries(password);
    const uno::Reference<beans::XPropertySet> props(model, uno::UNO_QUERY_THROW);
    watchdog.run(QStringLiteral("proteger"), kQuickLimit, [&] {
        // Replaces an earlier flag: protecting twice writes one.
        uno::Sequence<beans::PropertyValue> bag;
        // Setting the property replaces the whole bag, so its other entries are read here and
        // carried over. If the value is not a sequence of properties, the bag stays empty and only
        // the protection is written.
        props->getPropertyValue("InteropGrabBag") >>= bag;
        std::vector<beans::PropertyValue> entries;
        for (const beans::PropertyValue& entry : std::as_const(bag)) {
            if (entry.Name != "DocumentProtection")
                entries.push_back(entry);
        }
        entries.push_back(propertyValue("DocumentProtection", uno::Any(protection)));
        props->setPropertyValue("InteropGrabBag", uno::Any(uno::Sequence<beans::PropertyValue>(
                                                      entries.data(), static_cast<sal_Int32>(entries.size()))));
    });
}

} // namespace tervio::office
