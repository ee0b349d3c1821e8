/*
 * Checks the lookup and removal of whole words in lists separated by commas or line ends. Matching
 * is exact, so case and blanks count and part of a word is not a match. A NULL list acts as an
 * empty one, and removal replaces whatever the output string held.
 */
#include "base/word_list.h"

#include <gtest/gtest.h>

namespace {

struct FindCase {
    const char* word;
    const char* list;
    BOOL bFound;
};

TEST(WordListTest, IsWordInList) {
    const FindCase cases[] = {
        {"a", "a,b,c", TRUE},
        {"c", "a,b,c", TRUE},
        {"b", ",,b,,", TRUE},
        {"ab", "abc,d", FALSE},
        {"abc", "ab,c", FALSE},
        {"B", "a,b", FALSE},  // case matters
        {"", "a,b", TRUE},    // the empty run at the end is compared too
        {"", "", TRUE},
        {"x", "", FALSE},
        {"John Smith@10.0.0.1", "Ann@10.0.0.2,John Smith@10.0.0.1", TRUE},
        {"John", "John Smith@10.0.0.1", FALSE},  // blanks are part of a word
        {"b", "a\r\nb", TRUE},
        {nullptr, "a", TRUE},
        {"a", nullptr, FALSE},
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(IsWordInList(c.word, c.list), c.bFound)
            << (c.word ? c.word : "(null)") << " in " << (c.list ? c.list : "(null)");
    }
}

struct RemoveCase {
    const char* word;
    const char* list;
    const char* result;
};

TEST(WordListTest, RemoveWordFromList) {
    // The list is written anew even when nothing is removed: each remaining word gets a comma
    // after it, the last one too, and empty runs vanish, so ",,a,,b,," without a gives "b,".
    const RemoveCase cases[] = {
        {"x", "x", ""},
        {"b", "a,b,c", "a,c,"},
        {"a", "a,b,a,c,a", "b,c,"},
        {"z", "a,b", "a,b,"},
        {"", "a,b", "a,b,"},
        {"a", ",,a,,b,,", "b,"},
        {"a", "", ""},
        {"A", "a", "a,"},
        {"x", nullptr, ""},
        {"me@1.2.3.4", "you@5.6.7.8,me@1.2.3.4", "you@5.6.7.8,"},
    };
    for (const RemoveCase& c : cases) {
        CString out("old contents");
        RemoveWordFromList(out, c.word, c.list);
        EXPECT_EQ(out, c.result) << c.word << " from " << (c.list ? c.list : "(null)");
    }
}

TEST(WordListTest, RemoveIntoTheListItself) {
    CString list("a,b,c");
    // The output is also the source, so the list must be read before the output is overwritten;
    // below, the same holds for the word.
    RemoveWordFromList(list, "a", list);
    EXPECT_EQ(list, "b,c,");
    CString word("b");
    RemoveWordFromList(word, word, "a,b");
    EXPECT_EQ(word, "a,");
}

}  // namespace
