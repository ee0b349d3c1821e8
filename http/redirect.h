// http::Redirect: the exception that ends a template page with a redirect.
//
// The redirect tag (CRedirectTag, http/server_variables.h) throws it by value with the target
// it was given; the template-page code (CHttpService::SendFile, http/file_response.cc) catches
// it and answers with the redirect page for the target (CHttpService::SendStatusPage): the rest
// of the template is not expanded and nothing of the page is sent. Like CHttpError it derives
// from templates::TryPassThrough, so a try tag lets it through untouched.
//
// It owns its text; no lock.
#pragma once

#include "platform/string.h"
#include "templates/pass_through.h"

namespace http {

class Redirect : public templates::TryPassThrough {
  public:
    explicit Redirect(const CString& strTarget) : m_strTarget(strTarget) {}

    CString m_strTarget;  // the URL the client is sent to, as the tag gave it
};

}  // namespace http
