/*
 * Holds four string routines to one shared reading of a text cut at a separator. Each row of a
 * table gives a text, a separator and the expected fields, and the first test runs SplitFields,
 * FieldCount, FieldAt and CountOccurrences against that same row, so a change to one that the
 * others do not follow fails here. The second test pins the positions NthOccurrence returns.
 */
#include "FieldRoutines.h"

#include <gtest/gtest.h>

using namespace tervio;

namespace {

struct FieldCase
{
    QString text;
    QString separator;
    QStringList fields;
};

// The list examples the program relies on, plus the odd shapes a server reply can take.
const FieldCase kCases[] = {
    {"a|b|c", "|", {"a", "b", "c"}},
    {"a|b|", "|", {"a", "b", ""}},
    {"|a", "|", {"", "a"}},
    {"a||b", "|", {"a", "", "b"}},
    {"", "|", {""}},
    {"abc", "|", {"abc"}},
    {"|", "|", {"", ""}},
    {"1|Juan,2|Ana", ",", {"1|Juan", "2|Ana"}},
    {"http://host:8080/tools/x.php", "/", {"http:", "", "host:8080", "tools", "x.php"}},
    {"a|b", "", {"a|b"}}, // no separator to cut with: one field, no crash
    {"", "", {""}},
};

TEST(FieldRoutines, SplitCountAndPickAgree)
{
    for (const FieldCase& c : kCases) {
        SCOPED_TRACE(("text '" + c.text + "' separator '" + c.separator + "'").toStdString());
        EXPECT_EQ(SplitFields(c.text, c.separator), c.fields);
        const int count = static_cast<int>(c.fields.size());
        EXPECT_EQ(FieldCount(c.text, c.separator), count);
        for (int n = 0; n < count; ++n)
            EXPECT_EQ(FieldAt(c.text, c.separator, n), c.fields.at(n)) << "n = " << n;
        // Field numbers start at zero, so "a|b|c" has fields 0 to 2 and 3 is already past the end.
        // QString() also equals "", so these checks accept a null or an empty string.
        EXPECT_EQ(FieldAt(c.text, c.separator, count), QString());
        EXPECT_EQ(FieldAt(c.text, c.separator, -1), QString());
        EXPECT_EQ(FieldAt(c.text, c.separator, INT_MIN), QString());
        EXPECT_EQ(FieldAt(c.text, c.separator, INT_MAX), QString());
        if (!c.separator.isEmpty()) {
            // Each separator adds one field: "a||b" has two separators and three fields.
            EXPECT_EQ(CountOccurrences(c.separator, c.text), count - 1);
        }
    }
}

TEST(FieldRoutines, OccurrencePositionsCountFromOne)
{
    // Zero can mean "not found" because a real position is at least 1.
    EXPECT_EQ(NthOccurrence("a|b|c", "|", 1), 2);
    EXPECT_EQ(NthOccurrence("a|b|c", "|", 2), 4);
    EXPECT_EQ(NthOccurrence("a|b|c", "|", 3), 0);
    EXPECT_EQ(NthOccurrence("|", "|", 1), 1);
    EXPECT_EQ(NthOccurrence("a|b", "|", 0), 0);
    EXPECT_EQ(NthOccurrence("a|b", "|", -4), 0);
    EXPECT_EQ(NthOccurrence("", "|", 1), 0);
    EXPECT_EQ(NthOccurrence("a|b", "", 1), 0);
    EXPECT_EQ(CountOccurrences("", "abc"), 0);
    // Every position where the separator starts counts, also overlapping ones.
    EXPECT_EQ(CountOccurrences("aa", "aaa"), 2);
}

} // namespace
