/*
 * Prints each byte of the address in decimal, lowest byte first and without leading zeros, into a
 * caller's buffer; the CString form runs this on a stack buffer.
 */
#include "base/address.h"

int FormatIpAddress(char* buf, DWORD addr) {
    int n = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            buf[n++] = '.';
        }
        const unsigned value = (addr >> (8 * part)) & 0xFF;
        if (value >= 100) {
            buf[n++] = static_cast<char>('0' + value / 100);
        }
        // Tests the value, not the digit, so 205 keeps its middle zero.
        if (value >= 10) {
            buf[n++] = static_cast<char>('0' + value / 10 % 10);
        }
        buf[n++] = static_cast<char>('0' + value % 10);
    }
    buf[n] = 0;
    return n;
}

void FormatIpAddressString(CString& out, DWORD addr) {
    char buf[core::kIpAddressBufferSize];
    const int n = FormatIpAddress(buf, addr);
    out = CString(buf, n);
}
