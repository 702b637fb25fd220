/* A preloaded library for the fault tests: slows the program's sends to the print server down,
 * so that a test page takes seconds instead of milliseconds and a fault can be made to strike in
 * the middle of it, and tells the test how far the program has got.
 *
 *   SLOW_SEND_DELAY_MS  milliseconds to wait before each send() (default 0)
 *   SLOW_SEND_LIMIT     how many sends are slowed down, the first ones (default: all)
 *   SLOW_SEND_COUNT     a file that holds, after each send(), the number of sends so far
 *   SLOW_SEND_PIECE     most bytes a slowed send passes on (default 24); the caller sends the
 *                       rest in further sends, as it would on a congested connection
 *
 * Because a slowed send carries only a small piece, a page crosses to the server in many sends
 * however few and large the program's own writes are, so a fault can strike while the page is
 * on its way.
 *
 * Only send() is touched: the print client library sends with it, while the terminal is
 * written with write(), so the console is as fast as ever. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*send_fn)(int, const void*, size_t, int);

/* The program may send from several threads at once (a page on one, a cancel on another). */
static pthread_mutex_t count_lock = PTHREAD_MUTEX_INITIALIZER; /* guards sends and the count file */
static unsigned long sends;                                    /* send() calls so far */

/* Writes the count to the file named by SLOW_SEND_COUNT, replacing it whole; count_lock is held. */
static void record_count(void) {
    const char* path = getenv("SLOW_SEND_COUNT");
    if (!path || !*path) return;
    char part[4096];
    if (snprintf(part, sizeof part, "%s.part", path) >= (int)sizeof part) return;
    int fd = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[32];
    int n = snprintf(text, sizeof text, "%lu\n", sends);
    ssize_t ignored = write(fd, text, (size_t)n);
    (void)ignored;
    close(fd);
    rename(part, path);
}

ssize_t send(int fd, const void* buf, size_t len, int flags) {
    static send_fn found;
    send_fn real_send = __atomic_load_n(&found, __ATOMIC_ACQUIRE);
    if (!real_send) {
        real_send = (send_fn)dlsym(RTLD_NEXT, "send");
        __atomic_store_n(&found, real_send, __ATOMIC_RELEASE);
    }
    if (!real_send) {
        errno = ENOSYS;
        return -1;
    }
    const char* delay = getenv("SLOW_SEND_DELAY_MS");
    const char* limit = getenv("SLOW_SEND_LIMIT");
    long ms = delay ? strtol(delay, NULL, 10) : 0;
    pthread_mutex_lock(&count_lock);
    unsigned long so_far = sends;
    pthread_mutex_unlock(&count_lock);
    if (limit && *limit && so_far >= strtoul(limit, NULL, 10)) ms = 0;
    if (ms > 0) {
        const char* piece = getenv("SLOW_SEND_PIECE");
        unsigned long most = piece && *piece ? strtoul(piece, NULL, 10) : 24;
        if (most > 0 && len > most) len = most;
        struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
        int saved = errno;
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
        errno = saved;
    }
    ssize_t result = real_send(fd, buf, len, flags);
    int saved = errno;
    pthread_mutex_lock(&count_lock);
    ++sends;
    record_count();
    pthread_mutex_unlock(&count_lock);
    errno = saved;
    return result;
}
