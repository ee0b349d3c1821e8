// The table pages that the HTTP sheet and the site sheet both have, in their tab order: the
// variables (with the HTTP level's built-in names), the start-up template, the content types,
// the type texts, the redirects and the named records, each pointed at the table of the same
// name in the HTTP configuration or the site (both name them alike).
//
// The pages belong to this object; the tables to the owner's working copy. The window thread.
#pragma once

#include "admin/content_type_page.h"
#include "admin/module_list_page.h"
#include "admin/named_record_page.h"
#include "admin/redirect_list_page.h"
#include "admin/type_text_page.h"
#include "admin/variable_list_page.h"
#include "config/default_variables.h"

namespace admin {

struct HttpTablePages {
    template <class Owner>
    explicit HttpTablePages(Owner& owner) {
        variables.m_pScope = &owner.m_Variables;
        variables.m_pDefaults = config::DefaultVariables(config::VariableLevel::kHttp);
        startupTemplate.m_pText = &owner.m_strStartupTemplate;
        contentTypes.m_pTable = &owner.m_ContentTypes;
        typeTexts.m_pTable = &owner.m_Texts;
        typeTexts.m_pContentTypes = &owner.m_ContentTypes;
        redirects.m_pRedirects = &owner.m_PathTable;
        namedRecords.m_pRecords = &owner.m_HandlerRecords;
    }

    CVariableListPage variables;
    CModuleListPage startupTemplate;
    CContentTypePage contentTypes;
    CTypeTextPage typeTexts;
    CRedirectListPage redirects;
    CNamedRecordPage namedRecords;
};

}  // namespace admin
