/*
 * Turns a numeric error code into a short text for people. Win32 and WinSock codes stand in one
 * constant table, which DescribeError searches from the top, formatting the first match together
 * with its number. A code without a row still gives a usable text, because the number appears in
 * both forms. The table is never written and the text is built in a local buffer, so concurrent
 * calls do not affect each other.
 */
#include "platform/error_text.h"

#include <cstdio>

#include "platform/socket.h"

namespace {

// The text pointers refer to string literals, which live as long as the program, so nothing here
// is owned or freed.
struct ErrorText {
    DWORD dwCode;
    const char* pszText;
};

// The order of rows matters only if two codes have the same value: the earlier row then hides the
// later one.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "the operation completed successfully"},
    {ERROR_INVALID_FUNCTION, "incorrect function"},
    {ERROR_FILE_NOT_FOUND, "the file was not found"},
    {ERROR_PATH_NOT_FOUND, "the path was not found"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
    {ERROR_ACCESS_DENIED, "access is denied"},
    {ERROR_INVALID_HANDLE, "the handle is invalid"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
    {ERROR_OUTOFMEMORY, "out of memory"},
    {ERROR_SHARING_VIOLATION, "the file is in use by another writer"},
    {ERROR_HANDLE_EOF, "reached the end of the file"},
    {ERROR_NOT_SUPPORTED, "the request is not supported"},
    {ERROR_FILE_EXISTS, "the file exists"},
    {ERROR_INVALID_PARAMETER, "the parameter is incorrect"},
    {ERROR_BROKEN_PIPE, "the pipe has been ended"},
    {ERROR_DISK_FULL, "the disk is full"},
    {ERROR_CALL_NOT_IMPLEMENTED, "this function is not available on this system"},
    {ERROR_INSUFFICIENT_BUFFER, "the buffer is too small"},
    {ERROR_ALREADY_EXISTS, "the object already exists"},
    {ERROR_MORE_DATA, "more data is available"},
    {ERROR_NO_MORE_ITEMS, "no more data is available"},
    {ERROR_OPERATION_ABORTED, "the operation was aborted"},
    {ERROR_IO_PENDING, "the operation is in progress"},
    {ERROR_KEY_DELETED, "the registry key has been deleted"},
    {ERROR_LOGON_FAILURE, "unknown user name or bad password"},
    {ERROR_TIMEOUT, "the operation timed out"},
    {WSAEINTR, "the blocking call was interrupted"},
    {WSAENOTSOCK, "not a socket"},
    {WSAEACCES, "permission denied"},
    {WSAEFAULT, "bad address"},
    {WSAEINVAL, "invalid argument"},
    {WSAEMFILE, "too many open sockets"},
    {WSAEWOULDBLOCK, "the operation would block"},
    {WSAEINPROGRESS, "an operation is in progress"},
    {WSAEALREADY, "an operation is already in progress"},
    {WSAEMSGSIZE, "the message is too long"},
    {WSAENOPROTOOPT, "bad protocol option"},
    {WSAEOPNOTSUPP, "the operation is not supported"},
    {WSAEAFNOSUPPORT, "the address family is not supported"},
    {WSAEADDRINUSE, "the address is already in use"},
    {WSAEADDRNOTAVAIL, "the address is not available"},
    {WSAENETDOWN, "the network is down"},
    {WSAENETUNREACH, "the network is unreachable"},
    {WSAENETRESET, "the network dropped the connection"},
    {WSAECONNABORTED, "the connection was aborted"},
    {WSAECONNRESET, "the connection was reset by the peer"},
    {WSAENOBUFS, "no buffer space is available"},
    {WSAEISCONN, "the socket is already connected"},
    {WSAENOTCONN, "the socket is not connected"},
    {WSAESHUTDOWN, "the socket has been shut down"},
    {WSAETIMEDOUT, "the connection timed out"},
    {WSAECONNREFUSED, "the connection was refused"},
    {WSAEHOSTDOWN, "the host is down"},
    {WSAEHOSTUNREACH, "no route to the host"},
    {WSASYSCALLFAILURE, "a system call failed"},
    {WSAHOST_NOT_FOUND, "the host was not found"},
    {WSATRY_AGAIN, "the name service is not answering; try again"},
    {WSANO_RECOVERY, "the name service failed"},
    {WSANO_DATA, "the name has no address of the requested kind"},
};

}  // namespace

namespace platform {

std::string DescribeError(DWORD dwError) {
    // The longest text in the table is 45 characters; with the number, the brackets and the NUL it
    // stays well below 160. snprintf would cut a longer one short, not overrun the buffer.
    char szText[160];
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.dwCode == dwError) {
            // The cast makes the argument match %lu whatever integer type DWORD is.
            // ERROR_ACCESS_DENIED, which is 5, gives "access is denied (5)".
            snprintf(szText, sizeof(szText), "%s (%lu)", entry.pszText,
                     static_cast<unsigned long>(dwError));
            return szText;
        }
    }
    // Reached only when no row matched; 12345, for example, becomes "error 12345".
    snprintf(szText, sizeof(szText), "error %lu", static_cast<unsigned long>(dwError));
    return szText;
}

}  // namespace platform
