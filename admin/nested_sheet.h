// A sheet opened from a page of another sheet, on a working copy: the services page's three
// service sheets and the site list's site sheet.
//
// RunNestedSheet builds a CConfigSheet with the caption, modal to the owner page's window,
// first page selected, adds the pages that are not NULL in order and runs it. On IDOK it calls
// copyBack (the working copy into the owner's object) and then, when the nested sheet's flag is
// set, sets the owner's sheet's flag; on any other end it does neither, so a cancelled sheet
// leaves the owner's object as it was. The result of DoModal.
//
// The pages and the working copy belong to the caller. The window thread only.
#pragma once

#include <functional>
#include <initializer_list>

#include "admin/property_page.h"
#include "platform/types.h"

namespace admin {

int RunNestedSheet(CPropertyPage& owner, LPCSTR pszCaption,
                   std::initializer_list<CPropertyPage*> pages,
                   const std::function<void()>& copyBack);

}  // namespace admin
