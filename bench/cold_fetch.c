/* Fetches a numbered set of files once each over a few kept-alive connections and prints the
 * rate (requests per second) on standard output; bench/http.sh's cold-file case.
 *
 *   cold_fetch PORT DIRECTORY COUNT CONNECTIONS
 *
 * Asks 127.0.0.1:PORT for /DIRECTORY/f00000.txt up to COUNT - 1, each exactly once: the
 * connections take the next number from one shared counter, so the run ends by itself after the
 * last file. The clock runs from the moment every connection is open to the last answer. A
 * connection the server closes (after a "Connection: close" answer, or at the end of one) is
 * opened again. Answers other than 200, and connections lost in the middle of an answer, are
 * counted and reported on standard error; the exit status is then 1. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int g_port;
static const char* g_directory;
static int g_count;
static atomic_int g_next;
static atomic_int g_failed;
static pthread_barrier_t g_ready;

static int open_connection(void) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return -1;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)g_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr*)&address, sizeof(address)) != 0) {
        close(s);
        return -1;
    }
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return s;
}

/* The value of header NAME in the head (NUL-terminated, lines ending in CRLF), or NULL. */
static const char* header_value(const char* head, const char* name) {
    const size_t length = strlen(name);
    for (const char* line = strstr(head, "\r\n"); line != NULL; line = strstr(line, "\r\n")) {
        line += 2;
        if (strncasecmp(line, name, length) == 0 && line[length] == ':') {
            const char* value = line + length + 1;
            while (*value == ' ' || *value == '\t') {
                ++value;
            }
            return value;
        }
    }
    return NULL;
}

/* One request and its answer on *ps. 1 when answered with 200 (the connection is closed and
 * *ps set to -1 when the server said it closes), 0 when answered otherwise, -1 when the
 * connection failed before the answer was whole. */
static int fetch(int* ps, int number) {
    char request[512];
    const int n = snprintf(request, sizeof(request),
                           "GET /%s/f%05d.txt HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                           "Connection: Keep-Alive\r\n\r\n",
                           g_directory, number, g_port);
    if (send(*ps, request, (size_t)n, MSG_NOSIGNAL) != n) {
        return -1;
    }
    char buffer[16384];
    size_t filled = 0;
    char* end = NULL;
    while (end == NULL) {
        if (filled + 1 >= sizeof(buffer)) {
            return -1;
        }
        const ssize_t got = recv(*ps, buffer + filled, sizeof(buffer) - 1 - filled, 0);
        if (got <= 0) {
            return -1;
        }
        filled += (size_t)got;
        buffer[filled] = '\0';
        end = strstr(buffer, "\r\n\r\n");
    }
    const size_t head_length = (size_t)(end - buffer) + 4;
    *end = '\0';
    const int ok = strncmp(buffer, "HTTP/1.", 7) == 0 && strncmp(buffer + 8, " 200", 4) == 0;
    const char* length_text = header_value(buffer, "Content-Length");
    const char* connection = header_value(buffer, "Connection");
    const int closes = connection != NULL && strncasecmp(connection, "close", 5) == 0;
    if (length_text == NULL) {
        /* The body runs to the end of the connection. */
        char rest[16384];
        while (recv(*ps, rest, sizeof(rest), 0) > 0) {
        }
        close(*ps);
        *ps = -1;
        return ok;
    }
    long left = strtol(length_text, NULL, 10) - (long)(filled - head_length);
    while (left > 0) {
        const ssize_t got = recv(*ps, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            return -1;
        }
        left -= got;
    }
    if (closes) {
        close(*ps);
        *ps = -1;
    }
    return ok;
}

static void* run_connection(void* unused) {
    (void)unused;
    int s = open_connection();
    pthread_barrier_wait(&g_ready);
    for (int number = atomic_fetch_add(&g_next, 1); number < g_count;
         number = atomic_fetch_add(&g_next, 1)) {
        int result = -1;
        for (int attempt = 0; attempt < 2 && result < 0; ++attempt) {
            if (s < 0) {
                s = open_connection();
            }
            if (s >= 0) {
                result = fetch(&s, number);
                if (result < 0) {
                    close(s);
                    s = -1; /* a kept-alive connection the server closed: once more */
                }
            }
        }
        if (result != 1) {
            atomic_fetch_add(&g_failed, 1);
        }
    }
    if (s >= 0) {
        close(s);
    }
    return NULL;
}

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s PORT DIRECTORY COUNT CONNECTIONS\n", argv[0]);
        return 2;
    }
    g_port = atoi(argv[1]);
    g_directory = argv[2];
    g_count = atoi(argv[3]);
    const int connections = atoi(argv[4]);
    if (g_port <= 0 || g_count <= 0 || connections <= 0) {
        fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 2;
    }
    pthread_t* threads = calloc((size_t)connections, sizeof(pthread_t));
    if (threads == NULL) {
        return 2;
    }
    pthread_barrier_init(&g_ready, NULL, (unsigned)connections + 1);
    for (int i = 0; i < connections; ++i) {
        if (pthread_create(&threads[i], NULL, run_connection, NULL) != 0) {
            fprintf(stderr, "%s: a thread could not be started\n", argv[0]);
            return 2;
        }
    }
    pthread_barrier_wait(&g_ready);
    const double start = now_seconds();
    for (int i = 0; i < connections; ++i) {
        pthread_join(threads[i], NULL);
    }
    const double elapsed = now_seconds() - start;
    free(threads);
    printf("%.2f\n", elapsed > 0 ? (double)g_count / elapsed : 0.0);
    const int failed = atomic_load(&g_failed);
    if (failed > 0) {
        fprintf(stderr, "%s: %d of %d requests failed\n", argv[0], failed, g_count);
        return 1;
    }
    return 0;
}
