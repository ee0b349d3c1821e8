// The try and throw tags: a template takes over its own errors.
//
// %try(body, handler) expands the body (as written) in a local scope that binds the try marker
// (templates/tag_names.h), so tags that report errors throw a CTagError instead of writing an
// error line. When the body raises a tag error, everything the body appended is withdrawn and
// the handler (when given) is expanded in the same local scope with errorcode, errortext and
// errordetail bound; an error raised by the handler goes to the enclosing try. Any other
// exception is handled the same way with code -1 and two fixed texts, except the ones that
// must end the whole page: anything marked templates::TryPassThrough (the expansion budget's
// overrun, the HTTP error and the redirect a tag ends the request with; templates/errors.h) is
// rethrown unchanged, without withdrawing output.
//
// %throw(text, code, detail) raises a CTagError {text, code in decimal (0 when missing),
// detail or the empty text}; it requires the text.
//
// The tags are stateless; the local scope belongs to the calling thread. No lock is taken.
#pragma once

#include "templates/template_value.h"

class CVariableScope;

// Binds try, 'try and throw (existing bindings replaced).
void RegisterExceptionTags(CVariableScope* pHandlers);

namespace templates {

class TryTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

class ThrowTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

}  // namespace templates
