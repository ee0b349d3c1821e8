/*
 * Supplies the built-in texts of three error pages, both as defaults for the configuration and as
 * a fallback for a request whose scopes lack them. The table rows hold only string ids, so the
 * texts must be registered before an id is resolved; both ways in therefore call RegisterStrings
 * first.
 */
#include "http/default_variables.h"

#include <cstring>
#include <mutex>

#include "config/default_variables.h"
#include "platform/string_resources.h"
#include "templates/tag_names.h"
#include "templates/variable_scope.h"

namespace http {
namespace {

constexpr platform::StringResource kStrings[] = {
    {kCgiErrorPageString,
     "<HTML><HEAD><TITLE>500 CGI Error</TITLE></HEAD><BODY><H1>CGI Error</H1>"
     "<P>The program for this request could not be run, or its answer could not be read.</P>"
     "</BODY></HTML>"},
    {kImageMapMissingPageString,
     "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>Image Map Not Found</H1>"
     "<P>The image map for this picture could not be read.</P></BODY></HTML>"},
    {kImageMapNoRegionPageString,
     "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>No Link Here</H1>"
     "<P>This part of the picture leads nowhere.</P></BODY></HTML>"},
    {kCgiErrorPageDescription, "The page sent when a CGI program cannot be run or answered badly"},
    {kImageMapMissingPageDescription, "The page sent when an image map file cannot be read"},
    {kImageMapNoRegionPageDescription,
     "The page sent when a click on an image map falls outside every region"},
};

// The row with the null name ends the table. DefaultVariableText walks until it meets that row, so
// new rows belong above it.
constexpr CTemplateVariableDefault kDefaults[] = {
    {templates::names::kCgiErrorPage, kCgiErrorPageString, 1, kCgiErrorPageDescription},
    {templates::names::kImageMapMissingPage, kImageMapMissingPageString, 1,
     kImageMapMissingPageDescription},
    {templates::names::kImageMapNoRegionPage, kImageMapNoRegionPageString, 1,
     kImageMapNoRegionPageDescription},
    {nullptr, 0, 0, 0},
};

void RegisterStrings() {
    static std::once_flag s_once;
    // Threads that arrive during the first registration wait until it has finished, so none goes
    // on to look up a string too early.
    std::call_once(s_once, [] {
        platform::RegisterStringResources(kStrings, sizeof kStrings / sizeof kStrings[0]);
    });
}

}  // namespace

void InstallHttpDefaultVariables() {
    RegisterStrings();
    config::SetDefaultVariables(config::VariableLevel::kHttp, kDefaults);
}

LPCSTR DefaultVariableText(LPCSTR name) {
    RegisterStrings();
    for (const CTemplateVariableDefault* p = kDefaults; p->m_pszName != nullptr; ++p) {
        // The comparison is case-sensitive, and name must not be null.
        if (std::strcmp(p->m_pszName, name) == 0) {
            return platform::FindStringResource(p->m_nFirstStringId);
        }
    }
    return nullptr;
}

LPCSTR DefaultPageTemplate(CVariableScope* pScope, LPCSTR name, LPCSTR pageTemplate) {
    // Only the presence of the name matters here; the value found is dropped, because the returned
    // template names the variable itself.
    if (pScope->FindValue(name, nullptr) != nullptr) {
        return pageTemplate;
    }
    LPCSTR builtIn = DefaultVariableText(name);
    return builtIn != nullptr ? builtIn : pageTemplate;
}

}  // namespace http
