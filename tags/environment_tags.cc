// The environment tag: %getenv(name) appends the value of the server process's environment
// variable of that name; nothing when the name is missing, the variable is not set or its value
// is empty. The server does not change its environment while it runs, so nothing is locked; the
// handler object has no state and is shared by every thread.
#include "base/text_buffer.h"
#include "platform/environment.h"
#include "tags/module_registrars.h"
#include "templates/tag_arguments.h"
#include "templates/tag_names.h"
#include "templates/template_value.h"
#include "templates/variable_scope.h"

namespace templates {
namespace {

class GetEnvTag : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) override {
        if (CountArguments(argv) == 0) {
            return;
        }
        const DWORD size = GetEnvironmentVariableA(argv[0], nullptr, 0);
        if (size <= 1) {
            return;  // not set, or empty
        }
        CString value;
        const DWORD length =
            GetEnvironmentVariableA(argv[0], value.GetBuffer(static_cast<int>(size)), size);
        value.ReleaseBuffer(length < size ? static_cast<int>(length) : 0);
        pOut->Append(value);
    }
};

}  // namespace
}  // namespace templates

void RegisterEnvironmentTags(CVariableScope* pHandlers) {
    templates::BindTag(pHandlers, templates::names::kGetEnv, new templates::GetEnvTag);
}
