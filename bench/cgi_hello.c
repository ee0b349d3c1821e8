/* The CGI program of bench/cgi.sh: a head and a 100-byte body. */
#include <stdio.h>
#include <string.h>

int main(void) {
    char body[101];
    memset(body, 'x', 99);
    body[99] = '\n';
    body[100] = '\0';
    fputs("Content-Type: text/plain\r\n\r\n", stdout);
    fputs(body, stdout);
    return 0;
}
