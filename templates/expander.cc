// CVariableScope::Expand: the template expander, run from a text's parsed form.
//
// The text is parsed once (templates/parsed_template.h): a page's form hangs on its file-cache
// entry, other texts come from a small per-thread cache keyed by the text. The expander walks
// the form's blocks: it appends each plain run, and at a tag site looks the lowered, hashed name
// up through the scope chain. A call first asks for the argument mode text (the value named by
// a single quote and the tag name), then evaluates all counted arguments, left to right (the
// literal ones as collected, the others expanded from their own parsed form), and only then
// calls the tag. A name that no scope of the chain defines goes out as written, and the walk
// goes on with the block that starts at the tag's last byte.
//
// All state is local, so expansions nest and run on many threads at once. Every level is
// charged to the expansion budget (templates/budget.h): one nesting level per Expand, one step
// per value called, and the bytes written, in the same order and amounts as a scan of the text
// would. A buffer the expander writes that has grown past 64 KB grows by its own length from
// then on (its growth step is raised), so a large page costs linear time rather than one copy
// of the whole page per growth step. The working buffers of calls (about 16 KB per expansion
// that calls a tag) come from a small stock per thread on the process heap and go back to it
// unchanged in size, so nested and repeated expansions do not allocate them each time; a set
// that grew is freed instead.
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "templates/budget.h"
#include "templates/parsed_template.h"
#include "templates/template_value.h"
#include "templates/variable_scope.h"

namespace {

// From this length on, a buffer the expander writes grows by at least its own length, so that
// building a large page costs linear time instead of one full copy per growth step.
constexpr int kGeometricGrowthFrom = 65536;
// Room for this many arguments before the argument vectors grow.
constexpr int kUsualArguments = 64;

inline void KeepGrowthGeometric(CTextBuffer* pBuffer) {
    const int n = pBuffer->GetLength();
    if (n >= kGeometricGrowthFrom && pBuffer->GetGrowBy() < n) {
        pBuffer->SetGrowBy(n);
    }
}

// The working buffers of one expansion's calls.
struct CallBuffers {
    static constexpr int kModeSize = 32;
    static constexpr int kArgumentsSize = 16384;

    CallBuffers() : mode(kModeSize), arguments(kArgumentsSize) {
        offsets.reserve(kUsualArguments);
        argv.reserve(kUsualArguments + 1);
    }
    // Nothing was reallocated (on whatever heap the expansion ran with), so the set may be
    // kept beyond this expansion.
    bool KeepsItsSize() const {
        return mode.GetCapacity() == kModeSize && arguments.GetCapacity() == kArgumentsSize &&
               offsets.capacity() == static_cast<size_t>(kUsualArguments) &&
               argv.capacity() == static_cast<size_t>(kUsualArguments + 1);
    }
    void Clear() {
        mode.SetLength(0);
        arguments.SetLength(0);
        arguments.SetGrowBy(kArgumentsSize);
        offsets.clear();
        argv.clear();
    }

    CTextBuffer mode;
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

thread_local CallBufferStock t_callBuffers;

class Expansion {
  public:
    Expansion(CVariableScope* pScope, CTextBuffer* pOut, const templates::ParsedTemplate& form,
              templates::ExpansionBudget& budget)
        : m_pScope(pScope), m_pOut(pOut), m_form(form), m_budget(budget) {}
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
    void AppendSource(CTextBuffer* pOut, const templates::ParsedTemplate::Plain& plain) {
        AppendPlain(pOut, m_form.Source().data() + plain.offset, plain.length);
    }
    // Calls the value of name with this scope; false when no scope of the chain has it.
    bool CallName(const templates::TagName& name, CTextBuffer* pOut, LPCSTR* argv, int argc);
    // Reads the mode text of the call into m_pCall->mode (a single blank when there is none).
    void ReadModeText(const templates::ParsedTemplate::Site& site);
    char ModeChar(int nArgument) const {
        const int n = m_pCall->mode.GetLength();
        return m_pCall->mode.GetData()[nArgument < n ? nArgument : n - 1];
    }
    // Evaluates the call's arguments into m_pCall->arguments and m_pCall->argv.
    void EvaluateArguments(const templates::ParsedTemplate::Site& site);

    CVariableScope* const m_pScope;
    CTextBuffer* const m_pOut;
    const templates::ParsedTemplate& m_form;
    templates::ExpansionBudget& m_budget;

    CallBuffers* m_pCall = nullptr;  // from the thread's stock once a call is read
};

void Expansion::Run() {
    int nBlock = templates::ParsedTemplate::kStart;
    for (;;) {
        const templates::ParsedTemplate::Block& block = m_form.BlockAt(nBlock);
        for (int n = 0; n < block.plainCount; ++n) {
            AppendSource(m_pOut, m_form.PlainAt(block.firstPlain + n));
        }
        if (block.site < 0) {
            return;
        }
        const templates::ParsedTemplate::Site& site = m_form.SiteAt(block.site);
        bool found = false;
        if (!site.isCall) {
            LPCSTR noArguments[1] = {nullptr};
            found = CallName(site.name, m_pOut, noArguments, 0);
        } else {
            ReadModeText(site);
            EvaluateArguments(site);
            found = CallName(site.name, m_pOut, m_pCall->argv.data(),
                             static_cast<int>(m_pCall->argv.size()) - 1);
        }
        if (found) {
            nBlock = site.nextDefined;
        } else {
            // Undefined: the tag's text up to its last byte is plain text; the last byte is
            // examined again (a simple tag's closing percent sign may open the next tag).
            AppendSource(m_pOut, site.asWritten);
            nBlock = site.nextUndefined;
        }
    }
}

bool Expansion::CallName(const templates::TagName& name, CTextBuffer* pOut, LPCSTR* argv,
                         int argc) {
    if (name.hasNul) {
        return false;
    }
    CTemplateValue* pValue = m_pScope->FindValue(name, nullptr);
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

void Expansion::ReadModeText(const templates::ParsedTemplate::Site& site) {
    if (!m_pCall) {
        m_pCall = t_callBuffers.Take();
    }
    m_pCall->mode.SetLength(0);
    CallName(site.modeKey, &m_pCall->mode, nullptr, 0);
    if (m_pCall->mode.GetLength() == 0) {
        m_pCall->mode.AppendChar(' ');
    }
}

void Expansion::EvaluateArguments(const templates::ParsedTemplate::Site& site) {
    CTextBuffer& arguments = m_pCall->arguments;
    arguments.SetLength(0);
    m_pCall->offsets.clear();
    m_pCall->argv.clear();
    for (int n = 0; n < site.argumentCount; ++n) {
        const templates::ParsedTemplate::Argument& argument =
            m_form.ArgumentAt(site.firstArgument + n);
        const int nText = static_cast<int>(argument.text.size());
        int offset = arguments.GetLength();
        if (argument.literalPrefix || ModeChar(n) == '\'') {
            AppendPlain(&arguments, argument.text.data(), nText);
        } else if (argument.pForm) {
            m_pScope->Expand(&arguments, *argument.pForm);
        } else {
            m_pScope->Expand(&arguments, argument.text.data(), nText);
        }
        if (arguments.GetLength() < offset) {
            offset = arguments.GetLength();  // a tag cut the buffer back
        }
        m_pCall->offsets.push_back(offset);
        AppendPlain(&arguments, "", 1);
    }
    for (int offset : m_pCall->offsets) {
        m_pCall->argv.push_back(arguments.GetData() + offset);
    }
    m_pCall->argv.push_back(nullptr);
}

// A text with no percent sign is one plain run.
void AppendWithoutTags(CTextBuffer* pOut, LPCSTR text, int len,
                       templates::ExpansionBudget& budget) {
    budget.ChargeOutput(len);
    KeepGrowthGeometric(pOut);
    pOut->Append(text, len);
}

#ifdef PORTOLAN_FUZZING
templates::TextExpander g_pFuzzExpander = nullptr;
#endif

}  // namespace

#ifdef PORTOLAN_FUZZING
void templates::SetTextExpanderForFuzzing(TextExpander pExpander) {
    g_pFuzzExpander = pExpander;
}
#endif

void CVariableScope::Expand(CTextBuffer* pOut, LPCSTR text, int len) {
#ifdef PORTOLAN_FUZZING
    if (g_pFuzzExpander) {
        g_pFuzzExpander(this, pOut, text, len);
        return;
    }
#endif
    if (!pOut || !text || len <= 0) {
        return;
    }
    templates::ExpansionFrame frame;
    if (!std::memchr(text, '%', static_cast<size_t>(len))) {
        AppendWithoutTags(pOut, text, len, frame.Budget());
        return;
    }
    const std::shared_ptr<const templates::ParsedTemplate> form =
        templates::ParsedTemplateFor(text, len);
    Expansion(this, pOut, *form, frame.Budget()).Run();
}

void CVariableScope::Expand(CTextBuffer* pOut, const templates::ParsedTemplate& form) {
#ifdef PORTOLAN_FUZZING
    if (g_pFuzzExpander) {
        g_pFuzzExpander(this, pOut, form.Source().data(), static_cast<int>(form.Source().size()));
        return;
    }
#endif
    if (!pOut || form.Source().empty()) {
        return;
    }
    templates::ExpansionFrame frame;
    Expansion(this, pOut, form, frame.Budget()).Run();
}
