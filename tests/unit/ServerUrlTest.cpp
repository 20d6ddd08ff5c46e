/*
 * Table-driven checks of how addresses are encoded, built and reduced to their origin. A value is
 * encoded on its own first, and then again as part of a whole address, where it must come out
 * encoded once. A refused input shows in the result and not as an error: build gives an empty
 * string, pageOrigin the text null.
 */
#include "ServerUrl.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace tervio;

TEST(ServerUrl, ValuesAreEncodedSoTheServerDecodesWhatCameIn)
{
    const struct
    {
        QString value;
        QString encoded;
    } cases[] = {
        {"1001", "1001"},
        {"D_EXAMENES", "D_EXAMENES"},
        {"0.123456789", "0.123456789"},
        {"sid-demo~x", "sid-demo~x"},
        {"1#x", "1%23x"},
        {"1&y=2", "1%26y%3D2"},
        {QString::fromUtf8("ñ"), "%C3%B1"},
        {"%00", "%2500"},
        {"a b+c", "a%20b%2Bc"},
        {"x\r\ny", "x%0D%0Ay"},
        {"../../etc", "..%2F..%2Fetc"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServerUrl::encodeValue(c.value), c.encoded) << c.value.toStdString();
        // What a server decoding the query gets back.
        const QUrlQuery query("v=" + ServerUrl::encodeValue(c.value));
        // Decoding must give back the input, which catches a value left raw or encoded twice: a
        // literal %00 travels as %2500 and returns as three characters, not as a NUL.
        EXPECT_EQ(query.queryItemValue("v", QUrl::FullyDecoded), c.value) << c.value.toStdString();
    }
}

TEST(ServerUrl, AddressesAreBuiltOnTheNormalisedServer)
{
    EXPECT_EQ(ServerUrl::build("HTTP://Ris.Example:80/app/", "tools/dlfile.php",
                               {{"tabla", "T"}, {"tipo", "SND"}, {"idx", "1&r=9"}}),
              "http://ris.example/app/tools/dlfile.php?tabla=T&tipo=SND&idx=1%26r%3D9");
    EXPECT_EQ(ServerUrl::build("https://ris.example:8443/", "tools/ulfile.php"), "https://ris.example:8443/tools/ulfile.php");
    // After the empty server, each entry breaks one rule: no scheme, a scheme other than http or
    // https, a path without its final slash, user info, a query, a fragment.
    for (const char* server : {"", "ris.example/", "ftp://ris.example/", "http://ris.example/app", "http://u:p@ris.example/",
                               "http://ris.example/?a=1", "http://ris.example/#x"})
        EXPECT_EQ(ServerUrl::build(server, "tools/props.php", {{"id", "1"}}), "") << server;
}

TEST(ServerUrl, OriginsOfPagesAndServers)
{
    EXPECT_EQ(ServerUrl::originOf("http://ris.example:8080/app/"), "http://ris.example:8080");
    EXPECT_EQ(ServerUrl::originOf("https://[::1]/"), "https://[::1]");
    const struct
    {
        const char* address;
        const char* origin;
    } cases[] = {
        {"http://ris.example", "http://ris.example"},                          // an Origin header
        {"http://RIS.example:80/worklist.php?x=1#y", "http://ris.example"},    // a Referer
        {"https://ris.example:8443/a/b", "https://ris.example:8443"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"null", "null"},                                                      // an opaque origin
        {"", "null"},
        {"file:///home/u/page.html", "null"},
        {"about:blank", "null"},
        {"http://", "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerUrl::pageOrigin(c.address), c.origin) << c.address;
}
