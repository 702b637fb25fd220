/* A link between the program and its print server for the fault tests, standing in for a slow
 * network or a misbehaving server in front of the real one:
 *
 *   link_proxy LISTEN_SOCKET SERVER_SOCKET [--answer-delay-ms N] [--drip OPS] [--silent OPS]
 *              [--hold OPS MS]
 *
 * Takes connections at LISTEN_SOCKET (a path; the program's CUPS_SERVER) and passes each
 * request on to the server at SERVER_SOCKET and its answer back, unchanged. With
 * --answer-delay-ms every piece of an answer waits N ms before it goes on (a slow link). A
 * request whose operation is in OPS (a comma list of IPP operation codes such as 0x0005, or
 * "all") is not passed on: --drip answers it "HTTP/1.1 200 OK" and then one more header line
 * every 2 s, for ever; --silent reads it and never answers. With --hold a request whose
 * operation is in OPS is passed on, so the server carries it out, but its answer is held back
 * for MS milliseconds from the request's end, or for ever when MS is "never" (the connection
 * then stays silent until the program closes it): a server that acts at once and answers late.
 * Runs until it is killed. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

enum trap {
    TRAP_NONE,
    TRAP_DRIP,
    TRAP_SILENT
};

static const char* server_path; /* the real server's socket */
static long answer_delay_ms;    /* delay of each piece of an answer */
static const char* drip_ops;    /* operations answered by a drip; null: none */
static const char* silent_ops;  /* operations never answered; null: none */
static const char* hold_ops;    /* operations carried out and answered late; null: none */
static long hold_ms;            /* how late; -1: never */

/* One connection from the program: its socket, the server's, and whether it was trapped. */
struct link {
    int client;                 /* the program's end */
    int server;                 /* the real server's end */
    volatile int trapped;       /* a request was trapped: nothing more of the server reaches the client */
    volatile int held;          /* the answer now coming is held back until hold_until (or for ever) */
    struct timespec hold_until; /* when the held answer may go on */
    char buf[65536];            /* bytes read from the client and not yet handled */
    size_t start, end;          /* the unhandled bytes are buf[start..end) */
};

static void sleep_ms(long ms) {
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

static int write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        length -= (size_t)n;
    }
    return 0;
}

/* Reads more of the client's bytes into the buffer; -1 at the end of them. */
static int fill(struct link* l) {
    if (l->start > 0) {
        memmove(l->buf, l->buf + l->start, l->end - l->start);
        l->end -= l->start;
        l->start = 0;
    }
    if (l->end == sizeof l->buf) return -1;
    ssize_t n;
    do n = recv(l->client, l->buf + l->end, sizeof l->buf - l->end, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    l->end += (size_t)n;
    return 0;
}

/* Passes n unhandled bytes on to the server. */
static int pass(struct link* l, size_t n) {
    int failed = write_all(l->server, l->buf + l->start, n);
    l->start += n;
    return failed;
}

/* Finds the end of a line (after its CR LF) among the unhandled bytes, reading more as needed;
 * returns its length, or 0 at the end of the client's bytes. */
static size_t line_length(struct link* l) {
    for (;;) {
        char* found = memmem(l->buf + l->start, l->end - l->start, "\r\n", 2);
        if (found) return (size_t)(found + 2 - (l->buf + l->start));
        if (fill(l) != 0) return 0;
    }
}

/* Holds back the answer to the request whose last bytes are about to go on, when hold is set:
 * the server cannot answer before it has them. */
static void arm_hold(struct link* l, int hold) {
    if (!hold) return;
    clock_gettime(CLOCK_MONOTONIC, &l->hold_until);
    if (hold_ms > 0) {
        l->hold_until.tv_sec += hold_ms / 1000;
        l->hold_until.tv_nsec += (hold_ms % 1000) * 1000000L;
        if (l->hold_until.tv_nsec >= 1000000000L) {
            l->hold_until.tv_sec += 1;
            l->hold_until.tv_nsec -= 1000000000L;
        }
    }
    l->held = 1;
}

/* Passes n bytes of a body on, reading as needed; the answer is held (hold) from the last. */
static int pass_bytes(struct link* l, unsigned long n, int hold) {
    if (n == 0) arm_hold(l, hold);
    while (n > 0) {
        if (l->end == l->start && fill(l) != 0) return -1;
        size_t have = l->end - l->start;
        size_t now = have < n ? have : (size_t)n;
        if (now == n) arm_hold(l, hold);
        if (pass(l, now) != 0) return -1;
        n -= now;
    }
    return 0;
}

static int op_listed(const char* list, unsigned op) {
    if (!list) return 0;
    if (strcmp(list, "all") == 0) return 1;
    for (const char* p = list; *p;) {
        char* end;
        unsigned long listed = strtoul(p, &end, 16);
        if (end == p) break;
        if (listed == op) return 1;
        p = *end == ',' ? end + 1 : end;
    }
    return 0;
}

/* Deals with a trapped request: drips an answer that never ends, or says nothing; either way
 * reads and drops whatever the client sends until it goes. */
static void serve_trap(struct link* l, enum trap trap) {
    l->trapped = 1;
    shutdown(l->server, SHUT_WR);
    if (trap == TRAP_DRIP) {
        if (write_all(l->client, "HTTP/1.1 200 OK\r\n", 17) != 0) return;
        for (unsigned long n = 1;; ++n) {
            sleep_ms(2000);
            char header[64];
            int length = snprintf(header, sizeof header, "X-Drip-%lu: still answering\r\n", n);
            if (write_all(l->client, header, (size_t)length) != 0) return;
        }
    }
    char sink[4096];
    while (recv(l->client, sink, sizeof sink, 0) > 0) {
    }
}

/* Reads one request's head and as much of its body as holds the operation; passes the request
 * on, or traps it. Returns -1 when the connection is over. */
static int handle_request(struct link* l) {
    size_t head = 0;
    for (;;) {
        char* found = memmem(l->buf + l->start, l->end - l->start, "\r\n\r\n", 4);
        if (found) {
            head = (size_t)(found + 4 - (l->buf + l->start));
            break;
        }
        if (fill(l) != 0) return -1;
    }
    char* h = l->buf + l->start;
    char saved = h[head - 1];
    h[head - 1] = '\0';
    int chunked = strcasestr(h, "\r\nTransfer-Encoding: chunked") != NULL;
    int expect = strcasestr(h, "\r\nExpect: 100-continue") != NULL;
    char* cl = strcasestr(h, "\r\nContent-Length:");
    unsigned long length = cl ? strtoul(cl + 17, NULL, 10) : 0;
    h[head - 1] = saved;
    /* A request that waits for "100 Continue" sends its body only once the server said so. */
    if (expect && pass(l, head) != 0) return -1;
    size_t body = expect ? 0 : head;
    size_t chunk_head = 0; /* length of the first chunk's size line */
    while (chunked) {
        char* start = l->buf + l->start + body;
        size_t have = l->end - l->start - body;
        char* found = have ? memmem(start, have, "\r\n", 2) : NULL;
        if (found) {
            chunk_head = (size_t)(found + 2 - start);
            break;
        }
        if (fill(l) != 0) return -1;
    }
    size_t needed = body + chunk_head + 4;
    unsigned op = 0;
    if (chunked || length >= 4) {
        while (l->end - l->start < needed)
            if (fill(l) != 0) return -1;
        const unsigned char* ipp = (const unsigned char*)l->buf + l->start + body + chunk_head;
        op = (unsigned)ipp[2] << 8 | ipp[3];
    }
    if (op_listed(drip_ops, op)) {
        serve_trap(l, TRAP_DRIP);
        return -1;
    }
    if (op_listed(silent_ops, op)) {
        serve_trap(l, TRAP_SILENT);
        return -1;
    }
    int hold = op_listed(hold_ops, op);
    if (!expect && pass(l, head) != 0) return -1;
    if (!chunked) return pass_bytes(l, length, hold);
    for (;;) {
        size_t n = line_length(l);
        if (n == 0) return -1;
        unsigned long size = strtoul(l->buf + l->start, NULL, 16);
        if (pass(l, n) != 0) return -1;
        if (size == 0) {
            size_t end = line_length(l);
            if (end == 0) return -1;
            arm_hold(l, hold);
            return pass(l, end);
        }
        if (pass_bytes(l, size + 2, 0) != 0) return -1;
    }
}

/* Passes the server's answers back to the client, each piece after the link's delay. */
static void* answers(void* arg) {
    struct link* l = arg;
    char piece[4096];
    for (;;) {
        ssize_t n = recv(l->server, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (answer_delay_ms > 0) sleep_ms(answer_delay_ms);
        if (l->held) {
            if (hold_ms < 0) l->trapped = 1; /* never: the rest of the connection is silent */
            while (!l->trapped && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &l->hold_until, NULL) == EINTR) {
            }
            l->held = 0;
        }
        if (l->trapped) continue;
        if (write_all(l->client, piece, (size_t)n) != 0) break;
    }
    if (!l->trapped) shutdown(l->client, SHUT_WR);
    return NULL;
}

static int connect_unix(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {0};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (fd >= 0 && connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

/* One connection from the program, from its first request to its end. */
static void* requests(void* arg) {
    struct link* l = arg;
    l->server = connect_unix(server_path);
    pthread_t answer_thread;
    int answering = l->server >= 0 && pthread_create(&answer_thread, NULL, answers, l) == 0;
    while (answering && handle_request(l) == 0) {
    }
    shutdown(l->client, SHUT_RDWR);
    if (l->server >= 0) shutdown(l->server, SHUT_RDWR);
    if (answering) pthread_join(answer_thread, NULL);
    if (l->server >= 0) close(l->server);
    close(l->client);
    free(l);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr,
                "usage: link_proxy LISTEN_SOCKET SERVER_SOCKET [--answer-delay-ms N] [--drip OPS] [--silent OPS] "
                "[--hold OPS MS]\n");
        return 2;
    }
    server_path = argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--answer-delay-ms") == 0)
            answer_delay_ms = strtol(argv[i + 1], NULL, 10);
        else if (strcmp(argv[i], "--drip") == 0)
            drip_ops = argv[i + 1];
        else if (strcmp(argv[i], "--silent") == 0)
            silent_ops = argv[i + 1];
        else if (strcmp(argv[i], "--hold") == 0 && i + 2 < argc) {
            hold_ops = argv[i + 1];
            hold_ms = strcmp(argv[i + 2], "never") == 0 ? -1 : strtol(argv[i + 2], NULL, 10);
            ++i;
        } else {
            fprintf(stderr, "link_proxy: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {0};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    unlink(argv[1]);
    if (listener < 0 || bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 16) != 0) {
        perror("link_proxy");
        return 1;
    }
    for (;;) {
        int client = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (client < 0) continue;
        struct link* l = calloc(1, sizeof *l);
        if (!l) {
            close(client);
            continue;
        }
        l->client = client;
        pthread_t thread;
        if (pthread_create(&thread, NULL, requests, l) != 0) {
            close(client);
            free(l);
            continue;
        }
        pthread_detach(thread);
    }
}
