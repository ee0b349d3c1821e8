// chat::RequestValues: the template values of one chat request (the reader's form and options,
// the client, the server's name, port and scheme), and their place in the request's scope.
//
// Bind stores them in the request scope. A live page waiting for its next message keeps only
// what it needs to build its next part: Release takes out of the scope every value Bind stored
// that is still there (a page may have defined one of the names again in the request scope: its
// own value stays), and with them the scope's bucket array when nothing else is left in the
// scope; Restore stores the released ones again, made afresh from the same form and texts, so
// the next part sees what the first one saw.
//
// The values point into the form and into this object: both outlive every use of the scope's
// values (the request's handler owns all three). Belongs to one request; no lock.
#pragma once

#include <array>

#include "platform/string.h"
#include "platform/types.h"

class CChatForm;
class CTemplateValue;
class CVariableScope;

namespace chat {

class RequestValues {
  public:
    // The number of names Bind stores.
    static constexpr int kCount = 17;

    RequestValues() = default;
    RequestValues(const RequestValues&) = delete;
    RequestValues& operator=(const RequestValues&) = delete;

    // Stores every value in scope; the form and this object must stay where they are while the
    // scope holds them. Set the fields below first.
    void Bind(CVariableScope& scope, CChatForm& form);
    // Takes the bound values that are still in scope out of it (deleted); none when already
    // released.
    void Release(CVariableScope& scope);
    // Stores the released values again; nothing when none is released.
    void Restore(CVariableScope& scope);

    CString m_strClient;      // the client's host name, or its address without one
    CString m_strServerName;  // the local host name, HTML-escaped
    const int* m_pPort = nullptr;
    BOOL m_bSecure = FALSE;

  private:
    // The value of the name at nIndex of the table (chat_request_values.cc).
    CTemplateValue* Make(int nIndex);

    CChatForm* m_pForm = nullptr;
    std::array<bool, kCount> m_bReleased{};
};

}  // namespace chat
