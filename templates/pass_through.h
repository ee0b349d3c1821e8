// templates::TryPassThrough: the mark of exceptions that no try tag may catch.
//
// The try tag turns a tag error, and any exception it does not know, into its error handler.
// Some exceptions must instead leave the whole template unchanged: the expansion budget's
// overrun (templates/budget.h), and the HTTP error and the redirect that a tag throws to end
// the request with a status or a redirect (http/errors.h). Their classes derive from this empty
// base, and the try tag rethrows anything derived from it untouched, without withdrawing
// output.
#pragma once

namespace templates {

class TryPassThrough {};

}  // namespace templates
