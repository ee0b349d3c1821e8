// CString and the collections: the behaviours the rest of the server leans on.
#include "platform/string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/collections.h"

namespace {

TEST(CStringTest, EmptyStringsShareOneBlockAndCostNothing) {
    CString a, b;
    // Compares the pointers, not the texts: two empty strings must point at the same block, which
    // is why they report no allocation of their own.
    EXPECT_EQ(static_cast<LPCSTR>(a), static_cast<LPCSTR>(b));
    EXPECT_EQ(a.GetAllocLength(), 0);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_STREQ(a, "");
    CString c(static_cast<LPCSTR>(nullptr));
    EXPECT_TRUE(c.IsEmpty());
}

TEST(CStringTest, LengthsAreExplicitSoBytesMayHoldNul) {
    // The length is passed because a scan for the terminator would stop after "a".
    CString s("a\0b", 3);
    EXPECT_EQ(s.GetLength(), 3);
    CString copy = s;
    EXPECT_EQ(copy.GetLength(), 3);
    EXPECT_EQ(copy[2], 'b');
    copy += s;
    EXPECT_EQ(copy.GetLength(), 6);
    // Compared as a view with an explicit length, since a C string comparison would end at the
    // first NUL and miss the rest.
    EXPECT_TRUE(copy.View() == std::string_view("a\0ba\0b", 6));
}

TEST(CStringTest, ExtractionClampsOutOfRangeArguments) {
    // A negative start becomes 0 and leaves the count as it is, so -5 with 2 gives "ab". A count
    // past the end is cut, as 5 with 100 leaves "f". A start behind the end or a negative count
    // gives an empty string.
    struct Case {
        int first, count;
        const char* mid;
    } cases[] = {{0, 3, "abc"}, {1, 1, "b"}, {-5, 2, "ab"}, {4, 2, "ef"},
                 {5, 100, "f"}, {9, 1, ""},  {2, -1, ""}};
    CString s("abcdef");
    for (const Case& c : cases) {
        EXPECT_STREQ(s.Mid(c.first, c.count), c.mid) << c.first << "," << c.count;
    }
    EXPECT_STREQ(s.Left(2), "ab");
    EXPECT_STREQ(s.Left(99), "abcdef");
    EXPECT_STREQ(s.Right(2), "ef");
    EXPECT_STREQ(s.Right(-1), "");
    EXPECT_STREQ(s.Mid(3), "def");
}

TEST(CStringTest, CaseChangesOnlyTouchAsciiLetters) {
    // 0xC4 and 0xE4 are the upper and lower case of one letter in Latin-1. Both must stay
    // unchanged, so the result does not depend on a locale.
    CString s("AbZ\xC4\xE4-09");
    s.MakeLower();
    EXPECT_STREQ(s, "abz\xC4\xE4-09");
    s.MakeUpper();
    EXPECT_STREQ(s, "ABZ\xC4\xE4-09");
    EXPECT_EQ(CString("Key").CompareNoCase("kEY"), 0);
    EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
    // When one text is the beginning of the other, the longer one sorts last.
    EXPECT_GT(CString("abcd").CompareNoCase("ABC"), 0);
}

TEST(CStringTest, SearchAndEdit) {
    CString s("one two one");
    EXPECT_EQ(s.Find('o'), 0);
    EXPECT_EQ(s.Find('o', 1), 6);
    EXPECT_EQ(s.Find("one", 1), 8);
    EXPECT_EQ(s.Find("zzz"), -1);
    EXPECT_EQ(s.ReverseFind('o'), 8);
    // The earliest position in the string counts, not the order of the set: 't' at 4 comes before
    // 'w' at 5.
    EXPECT_EQ(s.FindOneOf("wt"), 4);
    // Replace and Remove return how many matches they changed.
    EXPECT_EQ(s.Replace("one", "1"), 2);
    EXPECT_STREQ(s, "1 two 1");
    EXPECT_EQ(s.Remove(' '), 2);
    EXPECT_STREQ(s, "1two1");
    s.Insert(1, '-');
    s.Insert(0, ">>");
    EXPECT_STREQ(s, ">>1-two1");
    s.Delete(0, 2);
    EXPECT_STREQ(s, "1-two1");
    CString t("  \t pad \r\n");
    t.Trim();
    EXPECT_STREQ(t, "pad");
    CString u("xxaxx");
    // Stops at the first character that is not 'x', so the two at the end stay for TrimRight.
    u.TrimLeft('x');
    EXPECT_STREQ(u, "axx");
    u.TrimRight("x");
    EXPECT_STREQ(u, "a");
}

TEST(CStringTest, SelfAppendAndSelfAssignStaySound) {
    CString s("abc");
    // The source is the string's own buffer, which may be moved while it grows, so the old text
    // has to remain readable until it is copied.
    s += s;
    EXPECT_STREQ(s, "abcabc");
    // The source points into the middle of the string's own buffer, which must not be freed or
    // overwritten before the last three characters are read.
    s = static_cast<LPCSTR>(s) + 3;
    EXPECT_STREQ(s, "abc");
    s = s;
    EXPECT_STREQ(s, "abc");
}

TEST(CStringTest, FormatAndBuffers) {
    CString s;
    s.Format("%d-%s", 42, "x");
    EXPECT_STREQ(s, "42-x");
    s.AppendFormat("/%02d", 7);
    EXPECT_STREQ(s, "42-x/07");
    char* p = s.GetBuffer(20);
    std::strcpy(p, "written");
    // Writing through the pointer does not change the stored length. ReleaseBuffer finds it again
    // from the terminator: "written" gives 7.
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 7);
    s.GetBufferSetLength(3);
    EXPECT_STREQ(s, "wri");
    CString e;
    // Even a request for 0 characters must give a buffer with a writable terminator, apart from
    // the block that empty strings share.
    e.GetBuffer(0)[0] = 0;
    e.ReleaseBuffer();
    EXPECT_TRUE(e.IsEmpty());
}

TEST(CollectionsTest, MapIteratesBucketByBucketNewestFirst) {
    CMapStringToString map;
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    const char* keys[] = {"a", "b", "c", "r"};  // 'a' (97) and 'r' (114) share bucket 12
    for (const char* k : keys) {
        map[k] = CString(k) + "!";
    }
    EXPECT_EQ(map.GetCount(), 4);
    CString order;
    // A null position ends the walk; GetNextAssoc returns the current pair and moves the position
    // on.
    POSITION pos = map.GetStartPosition();
    while (pos) {
        CString key, value;
        map.GetNextAssoc(pos, key, value);
        order += key;
        EXPECT_EQ(value, key + "!");
    }
    // 'b' = 98 -> 13, 'c' = 99 -> 14, 'a' = 97 -> 12 and 'r' = 114 -> 12 (r inserted later).
    EXPECT_STREQ(order, "rabc");
    CString v;
    EXPECT_TRUE(map.Lookup("r", v));
    EXPECT_TRUE(map.RemoveKey("r"));
    EXPECT_FALSE(map.RemoveKey("r"));
    EXPECT_FALSE(map.Lookup("r", v));
    map.RemoveAll();
    EXPECT_EQ(map.GetStartPosition(), nullptr);
}

// Every bucket count, small or large, puts a key where the hash's remainder says: the
// iteration order is the order of HashKey % size, newest first within a bucket.
TEST(CollectionsTest, MapBucketsAreTheHashRemainderForEverySize) {
    // With size 1 all keys share one bucket, so order rests on insertion alone; with the largest
    // sizes most buckets stay empty and the walk has to skip them.
    const UINT sizes[] = {1, 2, 3, 17, 64, 511, 1021, 65521, 1048573};
    std::vector<CString> keys;
    for (int i = 0; i < 300; ++i) {
        keys.push_back(CString("key") + CString(std::to_string(i * 7919).c_str()));
    }
    keys.push_back("\xff\xfe\x80");  // bytes that hash as negative chars
    for (const UINT nSize : sizes) {
        CMapStringToString map;
        // The size is set while the map is still empty, before the first insertion places a key by
        // it.
        map.InitHashTable(nSize);
        std::vector<std::pair<UINT, int>> expected;  // bucket, then newest first
        for (size_t i = 0; i < keys.size(); ++i) {
            map[keys[i]] = keys[i];
            // The negated index makes an ascending sort put later keys first within a bucket: keys
            // 2 and 9 in bucket 3 give (3, -9) and then (3, -2).
            expected.emplace_back(HashKey(keys[i]) % nSize, -static_cast<int>(i));
        }
        std::sort(expected.begin(), expected.end());
        size_t n = 0;
        for (POSITION pos = map.GetStartPosition(); pos; ++n) {
            CString key, value;
            map.GetNextAssoc(pos, key, value);
            // Stops the test before expected is indexed past its end if the walk yields too many
            // entries.
            ASSERT_LT(n, expected.size());
            EXPECT_EQ(key, keys[static_cast<size_t>(-expected[n].second)]) << nSize;
        }
        EXPECT_EQ(n, keys.size()) << nSize;
        for (const CString& key : keys) {
            const std::string_view view(key, static_cast<size_t>(key.GetLength()));
            // Takes a hash computed beforehand and a predicate, so a caller can search with a view
            // and need not build a CString.
            const CString* pValue = map.PLookupHashed(
                HashKey(key), [view](const CString& stored) { return stored.View() == view; });
            ASSERT_NE(pValue, nullptr) << nSize;
            EXPECT_EQ(*pValue, key);
            // A key with the same bucket but another text is not found.
            EXPECT_EQ(map.PLookupHashed(HashKey(key), [](const CString&) { return false; }),
                      nullptr);
        }
        // The predicate accepts any key, so null shows that the full hash is compared as well.
        // With size 1 "absent" shares its bucket with all the keys, and the bucket alone would not
        // keep them apart.
        EXPECT_EQ(map.PLookupHashed(HashKey("absent"), [](const CString&) { return true; }),
                  nullptr);
    }
}

// Tallies deletions in a static member, because the hook that deletes the objects is a free
// function without access to the test.
struct Counted {
    static int s_nDestroyed;
};
int Counted::s_nDestroyed = 0;

}  // namespace

// A map of owned pointers deletes what it drops, through the element hook.
template <>
inline void DestructElements<Counted*>(Counted** pElements, int nCount) {
    for (int i = 0; i < nCount; ++i) {
        delete pElements[i];
        ++Counted::s_nDestroyed;
    }
}

namespace {

TEST(CollectionsTest, ElementHookSeesReplacedRemovedAndRemainingValues) {
    Counted::s_nDestroyed = 0;
    {
        CMap<CString, LPCSTR, Counted*, Counted*> map;
        map.InitHashTable(511);
        map.SetAt("x", new Counted);
        map.SetAt("x", new Counted);  // replaces
        map.SetAt("y", new Counted);
        map.RemoveKey("y");
        map.SetAt("z", new Counted);
        // Two are gone so far: the first "x", replaced by the second, and "y", removed by key.
        EXPECT_EQ(Counted::s_nDestroyed, 2);
    }
    // The inner scope has ended and destroyed the map, which must pass the remaining "x" and "z"
    // to the hook: 2 + 2 = 4.
    EXPECT_EQ(Counted::s_nDestroyed, 4);
}

TEST(CollectionsTest, ListAndArrayBasics) {
    CStringList list;
    list.AddTail("b");
    list.AddHead("a");
    list.AddTail("c");
    POSITION pos = list.Find("b");
    ASSERT_NE(pos, nullptr);
    // The list goes from a, b, c to a, b, b2, c, and after the removal below to b, b2, c.
    list.InsertAfter(pos, "b2");
    list.RemoveAt(list.Find("a"));
    CString joined;
    for (pos = list.GetHeadPosition(); pos;) {
        joined += list.GetNext(pos);
    }
    EXPECT_STREQ(joined, "bb2c");
    EXPECT_EQ(list.GetCount(), 3);

    CStringArray array;
    array.Add("x");
    array.Add("z");
    array.InsertAt(1, "y");
    // Setting index 4 in an array of three grows it to five, and index 3, which nobody set, holds
    // an empty string.
    array.SetAtGrow(4, "end");
    EXPECT_EQ(array.GetSize(), 5);
    EXPECT_STREQ(array[1], "y");
    EXPECT_TRUE(array[3].IsEmpty());
    // Removes "x" and "y"; the rest moves down, leaving "z", the empty string and "end".
    array.RemoveAt(0, 2);
    EXPECT_STREQ(array[0], "z");
    EXPECT_EQ(array.GetSize(), 3);
}

}  // namespace
