// What the template core throws, who throws it and who catches it.
//
//   CTagError (templates/tag_error.h), by value  a tag's failure inside a try tag:
//       ReportTagError (the database, run-program and mail tags) and the %throw tag
//       (templates/try_tags). Caught by the try tag (its handler runs), by a check template
//       (config::RunCheckTemplate: the check fails) and by the template page
//       (CHttpService::SendFile, http/file_response.cc: the tag-error page).
//   templates::BudgetExceeded (templates/budget.h), by value  an expansion over its depth,
//       step or output limit, or a server stop: ExpansionBudget. Passes through every try tag;
//       the template page answers with the tag-error page, config::ExpandForEffects drops it.
//   templates::TryPassThrough (templates/pass_through.h)  the base of what no try tag may
//       catch: BudgetExceeded here, CHttpError and http::Redirect above (http/errors.h). The try
//       tag catches it only to rethrow it.
//
// The database module (tags/odbc) runs a page's query on its database thread and carries
// whatever the query threw back to the page's thread, where it is rethrown unchanged.
//
// Tags may also let through what the layers below throw (platform/errors.h): the try tag turns
// such an exception into an unknown error (code -1).
#pragma once

#include "templates/budget.h"
#include "templates/pass_through.h"
#include "templates/tag_error.h"
