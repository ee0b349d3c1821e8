// The variable and macro tags: templates that define names, and a few meta-operations.
//
// %var(name, text) stores a text and %macro(name, body, parameters...) (also defmacro) a macro
// in the scope the tag is called in; %set(name, text) stores the text where the chain already
// defines the name (in the calling scope when nowhere). The request-scope forms globalvar,
// globalmacro and globaldefmacro, bound into every request scope by RegisterRequestScopeTags,
// aim at that request scope, so a loop or macro body can define for the rest of the page. A
// definition aimed at a frozen shared scope goes to a scope of the caller's own instead
// (templates/definition_scope.h). All arguments arrive expanded (no mode texts): a macro body
// whose tags are to run at call time is passed with the single-quote prefix.
//
// A macro call expands the body in a new local scope below the calling scope, with one name
// per parameter (the argument text as received), arg (%arg(i): argument i expanded again) and
// argcount, bound into it from the call's stack rather than stored (CVariableScope::Bind). The
// body is parsed once, at the definition (templates/parsed_template.h); a call holds its own
// references to the parsed body and the parameter names, so a macro that redefines or removes
// itself while it runs keeps its running text.
//
// %defined(name) tests the chain; %eval(texts...) expands each text again; %growby(step) sets
// the output buffer's growth step; %call(name, arguments...) calls a computed name.
//
// The handler objects are shared and stateless (a definer's target is fixed at binding); a
// request scope's definers belong to its request's thread. No lock is taken.
#pragma once

#include <memory>
#include <vector>

#include "platform/collections.h"
#include "platform/string.h"
#include "templates/parsed_template.h"
#include "templates/template_value.h"

class CVariableScope;

// Binds var, set, macro, defmacro, defined, eval, growby and call into the handler scope.
void RegisterVariableTags(CVariableScope* pHandlers);
// Binds globalvar, globalmacro and globaldefmacro into the request scope, aimed at it.
void RegisterRequestScopeTags(CVariableScope* pRequestScope);

// %var(name, text): a CTextValue under the name in m_pTarget (NULL: the calling scope).
class CDefineVariableTag : public CTemplateValue {
  public:
    explicit CDefineVariableTag(CVariableScope* pTarget = nullptr) : m_pTarget(pTarget) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    CVariableScope* m_pTarget;  // not owned
};

// %macro(name, body, parameter names...): a CMacroValue under the name, target as above.
class CDefineMacroTag : public CTemplateValue {
  public:
    explicit CDefineMacroTag(CVariableScope* pTarget = nullptr) : m_pTarget(pTarget) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    CVariableScope* m_pTarget;  // not owned
};

// A defined macro. GetText is the base's (a macro saves and copies as the empty text).
class CMacroValue : public CTemplateValue {
  public:
    CMacroValue() = default;
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    // Sets the body: its text and its parsed form.
    void SetBody(LPCSTR text);
    // Sets the parameter names: lower case, in the order given.
    void SetParameters(std::vector<CString> parameters);

    CString m_strMacroText;  // set by SetBody only

  private:
    std::shared_ptr<const templates::ParsedTemplate> m_pBody;   // NULL for an empty body
    std::shared_ptr<const std::vector<CString>> m_pParameters;  // NULL for none
};

// %arg(index) inside a macro body: that argument of the call, expanded again.
class CMacroArgumentTag : public CTemplateValue {
  public:
    CMacroArgumentTag(LPCSTR* argv, int argc) : m_argv(argv), m_argc(argc) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    LPCSTR* m_argv;  // not owned: the call's argument vector
    int m_argc;
};

namespace templates {

class SetTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

class DefinedTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

class EvalTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

// The step is capped at kMaxGrowBy: it only tunes allocation, and a page must not make the
// next append reserve gigabytes.
class GrowByTag : public CTemplateValue {
  public:
    static constexpr int kMaxGrowBy = 1 << 20;
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

class CallTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

}  // namespace templates
