/*
 * Finds the link that a click on an image map leads to. Map text enters through AddText, which
 * gathers it in m_strPending until a line is complete and passes that to AddLine; AddLine drops
 * comments, splits off the keyword and leaves the rest to AddRegion, which tests the click against
 * the shape and sets m_strAnswer. Once m_bStopped is set, later text cannot change the answer. A
 * caller feeds the pieces in order, calls Finish after the last one and then reads Answer.
 */
#include "http/image_map_regions.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"
#include "templates/number_text.h"
#include "templates/text_utilities.h"

namespace http {
namespace {

using Wide = __int128;
using WideUnsigned = unsigned __int128;

enum class Region { kDefault, kCircle, kRectangle, kPolygon, kPoint, kNone };

struct Keyword {
    const char* text;
    Region region;
};

constexpr Keyword kKeywords[] = {
    {"default", Region::kDefault}, {"def", Region::kDefault},         {"circle", Region::kCircle},
    {"circ", Region::kCircle},     {"rectangle", Region::kRectangle}, {"rect", Region::kRectangle},
    {"polygon", Region::kPolygon}, {"poly", Region::kPolygon},        {"point", Region::kPoint},
};

// An unknown word gives kNone, which has no table entry and makes AddRegion pass over the line.
Region FindRegion(LPCSTR keyword) {
    for (const Keyword& k : kKeywords) {
        if (platform::EqualsNoCaseAscii(keyword, k.text)) {
            return k.region;
        }
    }
    return Region::kNone;
}

// Tells a number from a URL by the first character alone: "12" and "12a" pass, an empty token,
// "/a" and "-5" do not.
bool StartsWithDigit(const CString& token) {
    return token.GetLength() > 0 && token[0] >= '0' && token[0] <= '9';
}

// The tokens of one line after its keyword.
class LineTokens {
  public:
    explicit LineTokens(LPCSTR cursor) : m_cursor(cursor) {}
    CString Next() {
        CString token;
        ExtractNextToken(token, &m_cursor, kImageMapSeparators);
        return token;
    }
    int NextNumber() { return templates::TextToInt(Next()); }

  private:
    LPCSTR m_cursor;
};

// Comparing squares avoids roots and rounding. Two int coordinates can differ by almost 2^32, so
// the sum can come near 2^65, too large for 64 bits.
WideUnsigned SquaredDistance(Wide ax, Wide ay, Wide bx, Wide by) {
    const Wide dx = ax - bx;
    const Wide dy = ay - by;
    return static_cast<WideUnsigned>(dx * dx) + static_cast<WideUnsigned>(dy * dy);
}

struct Point {
    Wide x;
    Wide y;
};

// Where p lies from the line a -> b: > 0 left, < 0 right, 0 on it.
Wide Side(const Point& a, const Point& b, const Point& p) {
    return (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
}

bool OnSegment(const Point& a, const Point& b, const Point& p) {
    return Side(a, b, p) == 0 && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) &&
           p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y);
}

// The pixel (x, y) by its centre against the polygon, nonzero winding, edges inside. The
// coordinates are doubled so that the centre is a lattice point.
bool InsidePolygon(const std::vector<Point>& corners, int x, int y) {
    // Doubled corners are even and the centre is odd, so the centre never shares a row or column
    // with a corner. Pixel (3, 4) becomes (7, 9).
    const Point p{2 * static_cast<Wide>(x) + 1, 2 * static_cast<Wide>(y) + 1};
    int nWinding = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        const Point a{2 * corners[i].x, 2 * corners[i].y};
        // The modulo joins the last corner to the first, so the map need not repeat the starting
        // point.
        const Point& next = corners[(i + 1) % corners.size()];
        const Point b{2 * next.x, 2 * next.y};
        if (OnSegment(a, b, p)) {
            return true;
        }
        // Only edges crossing the centre's row can count. For the square (0,0) (10,0) (10,10)
        // (0,10) and p = (7, 9), the edge at x = 20 rises with Side 260 and adds one; the edge at
        // x = 0 falls with Side 140, not negative, and changes nothing. The total of 1 means
        // inside.
        if (a.y <= p.y) {
            if (b.y > p.y && Side(a, b, p) > 0) {
                ++nWinding;
            }
        } else if (b.y <= p.y && Side(a, b, p) < 0) {
            --nWinding;
        }
    }
    return nWinding != 0;
}

}  // namespace

CImageMapScan::CImageMapScan(LPCSTR query) {
    LPCSTR cursor = query;
    CString token;
    ExtractNextToken(token, &cursor, kImageMapQuerySeparators);
    m_x = templates::TextToInt(token);
    ExtractNextToken(token, &cursor, kImageMapQuerySeparators);
    m_y = templates::TextToInt(token);
}

BOOL CImageMapScan::AddLine(LPCSTR line) {
    if (m_bStopped) {
        return FALSE;
    }
    if (line[0] == '\0' || line[0] == '#' || line[0] == '/' || line[0] == ';') {
        return TRUE;
    }
    LPCSTR cursor = line;
    CString keyword;
    ExtractNextToken(keyword, &cursor, kImageMapSeparators);
    if (AddRegion(keyword, cursor)) {
        m_bStopped = TRUE;
    }
    return !m_bStopped;
}

// TRUE when the line ends the scan.
BOOL CImageMapScan::AddRegion(LPCSTR keyword, LPCSTR cursor) {
    const Region region = FindRegion(keyword);
    if (region == Region::kNone) {
        return FALSE;
    }
    LineTokens tokens(cursor);
    CString first = tokens.Next();
    const bool bUrlFirst = !StartsWithDigit(first);
    CString url;
    // Afterwards first holds the token where the numbers start in both orders; the shapes below
    // rely on that.
    if (bUrlFirst) {
        url = first;
        first = tokens.Next();
    }
    // The numbers of a fixed count, the first already read; the URL after them.
    const auto numbers = [&](int nCount) {
        std::vector<Wide> values;
        values.push_back(templates::TextToInt(first));
        while (static_cast<int>(values.size()) < nCount) {
            values.push_back(tokens.NextNumber());
        }
        // The cursor has passed the last number only here, so a trailing URL cannot be read any
        // earlier.
        if (!bUrlFirst) {
            url = tokens.Next();
        }
        return values;
    };
    switch (region) {
        case Region::kDefault:
            // A target that begins with a digit was not moved to url and is still in first.
            m_strAnswer = bUrlFirst ? url : first;
            return FALSE;
        case Region::kCircle: {
            const bool bRadius = !bUrlFirst;
            const std::vector<Wide> v = numbers(bRadius ? 3 : 4);
            // "circle /a 10 10 13 14" and "circle 10 10 5 /a" both give 25. A click at (12, 13)
            // has 4 + 9 = 13 and hits; one at (13, 14) has exactly 25 and misses, as the
            // comparison is strict.
            const WideUnsigned nRadius2 = bRadius ? static_cast<WideUnsigned>(v[2] * v[2])
                                                  : SquaredDistance(v[0], v[1], v[2], v[3]);
            if (SquaredDistance(v[0], v[1], m_x, m_y) < nRadius2) {
                m_strAnswer = url;
                return TRUE;
            }
            return FALSE;
        }
        case Region::kRectangle: {
            const std::vector<Wide> v = numbers(4);
            // The smaller corner has to come first: 10 10 50 40 covers x 10 to 50 and y 10 to 40,
            // while 50 40 10 10 matches no click.
            if (v[0] <= m_x && m_x <= v[2] && v[1] <= m_y && m_y <= v[3]) {
                m_strAnswer = url;
                return TRUE;
            }
            return FALSE;
        }
        case Region::kPoint: {
            const std::vector<Wide> v = numbers(2);
            const WideUnsigned d = SquaredDistance(m_x, m_y, v[0], v[1]);
            // m_bHavePoint lets the first point win whatever its distance, since m_nBestDistance
            // starts at 0 and nothing is below that.
            if (!m_bHavePoint || d < m_nBestDistance) {
                m_bHavePoint = TRUE;
                m_nBestDistance = d;
                m_strAnswer = url;
            }
            return FALSE;
        }
        case Region::kPolygon: {
            std::vector<Point> corners;
            corners.reserve(128);
            CString token = first;
            while (StartsWithDigit(token)) {
                const Wide px = templates::TextToInt(token);
                token = tokens.Next();
                // A missing y becomes 0 and the token stays unread for the URL: "poly 1 2 3 /a"
                // gives (1, 2) and (3, 0), with "/a" left in token.
                const Wide py = StartsWithDigit(token) ? templates::TextToInt(token) : 0;
                corners.push_back(Point{px, py});
                if (StartsWithDigit(token)) {
                    token = tokens.Next();
                }
            }
            if (!bUrlFirst) {
                url = token;
            }
            // The answer stays what earlier lines made it.
            if (corners.size() < 3) {
                return TRUE;
            }
            if (InsidePolygon(corners, m_x, m_y)) {
                m_strAnswer = url;
                return TRUE;
            }
            return FALSE;
        }
        case Region::kNone:
            break;
    }
    return FALSE;
}

BOOL CImageMapScan::AddText(const char* pText, size_t nLength) {
    for (size_t i = 0; i < nLength && !m_bStopped; ++i) {
        const char c = pText[i];
        if (c == '\n') {
            if (!m_strPending.empty() && m_strPending.back() == '\r') {
                m_strPending.pop_back();
            }
            AddLine(m_strPending.c_str());
            m_strPending.clear();
            continue;
        }
        m_strPending += c;
        // If a line end follows exactly at the limit, the pending text is empty by then and
        // AddLine ignores it as a blank line.
        if (m_strPending.size() == static_cast<size_t>(kImageMapLineLength)) {
            AddLine(m_strPending.c_str());
            m_strPending.clear();
        }
    }
    return !m_bStopped;
}

BOOL CImageMapScan::Finish() {
    if (!m_strPending.empty()) {
        AddLine(m_strPending.c_str());
        m_strPending.clear();
    }
    return !m_bStopped;
}

}  // namespace http
