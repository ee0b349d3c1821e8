// The whole-configuration copies of the services page.
#include "admin/service_copies.h"

namespace admin {

namespace {

// The parts that both service configurations have.
template <class Config>
void CopyServiceWide(Config& target, const Config& source) {
    // Both service classes name these members alike, so one template serves them; a member added
    // to only one of the classes belongs in that class's own copy function.
    target.m_Users = source.m_Users;
    target.m_Groups = source.m_Groups;
    // The parent is copied as a pointer, so afterwards both objects name the same parent scope;
    // only the table of own entries is assigned.
    target.m_Variables.m_pParent = source.m_Variables.m_pParent;
    target.m_Variables.m_Table = source.m_Variables.m_Table;
    target.m_strStartupTemplate = source.m_strStartupTemplate;
}

}  // namespace

// The same function fills the working copy and writes it back. A setting left out here would be
// missing from the nested sheet, and its edit would be lost on OK.
void CopyHttpConfig(CHttpServerConfig& target, const CHttpServerConfig& source) {
    using SiteList = CList<CHttpSiteSettings, const CHttpSiteSettings&>;
    // The cast selects the assignment of the list base, which replaces the sites alone; the other
    // members follow one by one.
    static_cast<SiteList&>(target) = static_cast<const SiteList&>(source);
    CopyServiceWide(target, source);
    target.m_VirtualDirectories = source.m_VirtualDirectories;
    target.m_PathTable = source.m_PathTable;
    target.m_ContentTypes = source.m_ContentTypes;
    target.m_Texts = source.m_Texts;
    target.m_HandlerRecords = source.m_HandlerRecords;
    target.m_Modules = source.m_Modules;
}

void CopyChatConfig(CChatServerConfig& target, const CChatServerConfig& source) {
    using ServiceList = CList<CChatSettings, const CChatSettings&>;
    static_cast<ServiceList&>(target) = static_cast<const ServiceList&>(source);
    CopyServiceWide(target, source);
}

}  // namespace admin
