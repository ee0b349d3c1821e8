/*
 * Fills a handler scope from a caller-supplied table of registrar functions and, at shutdown, runs
 * the table's releasers, which get no scope to work on.
 */
#include "templates/handler_scope.h"

#include <cstring>

#include "templates/tag_names.h"
#include "templates/text_values.h"

CVariableScope g_HandlerScope;

namespace {

constexpr UINT kHandlerBuckets = 511;

}  // namespace

void BuildHandlerScope(CVariableScope* pScope, const templates::HandlerModules& modules) {
    // Emptied before the bucket count is set, so no entry is present when the buckets change.
    pScope->m_Table.RemoveAll();
    pScope->m_Table.InitHashTable(kHandlerBuckets, TRUE);
    // Bound before the registrars run, so a module that binds the same name replaces this
    // constant.
    pScope->AddValue(templates::names::kProduct,
                     static_cast<int>(std::strlen(templates::names::kProduct)),
                     new CTextValue(templates::names::kProductText));
    for (templates::HandlerModules::Registrar registrar : modules.registrars) {
        registrar(pScope);
    }
}

void FreeHandlerModules(const templates::HandlerModules& modules) {
    for (templates::HandlerModules::Releaser release : modules.releasers) {
        release();
    }
}
