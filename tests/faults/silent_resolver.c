/* A name server that never answers, for the fault test of a look-up of the print server's name:
 *
 *   silent_resolver ADDRESS READY_FILE
 *
 * Takes UDP and TCP on port 53 of the IPv4 ADDRESS (a loopback address of the caller's choosing)
 * and reads nothing, so every question waits in vain; creates READY_FILE once it listens and runs
 * until it is killed. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: silent_resolver ADDRESS READY_FILE\n");
        return 2;
    }
    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    if (inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1) {
        fprintf(stderr, "silent_resolver: not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    if (udp < 0 || tcp < 0 || bind(udp, (struct sockaddr*)&addr, sizeof addr) != 0 ||
        bind(tcp, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(tcp, 16) != 0) {
        perror("silent_resolver");
        return 1;
    }
    int ready = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (ready < 0) {
        perror("silent_resolver: ready file");
        return 1;
    }
    close(ready);
    for (;;) pause();
}
