// The reference of the template expander for the differential fuzz target: the scanner that
// read the template text byte by byte on every expansion, kept as it was (with one mend: an
// argument list that is never closed is plain text from its percent sign on). The expander
// proper runs from a parsed form instead; the differential target expands every input both
// ways and compares output, errors and budget charges. Nothing outside fuzz/ uses this file.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "templates/budget.h"
#include "templates/template_value.h"
#include "templates/text_utilities.h"
#include "templates/variable_scope.h"

namespace reference {
namespace reference_detail {

// Empty arguments are counted only while fewer than this many arguments were counted.
constexpr int kMaxEmptyArguments = 64;

// From this length on, a buffer the expander writes grows by at least its own length, so that
// building a large page costs linear time instead of one full copy per growth step.
constexpr int kGeometricGrowthFrom = 65536;

inline void KeepGrowthGeometric(CTextBuffer* pBuffer) {
    const int n = pBuffer->GetLength();
    if (n >= kGeometricGrowthFrom && pBuffer->GetGrowBy() < n) {
        pBuffer->SetGrowBy(n);
    }
}

inline bool IsBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// Bytes that end a run of ordinary argument bytes.
struct ArgumentSpecials {
    bool table[256] = {};
    constexpr ArgumentSpecials() {
        for (unsigned char c : {' ', '\r', '\n', '\t', '"', '(', ')', ',', '\\'}) {
            table[c] = true;
        }
    }
    bool operator()(char c) const { return table[static_cast<unsigned char>(c)]; }
};
inline constexpr ArgumentSpecials kIsSpecial;

// The working buffers of one expansion's calls.
struct CallBuffers {
    static constexpr int kModeSize = 32;
    static constexpr int kCollectedSize = 4096;
    static constexpr int kArgumentsSize = 16384;

    CallBuffers() : mode(kModeSize), collected(kCollectedSize), arguments(kArgumentsSize) {
        offsets.reserve(kMaxEmptyArguments);
        argv.reserve(kMaxEmptyArguments + 1);
    }
    // Nothing was reallocated (on whatever heap the expansion ran with), so the set may be
    // kept beyond this expansion.
    bool KeepsItsSize() const {
        return mode.GetCapacity() == kModeSize && collected.GetCapacity() == kCollectedSize &&
               arguments.GetCapacity() == kArgumentsSize &&
               offsets.capacity() == static_cast<size_t>(kMaxEmptyArguments) &&
               argv.capacity() == static_cast<size_t>(kMaxEmptyArguments + 1);
    }
    void Clear() {
        mode.SetLength(0);
        collected.SetLength(0);
        collected.SetGrowBy(kCollectedSize);
        arguments.SetLength(0);
        arguments.SetGrowBy(kArgumentsSize);
        offsets.clear();
        argv.clear();
    }

    CTextBuffer mode;
    CTextBuffer collected;
    CTextBuffer arguments;
    std::vector<int> offsets;
    std::vector<LPCSTR> argv;
};

// A few spare sets per thread, all on the process heap (a set may be returned by a fiber that
// moved to another thread, or outlive the worker heap it was first used with). Deeper nesting
// than the stock holds allocates as before.
class CallBufferStock {
  public:
    static constexpr int kSpares = 8;

    CallBufferStock() = default;
    CallBufferStock(const CallBufferStock&) = delete;
    CallBufferStock& operator=(const CallBufferStock&) = delete;
    ~CallBufferStock() {
        while (m_nSpares > 0) {
            delete m_spares[--m_nSpares];
        }
    }

    CallBuffers* Take() {
        if (m_nSpares > 0) {
            return m_spares[--m_nSpares];
        }
        CThreadHeapScope heap(0);
        return new CallBuffers;
    }
    void Give(CallBuffers* pBuffers) {
        if (m_nSpares < kSpares && pBuffers->KeepsItsSize()) {
            pBuffers->Clear();
            m_spares[m_nSpares++] = pBuffers;
        } else {
            delete pBuffers;  // each block goes back to the heap it came from
        }
    }

  private:
    std::array<CallBuffers*, kSpares> m_spares{};
    int m_nSpares = 0;
};

inline thread_local CallBufferStock t_callBuffers;

class Expansion {
  public:
    Expansion(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR text, int len,
              templates::ExpansionBudget& budget)
        : m_pScope(pScope), m_pOut(pOut), m_text(text), m_len(len), m_budget(budget) {}
    ~Expansion() {
        if (m_pCall) {
            t_callBuffers.Give(m_pCall);
        }
    }
    Expansion(const Expansion&) = delete;
    Expansion& operator=(const Expansion&) = delete;

    void Run();

  private:
    // Appends n bytes to pOut and charges them.
    void AppendPlain(CTextBuffer* pOut, const char* p, int n) {
        if (n > 0) {
            m_budget.ChargeOutput(n);
            KeepGrowthGeometric(pOut);
            pOut->Append(p, n);
        }
    }
    // Calls the value of name with this scope; false when no scope of the chain has it.
    bool CallName(const templates::LowerName& name, CTextBuffer* pOut, LPCSTR* argv, int argc);
    // Reads the mode text of the call to name into m_pCall->mode (a single blank when there is
    // none).
    void ReadModeText(const templates::LowerName& name);
    char ModeChar(int nArgument) const {
        const int n = m_pCall->mode.GetLength();
        return m_pCall->mode.GetData()[nArgument < n ? nArgument : n - 1];
    }
    // Reads the argument list that starts at pos (after the opening parenthesis), evaluating
    // the arguments into m_pCall->arguments and m_pCall->argv. Returns the position after the list
    // and sets *pLast to the call's last byte (its closing parenthesis, or the text's last byte).
    int ReadArguments(int pos, int* pLast);
    // Collects one argument's bytes from pos into m_pCall->collected; returns where it stopped.
    int CollectArgument(int pos, bool quoted);
    void PrepareCallBuffers();
    // True when the argument list that starts at pos is closed before the text ends.
    bool ListCloses(int pos);

    CVariableScope* const m_pScope;
    CTextBuffer* const m_pOut;
    const LPCSTR m_text;
    const int m_len;
    templates::ExpansionBudget& m_budget;

    templates::LowerName m_name;
    templates::LowerName m_modeKey;
    CallBuffers* m_pCall = nullptr;  // from the thread's stock once a call is read
};

void Expansion::Run() {
    int i = 0;
    int runStart = 0;
    while (i < m_len) {
        const void* pPercent = std::memchr(m_text + i, '%', static_cast<size_t>(m_len - i));
        if (!pPercent) {
            break;
        }
        i = static_cast<int>(static_cast<const char*>(pPercent) - m_text);
        AppendPlain(m_pOut, m_text + runStart, i - runStart);
        runStart = i;
        if (i == m_len - 1) {
            break;  // a final percent sign is plain text
        }
        if (m_text[i + 1] == '%') {
            AppendPlain(m_pOut, "%", 1);
            i += 2;
            runStart = i;
            continue;
        }
        int j = i + 1;
        while (j < m_len && m_text[j] != '%' && m_text[j] != '(') {
            ++j;
        }
        if (j == m_len) {
            break;  // no terminator: the rest is plain text
        }
        m_name.Assign(m_text + i + 1, j - i - 1);
        int last = j;
        if (m_text[j] == '%') {
            LPCSTR noArguments[1] = {nullptr};
            if (CallName(m_name, m_pOut, noArguments, 0)) {
                i = runStart = j + 1;
                continue;
            }
        } else {
            if (!ListCloses(j + 1)) {
                break;  // an unclosed argument list: the rest is plain text
            }
            ReadModeText(m_name);
            const int end = ReadArguments(j + 1, &last);
            if (CallName(m_name, m_pOut, m_pCall->argv.data(),
                         static_cast<int>(m_pCall->argv.size()) - 1)) {
                i = runStart = end;
                continue;
            }
        }
        // Undefined: the tag's text up to its last byte is plain text; the last byte is
        // examined again (a simple tag's closing percent sign may open the next tag).
        AppendPlain(m_pOut, m_text + i, last - i);
        i = runStart = last;
    }
    AppendPlain(m_pOut, m_text + runStart, m_len - runStart);
}

bool Expansion::CallName(const templates::LowerName& name, CTextBuffer* pOut, LPCSTR* argv,
                         int argc) {
    if (name.HasNul()) {
        return false;
    }
    CTemplateValue* pValue = m_pScope->FindValue(name.Get(), nullptr);
    if (!pValue) {
        return false;
    }
    m_budget.ChargeStep();
    KeepGrowthGeometric(pOut);
    const int nLengthBefore = pOut->GetLength();
    const int64_t nChargedBefore = m_budget.OutputCharged();
    pValue->Emit(m_pScope, pOut, argv, argc);
    // Charge what the value wrote itself; what nested expansions wrote they charged already.
    const int64_t nGrown = pOut->GetLength() - nLengthBefore;
    const int64_t nNested = m_budget.OutputCharged() - nChargedBefore;
    if (nGrown > nNested) {
        m_budget.ChargeOutput(nGrown - nNested);
    }
    return true;
}

void Expansion::PrepareCallBuffers() {
    if (!m_pCall) {
        m_pCall = t_callBuffers.Take();
    }
}

void Expansion::ReadModeText(const templates::LowerName& name) {
    PrepareCallBuffers();
    m_pCall->mode.SetLength(0);
    m_modeKey.Assign(name.Get(), name.GetLength(), '\'');
    CallName(m_modeKey, &m_pCall->mode, nullptr, 0);
    if (m_pCall->mode.GetLength() == 0) {
        m_pCall->mode.AppendChar(' ');
    }
}

int Expansion::CollectArgument(int pos, bool quoted) {
    int depth = 0;
    while (pos < m_len) {
        int runEnd = pos;
        while (runEnd < m_len && !kIsSpecial(m_text[runEnd])) {
            ++runEnd;
        }
        if (runEnd > pos) {
            KeepGrowthGeometric(&m_pCall->collected);
            m_pCall->collected.Append(m_text + pos, runEnd - pos);
            pos = runEnd;
            continue;
        }
        const char c = m_text[pos];
        if (IsBlank(c)) {
            if (depth == 0 && !quoted) {
                int k = pos;
                while (k < m_len && IsBlank(m_text[k])) {
                    ++k;
                }
                if (k < m_len && (m_text[k] == ',' || m_text[k] == ')')) {
                    return k;  // trailing blanks are dropped
                }
                m_pCall->collected.Append(m_text + pos, k - pos);
                pos = k;
            } else {
                m_pCall->collected.AppendChar(c);
                ++pos;
            }
        } else if (c == '"') {
            if (depth == 0 && quoted) {
                quoted = false;  // the closing quote is dropped
            } else {
                m_pCall->collected.AppendChar(c);
            }
            ++pos;
        } else if (c == '(') {
            ++depth;
            m_pCall->collected.AppendChar(c);
            ++pos;
        } else if (c == ')') {
            if (depth == 0 && !quoted) {
                return pos;
            }
            --depth;
            m_pCall->collected.AppendChar(c);
            ++pos;
        } else if (c == ',') {
            if (depth == 0 && !quoted) {
                return pos;
            }
            m_pCall->collected.AppendChar(c);
            ++pos;
        } else {  // backslash
            if (depth == 0) {
                if (pos + 1 < m_len) {
                    m_pCall->collected.AppendChar(m_text[pos + 1]);
                }
                pos += 2;
            } else {
                m_pCall->collected.AppendChar(c);
                ++pos;
            }
        }
    }
    return m_len;
}

bool Expansion::ListCloses(int pos) {
    PrepareCallBuffers();
    if (pos < m_len && m_text[pos] == ')') {
        return true;
    }
    for (;;) {
        while (pos < m_len && IsBlank(m_text[pos])) {
            ++pos;
        }
        if (pos < m_len && m_text[pos] == '\'') {
            ++pos;
        }
        bool quoted = false;
        if (pos < m_len && m_text[pos] == '"') {
            quoted = true;
            ++pos;
        }
        m_pCall->collected.SetLength(0);
        pos = CollectArgument(pos, quoted);
        if (pos < m_len && m_text[pos] == ',') {
            ++pos;
        }
        if (pos < m_len && m_text[pos] == ')') {
            return true;
        }
        if (pos >= m_len) {
            return false;
        }
    }
}

int Expansion::ReadArguments(int pos, int* pLast) {
    m_pCall->arguments.SetLength(0);
    m_pCall->offsets.clear();
    m_pCall->argv.clear();
    int end = m_len;
    bool closed = false;
    if (pos < m_len && m_text[pos] == ')') {
        end = pos + 1;
        closed = true;
    } else {
        int nCounted = 0;
        for (;;) {
            while (pos < m_len && IsBlank(m_text[pos])) {
                ++pos;
            }
            bool literal = ModeChar(nCounted) == '\'';
            if (pos < m_len && m_text[pos] == '\'') {
                literal = true;
                ++pos;
            }
            bool quoted = false;
            if (pos < m_len && m_text[pos] == '"') {
                quoted = true;
                ++pos;
            }
            m_pCall->collected.SetLength(0);
            pos = CollectArgument(pos, quoted);
            const bool commaFollows = pos < m_len && m_text[pos] == ',';
            if (m_pCall->collected.GetLength() > 0 ||
                (commaFollows && nCounted < kMaxEmptyArguments)) {
                int offset = m_pCall->arguments.GetLength();
                if (literal) {
                    AppendPlain(&m_pCall->arguments, m_pCall->collected.GetData(),
                                m_pCall->collected.GetLength());
                } else {
                    m_pScope->Expand(&m_pCall->arguments, m_pCall->collected.GetData(),
                                     m_pCall->collected.GetLength());
                }
                if (m_pCall->arguments.GetLength() < offset) {
                    offset = m_pCall->arguments.GetLength();  // a tag cut the buffer back
                }
                m_pCall->offsets.push_back(offset);
                AppendPlain(&m_pCall->arguments, "", 1);
                ++nCounted;
            }
            if (commaFollows) {
                ++pos;
            }
            if (pos < m_len && m_text[pos] == ')') {
                end = pos + 1;
                closed = true;
                break;
            }
            if (pos >= m_len) {
                break;
            }
        }
    }
    *pLast = closed ? end - 1 : m_len - 1;
    for (int offset : m_pCall->offsets) {
        m_pCall->argv.push_back(m_pCall->arguments.GetData() + offset);
    }
    m_pCall->argv.push_back(nullptr);
    return end;
}

}  // namespace reference_detail

// CVariableScope::Expand as the scanner did it; installed as the fuzz tree's text expander, so
// that nested expansions (arguments, tag bodies, configured texts) take this path too.
inline void Expand(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR text, int len) {
    if (!pOut || !text || len <= 0) {
        return;
    }
    templates::ExpansionFrame frame;
    reference_detail::Expansion(pScope, pOut, text, len, frame.Budget()).Run();
}

}  // namespace reference
