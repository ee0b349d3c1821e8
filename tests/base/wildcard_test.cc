#include "base/wildcard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The match walked step by step as it is defined, trying every choice of every '*' in turn.
// Exponential, so only for short texts.
bool ReferenceMatch(const char* t, const char* p) {
    while (*p) {
        if (*t && (*t == *p || *p == '?')) {
            ++t;
            ++p;
            continue;
        }
        if (*p != '*') {
            return false;
        }
        ++p;
        if (!*t) {
            continue;  // at the end of the text the '*' matches the empty rest
        }
        for (const char* rest = t; *rest; ++rest) {
            if (ReferenceMatch(rest, p)) {
                return true;
            }
        }
        t += std::strlen(t);  // none matched: go on with the text at its end
    }
    return *t == 0;
}

struct MatchCase {
    const char* text;
    const char* pattern;
    BOOL bMatch;
};

class MatchWildcardTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchWildcardTest, Matches) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.bMatch)
        << "text '" << (c.text ? c.text : "(null)") << "' pattern '"
        << (c.pattern ? c.pattern : "(null)") << "'";
    if (c.text && c.pattern) {
        EXPECT_EQ(ReferenceMatch(c.text, c.pattern), c.bMatch != FALSE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchWildcardTest,
    testing::Values(
        MatchCase{"www.example", "*.example", TRUE}, MatchCase{".example", "*.example", TRUE},
        MatchCase{"a.b.example", "*.example", TRUE}, MatchCase{"example", "*.example", FALSE},
        MatchCase{"x.example.org", "*.example", FALSE}, MatchCase{"", "?", FALSE},
        MatchCase{"a", "?", TRUE}, MatchCase{"ab", "?", FALSE}, MatchCase{"", "*", TRUE},
        MatchCase{"", "", TRUE}, MatchCase{"a", "", FALSE}, MatchCase{"", "**", TRUE},
        MatchCase{"", "*?", FALSE}, MatchCase{"anything", "*", TRUE},
        MatchCase{"10.0.12.7", "10.0.*.?", TRUE}, MatchCase{"10.0.12.77", "10.0.*.?", FALSE},
        MatchCase{"10.0.0.7", "10.0.*.?", TRUE}, MatchCase{"10.1.2.3", "10.1.*", TRUE},
        MatchCase{"Example", "example", FALSE}, MatchCase{"EXAMPLE.COM", "*.com", FALSE},
        MatchCase{"abc", "a*c", TRUE}, MatchCase{"ac", "a*c", TRUE},
        MatchCase{"abcbc", "a*bc", TRUE}, MatchCase{"abcbd", "a*bc", FALSE},
        MatchCase{"abc", "a?c", TRUE}, MatchCase{"ac", "a?c", FALSE}, MatchCase{"abc", "*?", TRUE},
        MatchCase{"abc", "???", TRUE}, MatchCase{"abc", "????", FALSE},
        MatchCase{"abc", "*b*", TRUE},
        // A '*' in the text is met by a '*' in the pattern as an ordinary character.
        MatchCase{"a*", "a*", TRUE}, MatchCase{"a*b", "a*", FALSE}, MatchCase{"a*b", "a*b", TRUE},
        MatchCase{"ab", "a*b", TRUE}, MatchCase{"?", "?", TRUE}, MatchCase{"a", "\\a", FALSE},
        MatchCase{nullptr, "*", TRUE}, MatchCase{nullptr, "?", FALSE},
        MatchCase{"a", nullptr, FALSE}, MatchCase{nullptr, nullptr, TRUE}));

TEST(MatchWildcardExtraTest, ManyStarsAgainstLongTextFinish) {
    const std::string text(5000, 'a');
    const std::string stars(30, '*');
    EXPECT_FALSE(MatchWildcard(text.c_str(), (stars + "b").c_str()));
    EXPECT_TRUE(MatchWildcard(text.c_str(), (stars + "a").c_str()));
    EXPECT_TRUE(MatchWildcard(text.c_str(), stars.c_str()));

    std::string alternating;
    for (int i = 0; i < 30; ++i) {
        alternating += "*a";
    }
    EXPECT_FALSE(MatchWildcard(text.c_str(), (alternating + "*b").c_str()));
    EXPECT_TRUE(MatchWildcard(text.c_str(), (alternating + "*").c_str()));
    EXPECT_FALSE(MatchWildcard((text + "c").c_str(), (alternating + "?a").c_str()));
}

TEST(MatchWildcardExtraTest, AgreesWithTheStepByStepWalk) {
    // Short texts and patterns over a small alphabet that includes the two wildcard
    // characters, so that '*' and '?' in the text are exercised too.
    static const char kAlphabet[] = {'a', 'b', '*', '?'};
    std::mt19937 random(12345);
    auto make = [&](size_t nMax, int nAlphabet) {
        std::string s(random() % (nMax + 1), 'a');
        for (char& c : s) {
            c = kAlphabet[random() % static_cast<unsigned>(nAlphabet)];
        }
        return s;
    };
    int nMatches = 0;
    for (int i = 0; i < 20000; ++i) {
        // Texts mostly of letters, sometimes with the wildcard characters in them.
        const std::string text = make(9, (i % 4 == 0) ? 4 : 2);
        const std::string pattern = make(7, 4);
        const bool bExpected = ReferenceMatch(text.c_str(), pattern.c_str());
        nMatches += bExpected ? 1 : 0;
        ASSERT_EQ(MatchWildcard(text.c_str(), pattern.c_str()) != FALSE, bExpected)
            << "text '" << text << "' pattern '" << pattern << "'";
    }
    // The generated table holds both outcomes in good numbers.
    EXPECT_GT(nMatches, 1000);
    EXPECT_LT(nMatches, 19000);
}

TEST(MatchWildcardExtraTest, LongTextsAgreeWithTheWalk) {
    // Texts longer than the inline rows, with patterns of few '*' (so that the step-by-step
    // walk stays quick).
    const char* patterns[] = {"*ab*ba?", "a*b", "*?*?b", "b*", "*aaaa*", "?*a*b*a", "*a*b*c"};
    std::mt19937 random(777);
    for (int i = 0; i < 60; ++i) {
        std::string text(257 + random() % 200, 'a');
        for (char& c : text) {
            c = (random() % 3 == 0) ? 'b' : 'a';
        }
        for (const char* pattern : patterns) {
            ASSERT_EQ(MatchWildcard(text.c_str(), pattern) != FALSE,
                      ReferenceMatch(text.c_str(), pattern))
                << pattern << " against a text of " << text.size();
        }
    }
}

}  // namespace
