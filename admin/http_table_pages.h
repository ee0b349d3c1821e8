// The table pages that the HTTP sheet and the site sheet both have, in their tab order: the
// variables (with the HTTP level's built-in names) and the start-up template, the virtual
// directories (with the owner's user and group maps for their access rules), the content
// types, the type texts, the redirects and the named records, each pointed at the table of the
// same name in the HTTP configuration or the site (both name them alike). The site sheet puts
// its access page between the start-up template and the virtual directories.
//
// The pages belong to this object; the tables to the owner's working copy. The window thread.
#pragma once

#include "admin/content_type_page.h"
#include "admin/named_record_page.h"
#include "admin/redirect_list_page.h"
#include "admin/shared_pages.h"
#include "admin/type_text_page.h"
#include "admin/virtual_directory_page.h"

namespace admin {

struct HttpTablePages {
    template <class Owner>
    explicit HttpTablePages(Owner& owner) : scripts(owner, config::VariableLevel::kHttp) {
        virtualDirectories.m_pTable = &owner.m_VirtualDirectories;
        virtualDirectories.m_pUsers = &owner.m_Users;
        virtualDirectories.m_pGroups = &owner.m_Groups;
        contentTypes.m_pTable = &owner.m_ContentTypes;
        typeTexts.m_pTable = &owner.m_Texts;
        typeTexts.m_pContentTypes = &owner.m_ContentTypes;
        redirects.m_pRedirects = &owner.m_PathTable;
        namedRecords.m_pRecords = &owner.m_HandlerRecords;
    }

    ScriptPages scripts;
    CVirtualDirectoryPage virtualDirectories;
    CContentTypePage contentTypes;
    CTypeTextPage typeTexts;
    CRedirectListPage redirects;
    CNamedRecordPage namedRecords;
};

}  // namespace admin
