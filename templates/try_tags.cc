/*
 * Runs a template body with its errors caught, and raises such errors on request. TryTag expands
 * the body straight into the caller's buffer under a local scope; on failure it cuts the buffer
 * back to its earlier length, binds the error's parts in that scope and expands the handler there.
 * ThrowTag raises the CTagError that the nearest enclosing TryTag catches.
 */
#include "templates/try_tags.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "base/text_buffer.h"
#include "platform/exceptions.h"
#include "templates/number_text.h"
#include "templates/pass_through.h"
#include "templates/reference_values.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace templates {
namespace {

void ExpandText(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR text) {
    pScope->Expand(pOut, text, static_cast<int>(std::strlen(text)));
}

// Binds the caught error's parts for the handler.
void BindError(CVariableScope& local, const CTagError& error) {
    char code[16];
    // The longest 32-bit value, -2147483648, takes 11 characters and a NUL, so 16 bytes are
    // enough.
    std::snprintf(code, sizeof code, "%d", error.m_nCode);
    local.SetValue(names::kErrorCode, new CTextValue(CString(code)));
    local.SetValue(names::kErrorText, new CTextValue(error.m_strMessage));
    local.SetValue(names::kErrorDetail, new CTextValue(error.m_strDetail));
}

void BindUnknownError(CVariableScope& local) {
    local.SetValue(names::kErrorCode, new CTextValue(CString("-1")));
    local.SetValue(names::kErrorText, new CStringPtrValue(names::kUnknownErrorText));
    local.SetValue(names::kErrorDetail, new CStringPtrValue(names::kUnknownErrorDetail));
}

}  // namespace

void TryTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!argv || !argv[0]) {
        return;
    }
    LPCSTR handler = argv[1];
    CVariableScope local(pScope);
    local.SetValue(names::kTryMarker, new CStringPtrValue(names::kTryMarkerText));
    const int nMark = pOut->GetLength();

    std::optional<CTagError> caught;
    bool bUnknown = false;
    try {
        ExpandText(&local, pOut, argv[0]);
        return;
    } catch (const CTagError& error) {
        // The error is copied because the handler runs after the catch block, when the exception
        // object is gone.
        caught.emplace(error);
    } catch (const TryPassThrough&) {
        // This clause must stay ahead of the catch-all, which would otherwise turn a page-ending
        // exception into a handled error.
        throw;  // the budget overrun, an HTTP error, a redirect
    } catch (CException* pException) {
        // Exceptions thrown by pointer are released through their own Delete; nothing later reads
        // the object.
        pException->Delete();
        bUnknown = true;
    } catch (...) {
        bUnknown = true;
    }

    // Withdraw what the body appended, then run the handler outside the catch.
    pOut->SetLength(nMark);
    // Without a handler the error ends here and the tag leaves no output.
    if (!handler) {
        return;
    }
    if (bUnknown) {
        BindUnknownError(local);
    } else {
        BindError(local, *caught);
    }
    ExpandText(&local, pOut, handler);
}

void ThrowTag::Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) {
    if (!argv || !argv[0]) {
        return;
    }
    const int code = argv[1] ? TextToInt(argv[1]) : 0;
    // argv[2] is read only when argv[1] exists, since the list ends at its first NULL; a lone text
    // gives code 0 and an empty detail.
    throw CTagError(argv[0], code, argv[1] && argv[2] ? argv[2] : "");
}

}  // namespace templates

void RegisterExceptionTags(CVariableScope* pHandlers) {
    namespace names = templates::names;
    pHandlers->SetValue(names::kTry, new templates::TryTag);
    pHandlers->SetValue(names::kTryMode, new CStringPtrValue(names::kModeAllLiteral));
    pHandlers->SetValue(names::kThrow, new templates::ThrowTag);
}
