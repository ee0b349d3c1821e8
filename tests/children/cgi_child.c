/* A CGI program for the server's tests. The first argument picks what it does:
 *   env            the head, then every environment entry and every argument, one a line
 *   read           the head, then the count and the bytes of its whole input (to end of file)
 *   flood N        the head and N bytes of output before it reads its input; then the count
 *   ticker         the head and its own and a grandchild's process ids, then a line every 3 s
 *                  three times, then silence (the grandchild keeps the output open)
 *   identity       the head, the Uid, Gid and Groups lines of /proc/self/status and whether
 *                  setuid(0) failed
 *   wait           the head and its process id, then silence
 *   state          (no head) its open descriptors, its SigBlk and SigIgn lines, its process id
 *                  and process group
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static void Head(void) {
    fputs("Content-Type: text/plain\r\n\r\n", stdout);
}

static long ReadAll(FILE* out) {
    char buffer[65536];
    long total = 0;
    ssize_t n;
    while ((n = read(0, buffer, sizeof buffer)) > 0) {
        if (out != NULL) {
            fwrite(buffer, 1, (size_t)n, out);
        }
        total += n;
    }
    return total;
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "env";
    if (strcmp(mode, "env") == 0) {
        Head();
        for (char** p = environ; *p != NULL; ++p) {
            printf("%s\n", *p);
        }
        printf("ARGC=%d\n", argc);
        for (int i = 1; i < argc; ++i) {
            printf("ARG%d=%s\n", i, argv[i]);
        }
    } else if (strcmp(mode, "read") == 0) {
        Head();
        fflush(stdout);
        char* data = NULL;
        size_t size = 0;
        FILE* memory = open_memstream(&data, &size);
        const long n = ReadAll(memory);
        fclose(memory);
        printf("READ=%ld\n", n);
        fwrite(data, 1, size, stdout);
        free(data);
    } else if (strcmp(mode, "flood") == 0) {
        const long n = argc > 2 ? atol(argv[2]) : 0;
        Head();
        for (long i = 0; i < n; ++i) {
            putchar('x');
        }
        fflush(stdout);
        printf("\nREAD=%ld\n", ReadAll(NULL));
    } else if (strcmp(mode, "ticker") == 0) {
        Head();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            sleep(100);
            _exit(0);
        }
        printf("PID=%d CHILD=%d\n", (int)getpid(), (int)grandchild);
        fflush(stdout);
        for (int i = 0; i < 3; ++i) {
            sleep(3);
            printf("tick %d\n", i);
            fflush(stdout);
        }
        sleep(100);
    } else if (strcmp(mode, "identity") == 0) {
        Head();
        FILE* status = fopen("/proc/self/status", "r");
        char line[4096];
        while (status != NULL && fgets(line, sizeof line, status) != NULL) {
            if (strncmp(line, "Uid:", 4) == 0 || strncmp(line, "Gid:", 4) == 0 ||
                strncmp(line, "Groups:", 7) == 0) {
                fputs(line, stdout);
            }
        }
        if (status != NULL) {
            fclose(status);
        }
        printf("SETUID0=%s\n", setuid(0) == 0 ? "succeeded" : "failed");
    } else if (strcmp(mode, "state") == 0) {
        for (int fd = 0; fd < 1024; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) {
                printf("%d ", fd);
            }
        }
        printf("\n");
        fflush(stdout);
        FILE* status = fopen("/proc/self/status", "r");
        char line[4096];
        while (status != NULL && fgets(line, sizeof line, status) != NULL) {
            if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0) {
                fputs(line, stdout);
            }
        }
        if (status != NULL) {
            fclose(status);
        }
        printf("%d %d\n", (int)getpid(), (int)getpgrp());
    } else if (strcmp(mode, "wait") == 0) {
        Head();
        printf("PID=%d\n", (int)getpid());
        fflush(stdout);
        sleep(100);
    }
    return 0;
}
