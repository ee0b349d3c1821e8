/*
 * Expands one template in a child scope built on the stack and turns the outcome into a yes or no:
 * written text gives TRUE, an empty buffer or a caught CTagError gives FALSE.
 */
#include "config/check_template.h"

#include "base/text_buffer.h"
#include "templates/reference_values.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace config {

BOOL RunCheckTemplate(const CString& strTemplate, CVariableScope* pScope, LPCSTR name1,
                      LPCSTR value1, LPCSTR name2, LPCSTR value2) {
    CVariableScope scope(pScope);
    scope.SetValue(name1, new CStringPtrValue(value1));
    scope.SetValue(name2, new CStringPtrValue(value2));
    scope.SetValue(templates::names::kTryMarker,
                   new CTextValue(CString(templates::names::kTryMarkerText)));
    CTextBuffer output(128, 128);
    try {
        scope.Expand(&output, strTemplate, strTemplate.GetLength());
    } catch (const CTagError&) {
        return FALSE;
    }
    // The length alone counts, so a template that writes a single 0 accepts too.
    return output.GetLength() > 0;
}

}  // namespace config
