/* A program for the run-program tag's tests. The first argument picks what it does:
 *   print TEXT     writes TEXT and ends
 *   big N          writes N bytes (a repeating pattern) and ends
 *   stderr TEXT    writes TEXT to its standard error only
 *   linger FILE MS writes its process id, closes its output, sleeps MS milliseconds, then
 *                  creates FILE and ends
 *   hang           writes one line and keeps its output open for ever
 *   whoami         writes its real and effective user ids ("uid euid")
 *   pwd            writes its working directory
 *   stdin          writes how many bytes its standard input holds
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void SleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "print") == 0 && argc > 2) {
        fputs(argv[2], stdout);
    } else if (strcmp(mode, "big") == 0 && argc > 2) {
        const long n = atol(argv[2]);
        for (long i = 0; i < n; ++i) {
            putchar('a' + (int)(i % 26));
        }
    } else if (strcmp(mode, "stderr") == 0 && argc > 2) {
        fputs(argv[2], stderr);
    } else if (strcmp(mode, "linger") == 0 && argc > 3) {
        printf("%ld", (long)getpid());
        fclose(stdout);
        SleepMs(atol(argv[3]));
        FILE* f = fopen(argv[2], "w");
        if (f != NULL) {
            fclose(f);
        }
    } else if (strcmp(mode, "hang") == 0) {
        puts("started");
        fflush(stdout);
        for (;;) {
            pause();
        }
    } else if (strcmp(mode, "whoami") == 0) {
        printf("%u %u", (unsigned)getuid(), (unsigned)geteuid());
    } else if (strcmp(mode, "pwd") == 0) {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer) != NULL) {
            fputs(buffer, stdout);
        }
    } else if (strcmp(mode, "stdin") == 0) {
        long total = 0;
        char buffer[4096];
        ssize_t n;
        while ((n = read(0, buffer, sizeof buffer)) > 0) {
            total += n;
        }
        printf("%ld", total);
    }
    return 0;
}
