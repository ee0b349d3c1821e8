// The HTTP level's default template variables: page texts that a site variable of the same
// name replaces.
//
// The texts are string resources of the HTTP service; InstallHttpDefaultVariables registers
// them and installs the table for the HTTP level (config/default_variables.h), so the
// configuration loads them into the HTTP-wide variables. Built-in pages that name one of these
// variables (http/builtin_pages.h) then show the site's own text when it has one. Runs once on
// the starting thread, before the configuration is first loaded.
#pragma once

#include "platform/types.h"

class CVariableScope;

namespace http {

// The string resources of the HTTP default variables.
inline constexpr UINT kCgiErrorPageString = 0x6100;
inline constexpr UINT kImageMapMissingPageString = 0x6101;
inline constexpr UINT kImageMapNoRegionPageString = 0x6102;
// Their descriptions, as the variable page shows them.
inline constexpr UINT kCgiErrorPageDescription = 0x6110;
inline constexpr UINT kImageMapMissingPageDescription = 0x6111;
inline constexpr UINT kImageMapNoRegionPageDescription = 0x6112;

void InstallHttpDefaultVariables();

// The built-in text of a default variable (its string resources joined); NULL for a name that
// is not in the table.
LPCSTR DefaultVariableText(LPCSTR name);

// The template of a built-in page that names the default variable name (pageTemplate, e.g.
// "%name%"): pageTemplate itself when some scope of the chain holds the name, else (a
// configuration loaded without the defaults) the variable's built-in text.
LPCSTR DefaultPageTemplate(CVariableScope* pScope, LPCSTR name, LPCSTR pageTemplate);

}  // namespace http
