// The notice to another machine's service after its configuration was changed from here: the
// question after a confirmed remote sheet, and the pause followed at once by a continue.
//
// PauseContinueRemoteService queries the service's state first: a failed query, or a stopped
// service (whose interrogation would fail), is FALSE and nothing is sent; a running service
// gets one pause and then, without waiting for it, one continue; a paused or pending one gets
// nothing (TRUE). OfferRemoteServiceReload asks a Yes/No question over pParent through the
// installed prompter and, on Yes, tells when the service could not be controlled.
//
// The calls block the window thread while the service control answers. No state.
#pragma once

#include "platform/svcctl.h"
#include "platform/types.h"
#include "platform/ui/window.h"

namespace admin {

BOOL PauseContinueRemoteService(platform::ServiceControl& control, LPCSTR pszService,
                                LPCSTR pszMachine);

void OfferRemoteServiceReload(platform::ui::Window* pParent, platform::ServiceControl& control,
                              LPCSTR pszService, LPCSTR pszMachine);

}  // namespace admin
