/*
 * Checks how name=value lines are read from text or from a URL query, looked up by name and
 * written out again. Both ways in give the same list type, so the lookup rules hold for either.
 */
#include "NameValueList.h"

#include <gtest/gtest.h>

using namespace tervio;

namespace {

TEST(NameValueList, LookupIgnoresCaseAndTakesTheFirstMatch)
{
    // The input mixes CR LF, LF and CR, and each counts as one break; toText() joins with CR LF
    // and adds none at the end.
    const NameValueList list = NameValueList::fromText("Server=http://a\r\nsid=1\nSID=2\rflag\r\nurl=x=y\r\nempty=\r\n");
    EXPECT_EQ(list.lines(), QStringList({"Server=http://a", "sid=1", "SID=2", "flag", "url=x=y", "empty="}));
    EXPECT_EQ(list.value("server"), "http://a");
    EXPECT_EQ(list.value("Sid"), "1");
    // The cut is at the first '=', so the value keeps the second one.
    EXPECT_EQ(list.value("url"), "x=y");
    // A name without '=' also gives an empty value; only contains() tells it from a missing name.
    EXPECT_EQ(list.value("flag"), "");
    EXPECT_TRUE(list.contains("FLAG"));
    EXPECT_TRUE(list.contains("empty"));
    EXPECT_EQ(list.value("missing"), "");
    EXPECT_FALSE(list.contains("missing"));
    EXPECT_FALSE(list.contains("serv")); // whole names only
    EXPECT_EQ(list.toText(), "Server=http://a\r\nsid=1\r\nSID=2\r\nflag\r\nurl=x=y\r\nempty=");
}

TEST(NameValueList, TextEdgeShapes)
{
    EXPECT_TRUE(NameValueList::fromText("").lines().isEmpty());
    // A break closes a line even when that line is empty.
    EXPECT_EQ(NameValueList::fromText("\r\n").lines(), QStringList({""}));
    EXPECT_EQ(NameValueList::fromText("a\r\n\r\nb").lines(), QStringList({"a", "", "b"}));
    EXPECT_EQ(NameValueList::fromText("=v").value(""), "v");
}

TEST(NameValueList, QueryDecoding)
{
    struct Case
    {
        QByteArray query;
        QStringList lines;
    };
    // Cutting at '&' comes before decoding, and empty pieces are dropped, unlike empty lines in
    // text.
    const Case cases[] = {
        {"server=http%3A%2F%2Fris.local%2F&sid=ab12", {"server=http://ris.local/", "sid=ab12"}},
        {"nombre=Juan+P%C3%A9rez", {"nombre=Juan Pérez"}},        // UTF-8
        {"nombre=Jos%E9", {"nombre=José"}},                       // not UTF-8: Latin-1
        {"a=%zz&b=%4&c=%&d=100%", {"a=%zz", "b=%4", "c=%", "d=100%"}}, // bad escapes stay
        {"a=1&&b=2&", {"a=1", "b=2"}},
        {"q=a%26b%3Dc", {"q=a&b=c"}}, // escaped separators do not cut
        {"tabla=t%0D%0APOSTSAVE=x", {"tabla=t  POSTSAVE=x"}}, // escaped line breaks stay in their line
        {"", {}},
        {"&", {}},
        {"solo", {"solo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(NameValueList::fromQuery(c.query).lines(), c.lines);
    }
    const NameValueList q = NameValueList::fromQuery("Tabla=estudios&tabla=otra&id=7");
    EXPECT_EQ(q.value("TABLA"), "estudios");
    EXPECT_EQ(q.value("id"), "7");
}

} // namespace
