/*
 * Has the server's service on another machine paused and continued, once the person at this one
 * agrees. OfferRemoteServiceReload puts the question and, on Yes, hands over to
 * PauseContinueRemoteService, whose FALSE turns into a second message. The service control, the
 * service name and the machine name come from the caller each time.
 */
#include "admin/remote_service.h"

#include "platform/prompter.h"

namespace admin {

BOOL PauseContinueRemoteService(platform::ServiceControl& control, LPCSTR pszService,
                                LPCSTR pszMachine) {
    DWORD dwState = 0;
    // The state is compared only when the query succeeded; after a failed one dwState would tell
    // nothing.
    if (!control.QueryServiceState(pszMachine, pszService, &dwState) ||
        dwState == SERVICE_STOPPED) {
        return FALSE;
    }
    if (dwState == SERVICE_RUNNING) {
        // The results do not matter: the continue follows whatever the pause did.
        control.ControlService(pszMachine, pszService, SERVICE_CONTROL_PAUSE);
        control.ControlService(pszMachine, pszService, SERVICE_CONTROL_CONTINUE);
    }
    // TRUE does not promise a reload: a paused service, or a running one that refused both
    // controls, ends here too.
    return TRUE;
}

void OfferRemoteServiceReload(platform::ui::Window* pParent, platform::ServiceControl& control,
                              LPCSTR pszService, LPCSTR pszMachine) {
    platform::Prompter* pPrompter = platform::GetPrompter();
    // With nobody to ask, nothing is sent to the service.
    if (pPrompter == nullptr) {
        return;
    }
    constexpr char kCaption[] = "Remote Administration";
    const CString strQuestion = CString("The configuration on ") + pszMachine +
                                " was changed. Pause and continue the server's service there?";
    if (pPrompter->MessageBox(pParent, strQuestion, kCaption, MB_YESNO | MB_ICONQUESTION) !=
        IDYES) {
        return;
    }
    if (!PauseContinueRemoteService(control, pszService, pszMachine)) {
        pPrompter->MessageBox(pParent,
                              CString("The server's service on ") + pszMachine +
                                  " cannot be controlled: it is not installed, not running, or "
                                  "not reachable.",
                              kCaption, MB_OK | MB_ICONEXCLAMATION);
    }
}

}  // namespace admin
