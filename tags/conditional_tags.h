// The conditional tags: if, select, not, and, or, while, do and the constant false.
//
// A condition is any template text; it holds when it expands to at least one byte. Test tags
// append 'T' for true and nothing for false, so one test's output is another's condition.
// if, and, or, while and do get some or all of their arguments as written (their argument mode
// texts, bound next to them) and expand them themselves, in the scope they were called in, only
// when and as often as they need. while and do set no limit of their own: each pass is charged
// to the expansion budget, which ends a loop that never stops.
//
// The handler objects have no state and are shared by every thread; scratch buffers live on
// the calling thread for one call. No lock is taken. An exception raised while a text is
// expanded passes through; what was appended to the output stays.
#pragma once

#include "templates/template_value.h"

class CVariableScope;

// Binds, in this order: if, 'if, select, not, and, 'and, or, 'or, false, while, 'while, do,
// 'do (existing bindings replaced).
void RegisterConditionTags(CVariableScope* pHandlers);

namespace templates {

// %if(condition, then, else): the condition arrives expanded, the texts as written; expands
// then or else. Nothing when the condition or the chosen text is missing.
class IfTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

// %select(c1, t1, c2, t2, ..., default): all expanded; expands (again) the text after the first
// non-empty condition, else the final default of an odd count.
class SelectTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

// %not(text): 'T' when the argument is present and empty.
class NotTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

// %and(t1, t2, ...): texts as written, expanded in order until one yields nothing; 'T' when
// all yield something (also with no arguments).
class AndTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

// %or(t1, t2, ...): texts as written, expanded in order; 'T' at the first that yields
// something.
class OrTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

// %while(condition, body): both as written; expands the body while the condition yields
// something.
class WhileTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

// %do(body, condition): both as written; expands the body, then again while the condition
// yields something.
class DoTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

}  // namespace templates
