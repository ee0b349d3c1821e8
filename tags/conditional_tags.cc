/*
 * Decides by whether a text is empty. Each Emit counts its arguments, tests one or more
 * conditions, and either expands a chosen text into the output or appends 'T'. Conditions that
 * arrive unexpanded go through Yields, which expands them into a scratch buffer that is only
 * measured, so a condition's own text stays out of the output. RegisterConditionTags binds the
 * tags along with the mode texts that fix how their arguments arrive.
 */
#include "tags/conditional_tags.h"

#include <cstring>

#include "base/text_buffer.h"
#include "tags/module_registrars.h"
#include "templates/budget.h"
#include "templates/reference_values.h"
#include "templates/tag_arguments.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace templates {
namespace {

// Scratch buffer sizes (capacity and growth step) of the logical operators and the loops.
constexpr int kLogicScratch = 16384;
constexpr int kLoopScratch = 128;

void ExpandText(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR text) {
    pScope->Expand(pOut, text, static_cast<int>(std::strlen(text)));
}

// Empties the scratch buffer and expands text into it; true when that yields something.
bool Yields(CVariableScope* pScope, CTextBuffer& scratch, LPCSTR text) {
    // Without this reset, text left from an earlier test would make an empty condition hold.
    scratch.SetLength(0);
    ExpandText(pScope, &scratch, text);
    return scratch.GetLength() > 0;
}

}  // namespace

void IfTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    const int n = CountArguments(argv);
    if (n == 0) {
        return;
    }
    // An empty condition picks index 2; with only a condition and a then text n is 2, so 2 < 2
    // fails and nothing is appended.
    const int chosen = argv[0][0] ? 1 : 2;
    if (chosen < n) {
        ExpandText(pScope, pOut, argv[chosen]);
    }
}

void SelectTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    const int n = CountArguments(argv);
    // A lone argument gives nothing; without this check the loop would take it for the default.
    if (n < 2) {
        return;
    }
    for (int i = 0; i < n; i += 2) {
        // Conditions sit at even indexes, so this is true only for an odd count: with five
        // arguments, at i = 4. An even count with no condition holding runs off the loop and
        // appends nothing.
        if (i + 1 == n) {
            ExpandText(pScope, pOut, argv[i]);  // the default
            return;
        }
        if (argv[i][0]) {
            ExpandText(pScope, pOut, argv[i + 1]);
            return;
        }
    }
}

void NotTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (CountArguments(argv) > 0 && argv[0][0] == '\0') {
        pOut->AppendChar('T');
    }
}

void AndTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    const int n = CountArguments(argv);
    CTextBuffer scratch(kLogicScratch, kLogicScratch);
    for (int i = 0; i < n; ++i) {
        // Stopping here also keeps the later texts from taking effect: a counter in the third
        // argument is not raised when the second yields nothing.
        if (!Yields(pScope, scratch, argv[i])) {
            return;
        }
    }
    pOut->AppendChar('T');
}

void OrTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    const int n = CountArguments(argv);
    CTextBuffer scratch(kLogicScratch, kLogicScratch);
    for (int i = 0; i < n; ++i) {
        if (Yields(pScope, scratch, argv[i])) {
            pOut->AppendChar('T');
            return;
        }
    }
}

void WhileTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (CountArguments(argv) < 2) {
        return;
    }
    CTextBuffer scratch(kLoopScratch, kLoopScratch);
    for (;;) {
        // Charged before the condition is tested, so the final failing test costs a pass too: a
        // body that runs three times is charged four.
        ChargeLoopPass();
        if (!Yields(pScope, scratch, argv[0])) {
            return;
        }
        ExpandText(pScope, pOut, argv[1]);
    }
}

void DoTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (CountArguments(argv) < 2) {
        return;
    }
    CTextBuffer scratch(kLoopScratch, kLoopScratch);
    do {
        // One charge covers the body and the test after it, so three runs of the body cost three
        // passes.
        ChargeLoopPass();
        ExpandText(pScope, pOut, argv[0]);
    } while (Yields(pScope, scratch, argv[1]));
}

}  // namespace templates

void RegisterConditionTags(CVariableScope* pHandlers) {
    namespace names = templates::names;
    using templates::BindTag;
    BindTag(pHandlers, names::kIf, new templates::IfTag);
    BindTag(pHandlers, names::kIfMode, new CStringPtrValue(names::kModeFirstExpanded));
    BindTag(pHandlers, names::kSelect, new templates::SelectTag);
    BindTag(pHandlers, names::kNot, new templates::NotTag);
    BindTag(pHandlers, names::kAnd, new templates::AndTag);
    BindTag(pHandlers, names::kAndMode, new CStringPtrValue(names::kModeAllLiteral));
    BindTag(pHandlers, names::kOr, new templates::OrTag);
    BindTag(pHandlers, names::kOrMode, new CStringPtrValue(names::kModeAllLiteral));
    BindTag(pHandlers, names::kFalse, new CTextValue(CString()));
    BindTag(pHandlers, names::kWhile, new templates::WhileTag);
    // The condition has to arrive as written; expanded beforehand, it would be the same fixed text
    // on each pass.
    BindTag(pHandlers, names::kWhileMode, new CStringPtrValue(names::kModeAllLiteral));
    BindTag(pHandlers, names::kDo, new templates::DoTag);
    BindTag(pHandlers, names::kDoMode, new CStringPtrValue(names::kModeAllLiteral));
}
