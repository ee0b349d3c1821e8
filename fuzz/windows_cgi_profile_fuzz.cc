// Fuzz target of what the Windows-CGI profile writer takes in: the URL-encoded content file
// read field by field (http::ReadFormFields) and the tests of a key and a value that decide
// whether they stand in the profile as they are. Whatever the bytes, the read ends, every
// field's raw piece lies inside the input, and a value judged literal holds no line end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "http/windows_cgi_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("windows_cgi_content", 0);
    if (fd < 0) {
        return 0;
    }
    for (size_t nWritten = 0; nWritten < size;) {
        const ssize_t n = ::write(fd, data + nWritten, size - nWritten);
        if (n <= 0) {
            break;
        }
        nWritten += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    http::ReadFormFields(fd, [size](const http::FormField& field) {
        if (field.nOffset < 0 || field.nRawLength < 0 ||
            static_cast<size_t>(field.nOffset + field.nRawLength) > size) {
            __builtin_trap();
        }
        (void)http::IsProfileKey(field.strKey);
        if (http::IsProfileLiteral(field.strValue) &&
            (field.strValue.Find('\n') >= 0 || field.strValue.Find('\r') >= 0)) {
            __builtin_trap();
        }
    });
    ::close(fd);
    return 0;
}
