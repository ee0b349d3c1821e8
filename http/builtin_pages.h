// The built-in page templates of the HTTP service and the names they use.
//
// Each page is a short template text expanded in the request scope when the service answers
// with it (CHttpService::ExpandPage); the status it goes with is noted beside it. Values that
// come from a request or a tag are bound HTML-escaped before a page shows them (the redirect
// target, the tag error's texts), so a page never echoes markup it was sent.
//
// Constant data; no state.
#pragma once

namespace http::pages {

inline constexpr char kNotImplemented[] =  // 501
    "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><H1>Not Implemented</H1>"
    "<P>The server does not support this request.</P></BODY></HTML>";
inline constexpr char kSimpleRequestRefused[] =  // 501, a version-less request other than GET
    "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><H1>Not Implemented</H1>"
    "<P>Only GET is supported without a protocol version.</P></BODY></HTML>";
inline constexpr char kNotFound[] =  // 404
    "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>Not Found</H1>"
    "<P>The requested document was not found on this server.</P></BODY></HTML>";
inline constexpr char kUnauthorized[] =  // 401
    "<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD><BODY><H1>Unauthorized</H1>"
    "<P>This document requires a valid user name and password.</P></BODY></HTML>";
inline constexpr char kServerError[] =  // 500
    "<HTML><HEAD><TITLE>500 Internal Server Error</TITLE></HEAD><BODY>"
    "<H1>Internal Server Error</H1><P>The server could not complete the request.</P>"
    "</BODY></HTML>";
inline constexpr char kNotAcceptable[] =  // 400, content negotiation
    "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD><BODY><H1>Not Acceptable</H1>"
    "<P>The document is not of a type the request accepts.</P></BODY></HTML>";
inline constexpr char kBadRequest[] =  // 400, a request head the server will not read
    "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD><BODY><H1>Bad Request</H1>"
    "<P>The request could not be read.</P></BODY></HTML>";
inline constexpr char kEntityTooLarge[] =  // 413, a form body over the cap
    "<HTML><HEAD><TITLE>413 Request Entity Too Large</TITLE></HEAD><BODY>"
    "<H1>Request Entity Too Large</H1><P>The request body is too large.</P></BODY></HTML>";
inline constexpr char kTagError[] =  // 200, a tag failed in a template page
    "<HTML><HEAD><TITLE>Template Error</TITLE></HEAD><BODY><H1>Template Error</H1>"
    "<P>%message% (%errcode%)</P><P>%detail%</P></BODY></HTML>";
inline constexpr char kRedirect[] =  // 302
    "<HTML><HEAD><TITLE>302 Moved Temporarily</TITLE></HEAD><BODY><H1>Moved</H1>"
    "<P>This document has moved <A HREF=\"%target%\">here</A>.</P></BODY></HTML>";
// 200, a directory without a default document while listings are on: the entries of
// %listingdirectory% (its physical path with a trailing '/'), dot names and rule files left
// out, directories with a trailing '/', every name escaped for text and attribute alike.
inline constexpr char kDirectoryListing[] =
    "<HTML><HEAD><TITLE>Index of %htmlescape(%url_path%)</TITLE></HEAD><BODY>"
    "<H1>Index of %htmlescape(%url_path%)</H1>\r\n<TABLE>"
    "<TR><TH>Name</TH><TH>Size</TH><TH>Modified (GMT)</TH><TH>Description</TH></TR>\r\n"
    "%listdir(%listingdirectory%*,"
    "<TR><TD><A HREF=\"%htmlescape(%urlencode(%filename%)%if(%isdir%,/))\">"
    "%htmlescape(%filename%)%if(%isdir%,/)</A></TD>"
    "<TD>%if(%isdir%,-,%filesize%)</TD><TD>%formatgmtime(%modified%)</TD>"
    "<TD>%htmlescape(%filedescription(%fullpath%))</TD></TR>\r\n,h)"
    "</TABLE></BODY></HTML>";
// 500, a program that could not be run or whose head could not be read: the HTTP default
// variable of that name (http/default_variables.h), so a site can replace the page.
inline constexpr char kCgiError[] = "%cgierrorpage%";
// 404, an image map that did not open and a click on a map that hit no region: HTTP default
// variables too.
inline constexpr char kImageMapMissing[] = "%imagemapmissingpage%";
inline constexpr char kImageMapNoRegion[] = "%imagemapnoregionpage%";
// What %defaulttext expands.
inline constexpr char kDefaultText[] = "<P>%site_name%</P>";

// The names the pages read.
inline constexpr char kRedirectTarget[] = "target";
inline constexpr char kTagErrorMessage[] = "message";
inline constexpr char kTagErrorCode[] = "errcode";
inline constexpr char kTagErrorDetail[] = "detail";
inline constexpr char kListingDirectory[] = "listingdirectory";

// What a tag error page says for an exception that is not a tag error.
inline constexpr char kUnknownTagErrorMessage[] = "The template could not be expanded";
inline constexpr char kUnknownTagErrorDetail[] = "An unexpected exception ended the page.";

}  // namespace http::pages
