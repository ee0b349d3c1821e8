/* A test extension module: the query names one thing to do, and the answer reports what the
 * server gave back. Query forms (fields separated by '!'):
 *   var!NAME!SIZE   GetServerVariable with a buffer of SIZE bytes: ret, error, size, value
 *   block           the control block's fields
 *   echo            the body read with ReadClient (cbTotalBytes bytes), written back
 *   redirect!URL    support code 1        sendurl!URL   support code 2
 *   rawhead         support code 3 with NULL status and headers, then "body"
 *   map!URL         support code 1001     code!N        support code N
 *   status404       its own 404 head, dwHttpStatusCode 404
 *   keep / stale    keep the handle; use the kept one (after its run)
 *   nullargs        the callbacks with NULL pointers
 *   sleep           two seconds, then "slept"
 *   silent          nothing at all */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "portolan/extension.h"

static HCONN g_kept;

static void Head(EXTENSION_CONTROL_BLOCK* ecb) {
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, "200 OK", NULL,
                               (LPDWORD) "Content-Type: text/plain\r\n\r\n");
}

static void Write(EXTENSION_CONTROL_BLOCK* ecb, const char* text) {
    DWORD n = (DWORD)strlen(text);
    ecb->WriteClient(ecb->ConnID, (LPVOID)text, &n, 0);
}

static void Report(EXTENSION_CONTROL_BLOCK* ecb, BOOL ret, const char* value, DWORD size) {
    char line[1200];
    snprintf(line, sizeof line, "ret=%d err=%u size=%u value=[%s]\n", ret, PortolanGetLastError(),
             size, value);
    Write(ecb, line);
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
    char query[512];
    snprintf(query, sizeof query, "%s", ecb->lpszQueryString);
    char* fields[3] = {query, "", ""};
    for (int i = 1; i < 3; ++i) {
        char* bang = strchr(fields[i - 1], '!');
        if (bang == NULL) {
            break;
        }
        *bang = '\0';
        fields[i] = bang + 1;
    }
    const char* op = fields[0];
    if (strcmp(op, "var") == 0) {
        Head(ecb);
        char buffer[1024];
        memset(buffer, '#', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        DWORD size = (DWORD)atoi(fields[2]);
        BOOL ret = ecb->GetServerVariable(ecb->ConnID, fields[1], buffer, &size);
        if (atoi(fields[2]) == 0) {
            buffer[1] = '\0'; /* shows whether the first byte was written */
        }
        Report(ecb, ret, buffer, size);
    } else if (strcmp(op, "block") == 0) {
        Head(ecb);
        char line[1024];
        snprintf(line, sizeof line,
                 "cbSize=%u version=%x method=%s query=%s total=%u available=%u type=[%s] "
                 "info=[%s]\n",
                 ecb->cbSize, ecb->dwVersion, ecb->lpszMethod, ecb->lpszQueryString,
                 ecb->cbTotalBytes, ecb->cbAvailable, ecb->lpszContentType, ecb->lpszPathInfo);
        Write(ecb, line);
    } else if (strcmp(op, "echo") == 0) {
        Head(ecb);
        char buffer[256];
        DWORD total = 0;
        while (total < ecb->cbTotalBytes) {
            DWORD n = sizeof buffer;
            if (!ecb->ReadClient(ecb->ConnID, buffer, &n) || n == 0) {
                break;
            }
            total += n;
            ecb->WriteClient(ecb->ConnID, buffer, &n, 0);
        }
    } else if (strcmp(op, "redirect") == 0 || strcmp(op, "sendurl") == 0) {
        DWORD code = op[0] == 'r' ? HSE_REQ_SEND_URL_REDIRECT_RESP : HSE_REQ_SEND_URL;
        DWORD size = (DWORD)strlen(fields[1]);
        ecb->ServerSupportFunction(ecb->ConnID, code, fields[1], &size, NULL);
    } else if (strcmp(op, "rawhead") == 0) {
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, NULL, NULL, NULL);
        Write(ecb, "body");
    } else if (strcmp(op, "map") == 0) {
        char buffer[1024];
        snprintf(buffer, sizeof buffer, "%s", fields[1]);
        DWORD size = sizeof buffer;
        BOOL ret =
            ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, buffer, &size, NULL);
        Head(ecb);
        Report(ecb, ret, buffer, size);
    } else if (strcmp(op, "code") == 0) {
        Head(ecb);
        BOOL ret =
            ecb->ServerSupportFunction(ecb->ConnID, (DWORD)atoi(fields[1]), NULL, NULL, NULL);
        Report(ecb, ret, "", 0);
    } else if (strcmp(op, "status404") == 0) {
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, "404 Not Found", NULL,
                                   (LPDWORD) "Content-Type: text/plain\r\n\r\n");
        Write(ecb, "not here");
        ecb->dwHttpStatusCode = 404;
    } else if (strcmp(op, "keep") == 0) {
        g_kept = ecb->ConnID;
        Head(ecb);
        Write(ecb, "kept");
    } else if (strcmp(op, "stale") == 0) {
        Head(ecb);
        char buffer[64] = "";
        DWORD size = sizeof buffer;
        BOOL ret = ecb->GetServerVariable(g_kept, "QUERY_STRING", buffer, &size);
        Report(ecb, ret, buffer, size);
        DWORD n = 4;
        ret = ecb->WriteClient(g_kept, "oops", &n, 0);
        Report(ecb, ret, "", n);
    } else if (strcmp(op, "nullargs") == 0) {
        Head(ecb);
        char buffer[16];
        DWORD size = sizeof buffer;
        Report(ecb, ecb->GetServerVariable(ecb->ConnID, NULL, buffer, &size), "name", size);
        size = 8;
        Report(ecb, ecb->GetServerVariable(ecb->ConnID, "QUERY_STRING", NULL, &size), "buffer",
               size);
        Report(ecb, ecb->GetServerVariable(ecb->ConnID, "QUERY_STRING", buffer, NULL), "size", 0);
        Report(ecb, ecb->ReadClient(ecb->ConnID, buffer, NULL), "read", 0);
        Report(ecb, ecb->WriteClient(ecb->ConnID, buffer, NULL, 0), "write", 0);
        Report(ecb, ecb->WriteClient(NULL, buffer, &size, 0), "handle", 0);
    } else if (strcmp(op, "silent") == 0) {
        return 0;
    } else if (strcmp(op, "sleep") == 0) {
        sleep(2);
        Head(ecb);
        Write(ecb, "slept");
    } else {
        Head(ecb);
        Write(ecb, "unknown");
    }
    return 1;
}
