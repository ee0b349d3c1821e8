/*
 * Chooses and writes the answer to a request for one file. SendFile settles everything that can
 * change the status or the length before it writes its own head: it negotiates the type, expands a
 * template page into memory and adds up the size of a range body. Refusals and failed tags leave
 * as exceptions, a redirect through SendStatusPage. The status and the count of body bytes are
 * left in the request. The small helpers build header values and part heads, and the two public
 * functions make the date and type decisions.
 */
#include "http/file_response.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/dates.h"
#include "base/shared_setting.h"
#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "base/url_html.h"
#include "http/builtin_pages.h"
#include "http/byte_ranges.h"
#include "http/http_error.h"
#include "http/http_service.h"
#include "http/redirect.h"
#include "http/request.h"
#include "http/responses.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/time.h"
#include "server/connection_stream.h"
#include "server/file_cache.h"
#include "templates/parsed_template.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"

namespace {

void WriteHeader(CConnectionStream* pConn, LPCSTR label, LPCSTR value) {
    http::WriteText(pConn, label);
    http::WriteText(pConn, value);
    http::WriteText(pConn, "\r\n", 2);
}

CString FormatDate(const SYSTEMTIME& st) {
    CString text;
    FormatHttpDateString(text, &st);
    return text;
}

// "first-last/size", the value of a Content-Range after its unit.
CString RangeText(const http::ByteRange& range, DWORD dwSize) {
    // Both ends are inclusive: the first 500 bytes of a 1200-byte file give "0-499/1200".
    CString text;
    text.Format("%u-%u/%u", range.dwFirst, range.dwLast, dwSize);
    return text;
}

// The head of one part of a multipart/byteranges body.
CString PartHead(const http::ByteRange& range, LPCSTR type, DWORD dwSize) {
    // SendFile builds this text twice for each range, once to count it into Content-Length and
    // once to write it. It must therefore depend on its arguments alone, or the announced length
    // and the body would disagree.
    CString head;
    head.Format("--%s\r\n%s%s\r\n%s%s\r\n\r\n", http::kRangeBoundary, http::kContentTypeLabel, type,
                http::kContentRangeLabel, static_cast<LPCSTR>(RangeText(range, dwSize)));
    return head;
}

CString ClosingBoundary() {
    CString text;
    // The two hyphens after the boundary mark the end of the whole multipart body.
    text.Format("--%s--\r\n", http::kRangeBoundary);
    return text;
}

// Binds the three names of the tag-error page (escaped: the texts may echo outside input).
void BindTagError(CVariableScope& scope, LPCSTR message, int nCode, LPCSTR detail) {
    namespace pages = http::pages;
    CTextBuffer escaped(128);
    HtmlEscape(escaped, message);
    scope.SetValue(pages::kTagErrorMessage, new CTextValue(escaped));
    // One buffer serves both texts, so it is emptied between them.
    escaped.SetLength(0);
    HtmlEscape(escaped, detail);
    scope.SetValue(pages::kTagErrorDetail, new CTextValue(escaped));
    char code[16];
    std::snprintf(code, sizeof code, "%d", nCode);
    scope.SetValue(pages::kTagErrorCode, new CTextValue(CString(code)));
}

FILETIME CurrentFileTime() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return ft;
}

// Only the pattern side may hold the wildcard. An empty pattern matches only an empty value.
bool PartMatches(const CString& pattern, const CString& value) {
    return pattern == "*" || pattern.CompareNoCase(value) == 0;
}

// Expands a template page from its parsed form, which is made on first use and kept with the
// file-cache entry until the entry's bytes change.
void ExpandCachedPage(CHttpRequest* pReq, CCachedFile* pFile, CTextBuffer* pOut) {
    const LPCSTR bytes = reinterpret_cast<LPCSTR>(pFile->GetBytes());
    const int nSize = static_cast<int>(pFile->m_dwSize);
    // An empty page leaves the output empty and is answered with a length of 0.
    if (!bytes || nSize <= 0) {
        return;
    }
    auto form = std::static_pointer_cast<const templates::ParsedTemplate>(pFile->GetParsedForm());
    // A kept form is used only while its source is as long as the entry's bytes are now. Otherwise
    // the page is parsed again and the new form replaces the old one.
    if (!form || form->Source().size() != static_cast<size_t>(nSize)) {
        CThreadHeapScope processHeap(0);  // kept beyond this request
        form = templates::ParsedTemplate::Parse(bytes, nSize);
        pFile->SetParsedForm(form);
    }
    pReq->m_Scope.Expand(pOut, *form);
}

}  // namespace

BOOL IsModifiedSince(HANDLE hFile, LPCSTR date) {
    platform::FileInfo info;
    if (!platform::GetFileInfo(hFile, &info)) {
        return TRUE;
    }
    const SYSTEMTIME st = ParseHttpDate(date);
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) {
        return TRUE;
    }
    const auto nSince = platform::UnixSecondsFromFileTime(ft);
    // A date later than our clock says nothing the client could have seen: send the file.
    if (nSince > platform::UnixSecondsFromFileTime(CurrentFileTime())) {
        return TRUE;
    }
    // Both sides are whole seconds, because an HTTP date has no fractions: a file written at 10.7
    // s counts as 10 and is not later than a date of 10. Equal times mean not modified.
    return info.nModifiedSeconds > nSince ? TRUE : FALSE;
}

BOOL AcceptMatches(LPCSTR type, LPCSTR acceptList) {
    if (type == nullptr) {
        type = "";
    }
    // These types pass before the list is looked at. The comparison here is case-sensitive, so a
    // type in other letter case still has to match the list.
    for (LPCSTR always : http::kAlwaysAcceptable) {
        if (std::strcmp(type, always) == 0) {
            return TRUE;
        }
    }
    if (acceptList == nullptr || *acceptList == '\0') {
        return TRUE;
    }
    const CString full(type);
    // "image/png" splits into "image" and "png"; a type without a slash has an empty second part.
    const int nSlash = full.Find('/');
    const CString mainType = nSlash < 0 ? full : full.Left(nSlash);
    const CString subType = nSlash < 0 ? CString() : full.Mid(nSlash + 1);
    for (LPCSTR p = acceptList; *p;) {
        LPCSTR pEnd = std::strchr(p, ',');
        if (pEnd == nullptr) {
            pEnd = p + std::strlen(p);
        }
        const CString item(p, static_cast<int>(pEnd - p));
        // Moving on before the empty test keeps the continue below from looping on the same item.
        // After a trailing comma p stands on the NUL and the loop ends.
        p = *pEnd ? pEnd + 1 : pEnd;
        if (item.IsEmpty()) {
            continue;
        }
        const int nItemSlash = item.Find('/');
        const CString itemMain = nItemSlash < 0 ? item : item.Left(nItemSlash);
        const CString itemSub = nItemSlash < 0 ? CString() : item.Mid(nItemSlash + 1);
        if (PartMatches(itemMain, mainType) && PartMatches(itemSub, subType)) {
            return TRUE;
        }
    }
    return FALSE;
}

int CHttpService::SendFile(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bSendHead,
                           BOOL bSendBody) {
    // The request must already hold its cache entry, and for a plain file its open handle. The
    // result is 1 on each normal return, after a redirect as well.
    CCachedFile* pFile = pReq->m_pFile;
    const BOOL bTemplate = pFile->IsTemplate();

    // 1. Content negotiation.
    if (core::LoadSetting(m_bContentNegotiation) &&
        !AcceptMatches(pFile->m_strContentType, pReq->m_AcceptList)) {
        ThrowBuiltinPage(pConn, pReq, 400, http::pages::kNotAcceptable);
    }

    // 2. and 3. A template page is expanded first: a tag may still end the request.
    const DWORD dwSize = pFile->m_dwSize;
    CTextBuffer output;
    // The buffer starts at 65536 bytes, or at twice the page's size above 32768: a page of 40000
    // bytes gets 80000. Capping the size at 0x3FFFFFFF before doubling keeps the result within an
    // int.
    output.Init(0,
                dwSize > 32768 ? static_cast<int>(std::min<DWORD>(dwSize, 0x3FFFFFFF) * 2) : 65536);
    if (bTemplate) {
        // Both calls must precede the expansion, which looks names up in the scope they fill.
        // BindFormVariables also reads a POST body and may end the request with 413; standing
        // outside the try, that is not taken for a tag error.
        BindRequestVariables(pConn, pReq);
        BindFormVariables(pConn, pReq);
        bool bFailed = false;
        CString message;
        CString detail;
        int nCode = 0;
        try {
            ExpandCachedPage(pReq, pFile, &output);
        } catch (const http::Redirect& redirect) {
            // Text expanded before the redirecting tag exists only in output and is dropped with
            // it.
            SendStatusPage(pConn, pReq, redirect.m_strTarget, bSendHead, bSendBody);
            return 1;
        } catch (const CHttpError&) {
            // Without this handler the catch (...) below would turn the status into a tag-error
            // page.
            throw;  // a status a tag asked for ends the request as it is
        } catch (const CTagError& error) {
            bFailed = true;
            message = error.m_strMessage;
            nCode = error.m_nCode;
            detail = error.m_strDetail;
        } catch (CException* e) {
            // These exceptions are thrown as pointers, so the handler has to free the object.
            e->Delete();
            bFailed = true;
            message = http::pages::kUnknownTagErrorMessage;
            detail = http::pages::kUnknownTagErrorDetail;
        } catch (...) {
            bFailed = true;
            message = http::pages::kUnknownTagErrorMessage;
            detail = http::pages::kUnknownTagErrorDetail;
        }
        // Counts pages that expanded and pages that failed on a tag. Redirects and statuses asked
        // for by a tag have already left.
        IncrementStatusCounter(http::kTemplateCounterOffset);
        if (bFailed) {
            BindTagError(pReq->m_Scope, message, nCode, detail);
            // The partly expanded output is discarded and the error page takes its place, still
            // with status 200. The names must be bound before ExpandPage reads them.
            throw CHttpError(200, ExpandPage(pReq, http::pages::kTagError, 512));
        }
    }

    // 4. Byte ranges of a plain file. A list that asks for more than the file (too many
    // ranges, or more bytes than it holds) gets the whole file; one range is sent as itself
    // with a Content-Range header; two or more as multipart parts.
    std::vector<http::ByteRange> ranges;
    if (!bTemplate && !pReq->m_strRange.IsEmpty()) {
        ranges = http::ParseByteRanges(pReq->m_strRange, dwSize);
        if (!http::AreRangesServable(ranges, dwSize)) {
            // An empty list is what makes the steps below send the whole file.
            ranges.clear();
        }
    }
    const bool bRanges = !ranges.empty();
    const bool bMultipart = ranges.size() > 1;
    ULONGLONG nRangeBody = 0;
    for (const http::ByteRange& range : ranges) {
        // Ends are inclusive, so 0-499 adds 500. Widening first keeps the sum of several ranges
        // from wrapping at 32 bits.
        nRangeBody += static_cast<ULONGLONG>(range.dwLast) - range.dwFirst + 1;
        if (bMultipart) {
            // The 2 is the line break that the body loop writes after each part.
            nRangeBody += PartHead(range, pFile->m_strContentType, dwSize).GetLength() + 2;
        }
    }
    if (bMultipart) {
        nRangeBody += ClosingBoundary().GetLength();
    }

    // 5. The head.
    pReq->m_nStatus = 200;
    if (bSendHead) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        char date[core::kDateBufferSize];  // every answer has one: no string made for it
        FormatHttpDate(date, &now);
        // This test comes before the ranges, so a request with both headers gets 304 when the file
        // is unchanged. Template pages skip it because their text is made anew for each request.
        if (!bTemplate && !pReq->m_strIfModifiedSince.IsEmpty() &&
            !IsModifiedSince(pReq->m_hFile, pReq->m_strIfModifiedSince)) {
            http::WriteText(pConn, http::kStatus304);
            pReq->m_nStatus = 304;
            // A 304 has no body; clearing the flag makes step 6 return with 0 bytes sent.
            bSendBody = FALSE;
        } else if (bRanges) {
            http::WriteText(pConn, http::kStatus206);
            pReq->m_nStatus = 206;
        } else {
            http::WriteText(pConn, http::kStatus200);
        }
        // bRanges may still be true for a 304, so the status is tested too; otherwise a 304 would
        // announce the length of a range body.
        if (bRanges && pReq->m_nStatus == 206) {
            WriteHeader(pConn, http::kServerLabel, templates::names::kProductText);
            if (!pFile->m_strLastModified.IsEmpty()) {
                WriteHeader(pConn, http::kLastModifiedLabel, pFile->m_strLastModified);
            }
            if (bMultipart) {
                // The parts carry their own type and range, so the main head names only the
                // multipart type.
                http::WriteText(pConn, http::kMultipartTypeLine);
            } else {
                WriteHeader(pConn, http::kContentTypeLabel, pFile->m_strContentType);
                WriteHeader(pConn, http::kContentRangeLabel, RangeText(ranges[0], dwSize));
            }
            char length[24];
            std::snprintf(length, sizeof length, "%llu",
                          static_cast<unsigned long long>(nRangeBody));
            WriteHeader(pConn, http::kContentLengthLabel, length);
        } else {
            http::WriteText(pConn, pFile->m_Headers, pFile->m_Headers.GetLength());
        }
        WriteHeader(pConn, http::kDateLabel, date);
        if (bTemplate) {
            // The length is that of the expanded text, not of the file on disk.
            char length[16];
            std::snprintf(length, sizeof length, "%d", output.GetLength());
            WriteHeader(pConn, http::kContentLengthLabel, length);
            WriteHeader(pConn, http::kContentTypeLabel,
                        pReq->m_strContentType.IsEmpty() ? pFile->m_strContentType
                                                         : pReq->m_strContentType);
            // An m_tExpires of 0 makes the page expire at the moment it is sent, by repeating the
            // Date value. A value of 1 writes neither line, and other values are Unix times.
            if (pReq->m_tExpires == 0) {
                WriteHeader(pConn, http::kExpiresLabel, date);
                http::WriteText(pConn, http::kPragmaNoCacheLine);
            } else if (pReq->m_tExpires != 1) {
                SYSTEMTIME expires;
                const FILETIME ft = platform::FileTimeFromUnix(pReq->m_tExpires);
                if (FileTimeToSystemTime(&ft, &expires)) {
                    WriteHeader(pConn, http::kExpiresLabel, FormatDate(expires));
                    http::WriteText(pConn, http::kPragmaNoCacheLine);
                }
            }
        }
        if (!pReq->m_strKeepAlive.IsEmpty()) {
            http::WriteText(pConn, http::kKeepAliveLine);
        }
        http::WriteText(pConn, "\r\n", 2);
    }

    // 6. The body.
    pReq->m_nBytesSent = 0;
    if (!bSendBody) {
        return 1;
    }
    if (bTemplate) {
        http::WriteText(pConn, output, output.GetLength());
        pReq->m_nBytesSent = output.GetLength();
    } else if (!bRanges) {
        if (dwSize > 0) {
            pConn->SendFile(pReq->m_hFile, dwSize, pFile->GetBytes(), 0,
                            !pReq->m_strKeepAlive.IsEmpty());
        }
        // The count is an int, so it stops at 0x7FFFFFFF; the amount sent is not affected.
        pReq->m_nBytesSent = static_cast<int>(std::min<DWORD>(dwSize, 0x7FFFFFFF));
    } else if (!bMultipart) {
        const http::ByteRange& range = ranges[0];
        const DWORD nBytes = range.dwLast - range.dwFirst + 1;
        pConn->SendFile(pReq->m_hFile, nBytes, pFile->GetBytes(), range.dwFirst, TRUE);
        pReq->m_nBytesSent = static_cast<int>(std::min<DWORD>(nBytes, 0x7FFFFFFF));
    } else {
        ULONGLONG nSent = 0;
        for (const http::ByteRange& range : ranges) {
            const DWORD nBytes = range.dwLast - range.dwFirst + 1;
            // Head, bytes and line break must match what step 4 counted, or Content-Length would
            // be wrong.
            http::WriteText(pConn, PartHead(range, pFile->m_strContentType, dwSize));
            pConn->SendFile(pReq->m_hFile, nBytes, pFile->GetBytes(), range.dwFirst, TRUE);
            http::WriteText(pConn, "\r\n", 2);
            nSent += nBytes;
        }
        http::WriteText(pConn, ClosingBoundary());
        // Only file bytes are counted, not part heads or boundaries: two ranges of 100 bytes give
        // 200.
        pReq->m_nBytesSent = static_cast<int>(std::min<ULONGLONG>(nSent, 0x7FFFFFFF));
    }
    return 1;
}
