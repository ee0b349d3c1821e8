// RunNestedSheet.
#include "admin/nested_sheet.h"

#include "admin/config_sheet.h"

namespace admin {

int RunNestedSheet(CPropertyPage& owner, LPCSTR pszCaption,
                   std::initializer_list<CPropertyPage*> pages,
                   const std::function<void()>& copyBack) {
    CConfigSheet sheet(pszCaption, owner.GetWindow(), 0);
    for (CPropertyPage* pPage : pages) {
        if (pPage != nullptr) {
            sheet.AddPage(pPage);
        }
    }
    const int nResult = sheet.DoModal();
    if (nResult == IDOK) {
        copyBack();
        // The nested sheet's flag dies with this local object, so it must be passed up here. An
        // unset flag is not copied: that would wipe out a mark the owner's sheet already carries.
        if (sheet.m_bModified && owner.GetSheet() != nullptr) {
            owner.GetSheet()->m_bModified = TRUE;
        }
    }
    return nResult;
}

}  // namespace admin
