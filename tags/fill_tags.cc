/*
 * Pads a text to a width with fill characters on the left, on the right or on both sides. The six
 * tag functions only choose a placement and a measure and hand over to Fill, which works out how
 * many characters are missing, charges them to the output budget and writes fill, text and fill in
 * that order. One FillSource serves both runs, so its position carries over from the first to the
 * second.
 */
#include "tags/fill_tags.h"

#include <cstdint>
#include <cstring>

#include "base/text_buffer.h"
#include "base/url_html.h"
#include "templates/budget.h"
#include "templates/number_text.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"

namespace templates::string_tags {
namespace {

enum class Placement { kLeft, kRight, kCenter };
enum class Measure { kBytes, kVisible };

// Fill characters taken in turn from a fill text, continuing where the last run stopped.
class FillSource {
  public:
    // A null or empty fill becomes the default, so Append has a character to take. Only the
    // pointer is kept, so the fill text must outlive the object.
    explicit FillSource(LPCSTR fill)
        : m_fill(fill && *fill ? fill : names::kDefaultFill),
          m_nLength(static_cast<int>(std::strlen(m_fill))) {}

    // Appends n fill characters (the bytes were charged to the budget before).
    void Append(CTextBuffer* pOut, int n) {
        if (n <= 0) {
            return;
        }
        // The sum is taken in 64 bits because length plus n can pass the range of an int. The
        // write pointer is read only after Grow, which may move the data.
        if (pOut->GetLength() + static_cast<int64_t>(n) > pOut->GetCapacity()) {
            pOut->Grow(n);
        }
        char* p = pOut->GetData() + pOut->GetLength();
        if (m_nLength == 1) {
            std::memset(p, m_fill[0], static_cast<size_t>(n));
        } else {
            for (int i = 0; i < n; ++i) {
                p[i] = m_fill[m_nNext];
                // With the fill "xy", centring "abc" in 6 gives n = 3 and before = 1: the first
                // run writes "x" and leaves m_nNext at 1, the second writes "yx", for "xabcyx".
                m_nNext = m_nNext + 1 == m_nLength ? 0 : m_nNext + 1;
            }
        }
        pOut->SetLength(pOut->GetLength() + n);
    }

  private:
    LPCSTR m_fill;
    int m_nLength;
    int m_nNext = 0;
};

void Fill(CTextBuffer* pOut, LPCSTR* argv, Placement placement, Measure measure) {
    // Without a width nothing is written, not even the text.
    if (!HasArgument(argv, 1)) {
        return;
    }
    LPCSTR text = argv[0];
    const int64_t length = measure == Measure::kBytes
                               ? static_cast<int64_t>(std::strlen(text))
                               : static_cast<int64_t>(VisibleTextLength(text));
    // The visible measure changes only this count; the text itself, markup included, is appended
    // whole.
    const int64_t missing = static_cast<int64_t>(TextToInt(argv[1])) - length;
    if (missing <= 0) {
        pOut->Append(text);
        return;
    }
    // Charged before anything is made: a width of two billion ends the page here.
    ChargeOutput(missing);
    // The length is never negative, so missing is at most the width that was read and fits an int.
    const int n = static_cast<int>(missing);
    const int before = placement == Placement::kLeft    ? n
                       : placement == Placement::kRight ? 0
                                                        : n / 2;
    FillSource fill(argv[2]);
    fill.Append(pOut, before);
    pOut->Append(text);
    fill.Append(pOut, n - before);
}

}  // namespace

void PadLeft(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    Fill(pOut, argv, Placement::kLeft, Measure::kBytes);
}
void PadRight(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    Fill(pOut, argv, Placement::kRight, Measure::kBytes);
}
void Center(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    Fill(pOut, argv, Placement::kCenter, Measure::kBytes);
}
void TextPadLeft(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    Fill(pOut, argv, Placement::kLeft, Measure::kVisible);
}
void TextPadRight(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    Fill(pOut, argv, Placement::kRight, Measure::kVisible);
}
void TextCenter(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    Fill(pOut, argv, Placement::kCenter, Measure::kVisible);
}

}  // namespace templates::string_tags
