/*
 * Tags that define, test, expand and call names in a chain of variable scopes. A definer
 * lower-cases the name, builds a text or macro value and hands it to templates::Define with the
 * scope to aim at. When a macro is called, CMacroValue::Emit binds the call's arguments into a
 * local scope and expands the parsed body there; CMacroArgumentTag serves that body from the same
 * argument vector. One registration function binds the general handlers, the other those tied to
 * one request scope.
 */
#include "tags/variable_tags.h"

#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/text_buffer.h"
#include "tags/module_registrars.h"
#include "templates/budget.h"
#include "templates/definition_scope.h"
#include "templates/number_text.h"
#include "templates/reference_values.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace {

// Buckets of a macro call's local scope.
constexpr UINT kMacroScopeBuckets = 17;
// Parameters a macro call binds from arrays of its own (more come from the heap).
constexpr size_t kBoundParameters = 8;

// A name bound into every macro call's local scope, with its length and hash.
struct BoundName {
    // Length and hash are worked out once, when the constants below are initialized, so a macro
    // call does not hash these two names again.
    explicit BoundName(LPCSTR name)
        : length(static_cast<int>(std::strlen(name))), hash(HashKey(name)) {}
    int length;
    UINT hash;
};
const BoundName kArgName(templates::names::kArg);
const BoundName kArgCountName(templates::names::kArgCount);

void ExpandText(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR text) {
    pScope->Expand(pOut, text, static_cast<int>(std::strlen(text)));
}

// The lower-cased copy of a name argument.
templates::LowerName LowerArgument(LPCSTR name) {
    return templates::LowerName(name, static_cast<int>(std::strlen(name)));
}

}  // namespace

void CDefineVariableTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 1)) {
        return;
    }
    const templates::LowerName name(argv[0], static_cast<int>(std::strlen(argv[0])));
    // Without a fixed target the definition aims at the calling scope. The calling scope is passed
    // in either case, since Define may have to turn away from the target.
    templates::Define(pScope, m_pTarget ? m_pTarget : pScope, name.Get(),
                      new CTextValue(CString(argv[1])), pOut);
}

void CDefineMacroTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 1)) {
        return;
    }
    const templates::LowerName name(argv[0], static_cast<int>(std::strlen(argv[0])));
    // Parsing the body or copying the names can throw before Define has received the macro, so
    // until then this function must delete it.
    auto* pMacro = new CMacroValue;
    try {
        pMacro->SetBody(argv[1]);
        std::vector<CString> parameters;
        // Everything after the body, up to the NULL, is a parameter name. The names are
        // lower-cased like the macro's own, so a definition may write them in any case.
        for (int i = 2; argv[i]; ++i) {
            const templates::LowerName parameter(argv[i], static_cast<int>(std::strlen(argv[i])));
            parameters.emplace_back(parameter.Get(), parameter.GetLength());
        }
        pMacro->SetParameters(std::move(parameters));
    } catch (...) {
        delete pMacro;
        throw;
    }
    templates::Define(pScope, m_pTarget ? m_pTarget : pScope, name.Get(), pMacro, pOut);
}

// Runs one call: counts the arguments, builds the table of bound names on the stack or heap, then
// expands the body in a local scope. The values and tables are declared before that scope, so they
// outlive it; keep that order, because the scope only refers to them.
void CMacroValue::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) {
    // The body may redefine or remove this very macro, which deletes this object: from here on
    // only the call's own references are used.
    const std::shared_ptr<const templates::ParsedTemplate> pBody = m_pBody;
    const std::shared_ptr<const std::vector<CString>> pParameters = m_pParameters;
    static LPCSTR const kNoArguments[] = {nullptr};
    // A call may come without an argument vector. The empty one lets the count and argTag work
    // without a null check.
    LPCSTR* const args = argv ? argv : const_cast<LPCSTR*>(kNoArguments);
    int count = 0;
    // The count comes from the terminating NULL, not from argc, and is what argcount reports.
    while (args[count]) {
        ++count;
    }
    (void)argc;

    // The call's values live here and are bound into the local scope, not stored in it (so a
    // call allocates nothing for them); a macro of many parameters takes its arrays from the
    // heap. As when they were stored in the order arg, the parameters, argcount (a later name
    // replacing an earlier one), the bindings run backwards: the first entry of a name wins.
    const size_t nParameters = pParameters ? pParameters->size() : 0;
    std::array<std::optional<CStringPtrValue>, kBoundParameters> fixedValues;
    std::array<templates::BoundValue, kBoundParameters + 2> fixedBound;
    std::vector<std::optional<CStringPtrValue>> moreValues;
    std::vector<templates::BoundValue> moreBound;
    std::optional<CStringPtrValue>* pValues = fixedValues.data();
    templates::BoundValue* pBound = fixedBound.data();
    // The two extra table entries are for arg and argcount: nine parameters need nine values and
    // eleven entries. Both vectors get their full size here, so the pointers taken from them stay
    // valid.
    if (nParameters > kBoundParameters) {
        moreValues.resize(nParameters);
        moreBound.resize(nParameters + 2);
        pValues = moreValues.data();
        pBound = moreBound.data();
    }
    CMacroArgumentTag argTag(args, count);
    CIntRefValue countValue(&count);
    int nBound = 0;
    pBound[nBound++] = {templates::names::kArgCount, kArgCountName.length, kArgCountName.hash,
                        &countValue};
    // For parameters x and y the table reads argcount, y, x, arg. So a parameter called argcount
    // is hidden by the count, one called arg hides the argument tag, and of two equal names the
    // later one wins.
    for (size_t i = nParameters; i-- > 0;) {
        const CString& parameter = (*pParameters)[i];
        // A parameter without an argument is bound to the empty text, which also keeps an outer
        // variable of that name from showing through. Arguments beyond the parameters are reached
        // through arg only.
        pValues[i].emplace(static_cast<int>(i) < count ? args[i] : "");
        pBound[nBound++] = {parameter.GetString(), parameter.GetLength(), HashKey(parameter),
                            &*pValues[i]};
    }
    pBound[nBound++] = {templates::names::kArg, kArgName.length, kArgName.hash, &argTag};

    CVariableScope local(pScope, kMacroScopeBuckets);
    local.Bind(pBound, nBound);
    if (pBody) {
        local.Expand(pOut, *pBody);
    }
}

// Installs a new list instead of changing the old one, which a running call may still hold.
void CMacroValue::SetParameters(std::vector<CString> parameters) {
    m_pParameters = parameters.empty()
                        ? nullptr
                        : std::make_shared<const std::vector<CString>>(std::move(parameters));
}

// Replaces the pointer to the parsed body, so a call already running keeps the form it started
// with. An empty text leaves no parsed body, and Emit then expands nothing.
void CMacroValue::SetBody(LPCSTR text) {
    m_strMacroText = text;
    const int nLength = m_strMacroText.GetLength();
    m_pBody =
        nLength > 0 ? templates::ParsedTemplateFor(m_strMacroText.GetString(), nLength) : nullptr;
}

// Valid indexes run from 0 to m_argc - 1; with two arguments, index 2 appends nothing, as does an
// empty index. The argument is expanded in the scope where the tag is called, so it can see the
// macro's local names.
void CMacroArgumentTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 0) || !argv[0][0]) {
        return;
    }
    const int index = templates::TextToInt(argv[0]);
    if (index < 0 || index >= m_argc) {
        return;
    }
    ExpandText(pScope, pOut, m_argv[index]);
}

namespace templates {

void SetTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!HasArgument(argv, 1)) {
        return;
    }
    const LowerName name = LowerArgument(argv[0]);
    // Stays null when the name is not found, and the calling scope then becomes the target.
    CVariableScope* pHolder = nullptr;
    if (!name.HasNul()) {
        pScope->FindValue(name.Get(), &pHolder);
    }
    Define(pScope, pHolder ? pHolder : pScope, name.Get(), new CTextValue(CString(argv[1])), pOut);
}

void DefinedTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!HasArgument(argv, 0)) {
        return;
    }
    const LowerName name = LowerArgument(argv[0]);
    // Whatever kind of value is found counts, a macro or tag as much as a text, and it is not
    // expanded.
    if (pScope->FindValue(name.Get(), nullptr)) {
        pOut->AppendChar('T');
    }
}

void EvalTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    // The texts run in order in the calling scope, so a name defined there by one text is visible
    // to the next.
    for (int i = 0; argv && argv[i]; ++i) {
        ExpandText(pScope, pOut, argv[i]);
    }
}

void GrowByTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!HasArgument(argv, 0)) {
        return;
    }
    const int step = TextToInt(argv[0]);
    // The step is held between 0 and kMaxGrowBy: -3 becomes 0 and 5000000 becomes 1048576.
    pOut->SetGrowBy(step < 0 ? 0 : (step > kMaxGrowBy ? kMaxGrowBy : step));
}

void CallTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!HasArgument(argv, 0)) {
        return;
    }
    const LowerName name = LowerArgument(argv[0]);
    int count = 0;
    while (argv[1 + count]) {
        ++count;
    }
    // The called name sees the vector from its second entry on and shares its NULL. For the
    // arguments m, a, b it receives a, b and a count of 2; with the name alone, an empty vector.
    pScope->CallValue(pOut, name.Get(), argv + 1, count);
}

}  // namespace templates

void RegisterVariableTags(CVariableScope* pHandlers) {
    namespace names = templates::names;
    // Each name gets an object of its own, also where two names share a class, because replacing
    // or removing a name deletes its value.
    pHandlers->SetValue(names::kVar, new CDefineVariableTag);
    pHandlers->SetValue(names::kSet, new templates::SetTag);
    pHandlers->SetValue(names::kMacro, new CDefineMacroTag);
    pHandlers->SetValue(names::kDefMacro, new CDefineMacroTag);
    pHandlers->SetValue(names::kDefined, new templates::DefinedTag);
    pHandlers->SetValue(names::kEval, new templates::EvalTag);
    pHandlers->SetValue(names::kGrowBy, new templates::GrowByTag);
    pHandlers->SetValue(names::kCall, new templates::CallTag);
}

void RegisterRequestScopeTags(CVariableScope* pRequestScope) {
    namespace names = templates::names;
    // These definers are stored in the very scope they aim at, which is why a plain pointer is
    // enough for the target.
    pRequestScope->SetValue(names::kGlobalVar, new CDefineVariableTag(pRequestScope));
    pRequestScope->SetValue(names::kGlobalMacro, new CDefineMacroTag(pRequestScope));
    pRequestScope->SetValue(names::kGlobalDefMacro, new CDefineMacroTag(pRequestScope));
}
