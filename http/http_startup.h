// Creating the HTTP service instances from the saved configuration at server start.
//
// CreateHttpServices is the HTTP slot of core::ServerHooks (server/server_control.h): it loads
// the HTTP configuration (CHttpServerConfig, config/http_settings.h), makes one CHttpService
// per enabled site, then installs the configuration's HTTP-wide tables into the program-wide
// objects (config/global_config.h); StartServer then starts the instances with the others.
// InstallHttpServiceHooks puts it into the server's hooks, with the rule-file cache as the
// services' caches (http/rule_file_cache.h), the server-wide users, groups and host names when
// no other loader is set (the host-name table with a reverse lookup that parks a connection
// fiber, fibers/reverse_lookup.h), and keeps the other slots.
//
// Runs on the thread that starts the server, like every hook.
#pragma once

class CTextBuffer;

namespace http {

void CreateHttpServices(CTextBuffer* pOut);
// Reads the program account (the HTTP key's ProgramAccountValue; empty: "nobody"), the
// account that programs of sites without an account of their own run as when the server runs
// as root, and logs which it is.
void LoadProgramAccount();
void InstallHttpServiceHooks();

}  // namespace http
