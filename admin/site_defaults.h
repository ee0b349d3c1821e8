// The values a new HTTP site is proposed with in the site list's Add: the fixed document root
// and default document names, and the numbers that differ from the class defaults. A new site
// closes a connection that sends nothing for 60 seconds, as the shipped example does: with no
// time-out as many idle clients as the connection limit could hold every slot for ever.
#pragma once

#include "platform/types.h"

namespace admin {

constexpr char kNewSiteDocumentRoot[] = "/var/www/portolan";
constexpr char kNewSiteDefaultDocuments[] = "index.html";
constexpr DWORD kNewSitePort = 80;
constexpr LONG kNewSiteConnectionLimit = 50;
constexpr DWORD kNewSiteTimeout = 60;
constexpr DWORD kNewSiteSecurePort = 443;

}  // namespace admin
