/* The web benchmark's peer: a minimal single-threaded epoll HTTP/1.1 server that answers
 * each known path with a reply read whole from a file (head and body, byte for byte what
 * the device sent), keeps connections alive and answers pipelined requests in order.
 * Unknown paths get a short 404.
 * Usage: web_peer_server ADDRESS PORT PATH REPLY_FILE [PATH REPLY_FILE ...] */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

/* Serves canned replies from one epoll loop, with no threads or locks. Each pass reads a
   connection until the socket is empty, turns every complete request head into queued reply bytes,
   and then sends as much as the socket takes. The routes are loaded before listening starts and do
   not change afterwards. Connections are registered edge-triggered, so reading and sending must
   both go on until the socket would block, or the connection could stall. */
#define MAX_ROUTES 8
#define IN_SIZE 8192

struct route {
    const char* path;
    char* reply;
    size_t len;
};

/* Holds unparsed input and unsent output between events. The struct is allocated at accept,
   carried in the epoll event's data pointer, and released by close_conn. */
struct conn {
    int fd;
    char in[IN_SIZE];
    size_t in_len;
    char* out;      /* what is left to send */
    size_t out_len;
    size_t out_size;
};

static struct route routes[MAX_ROUTES];
static int route_count;
static const char not_found[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

static char* read_file(const char* name, size_t* len) {
    FILE* f = fopen(name, "rb");
    if(!f) return NULL;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* An empty file still gets a one-byte buffer, so NULL can mean failure alone. */
    char* data = malloc(size > 0 ? (size_t)size : 1);
    *len = fread(data, 1, (size_t)size, f);
    fclose(f);
    return data;
}

/* Appends a copy of data, growing the buffer to twice the need: a first reply of 300 bytes
   allocates 600, and a second one fits without another realloc. data must not point into c->out,
   which realloc may move. */
static void queue_out(struct conn* c, const char* data, size_t len) {
    if(c->out_len + len > c->out_size) {
        c->out_size = (c->out_len + len) * 2;
        c->out = realloc(c->out, c->out_size);
    }
    memcpy(c->out + c->out_len, data, len);
    c->out_len += len;
}

/* Answers every whole request head in the input. */
static void answer(struct conn* c) {
    size_t start = 0;
    for(;;) {
        const char* head = c->in + start;
        const size_t left = c->in_len - start;
        /* The input has no terminating NUL, so every search is bounded by a length. For "GET /a
           HTTP/1.1" and the blank line, the spaces are at 3 and 6, the path length is 2 and the
           next head starts at 19. */
        const char* end = memmem(head, left, "\r\n\r\n", 4);
        if(!end) break;
        const char* sp1 = memchr(head, ' ', (size_t)(end - head));
        const char* sp2 = sp1 ? memchr(sp1 + 1, ' ', (size_t)(end - sp1 - 1)) : NULL;
        const struct route* r = NULL;
        if(sp2) {
            const size_t plen = (size_t)(sp2 - sp1 - 1);
            for(int i = 0; i < route_count; i++) {
                /* The whole request target must match, query string included. The loop runs on
                   after a match, so the last route wins if a path was given twice. */
                if(strlen(routes[i].path) == plen && memcmp(routes[i].path, sp1 + 1, plen) == 0) r = &routes[i];
            }
        }
        if(r) queue_out(c, r->reply, r->len);
        else queue_out(c, not_found, sizeof(not_found) - 1);
        start = (size_t)(end + 4 - c->in);
    }
    /* Moves an incomplete head to the front, where the next recv appends to it. */
    memmove(c->in, c->in + start, c->in_len - start);
    c->in_len -= start;
}

static int flush_out(struct conn* c) {
    while(c->out_len > 0) {
        const ssize_t n = send(c->fd, c->out, c->out_len, MSG_NOSIGNAL);
        /* A full socket is no error: the rest stays queued until a later event calls this again.
           MSG_NOSIGNAL turns a vanished peer into an error return instead of a fatal SIGPIPE. */
        if(n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        memmove(c->out, c->out + n, c->out_len - (size_t)n);
        c->out_len -= (size_t)n;
    }
    return 0;
}

/* The caller must not touch c afterwards. Other events of the same batch stay valid, as epoll
   reports a descriptor at most once per wait. */
static void close_conn(int ep, struct conn* c) {
    epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, NULL);
    close(c->fd);
    free(c->out);
    free(c);
}

int main(int argc, char** argv) {
    if(argc < 5 || (argc - 3) % 2 != 0 || (argc - 3) / 2 > MAX_ROUTES) {
        fprintf(stderr, "usage: %s ADDRESS PORT PATH REPLY_FILE [PATH REPLY_FILE ...]\n", argv[0]);
        return 2;
    }
    for(int i = 3; i < argc; i += 2) {
        struct route* r = &routes[route_count++];
        r->path = argv[i];
        r->reply = read_file(argv[i + 1], &r->len);
        if(!r->reply) {
            perror(argv[i + 1]);
            return 1;
        }
    }
    const int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[2]))};
    if(inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1 || bind(ls, (struct sockaddr*)&addr, sizeof(addr)) != 0 ||
       listen(ls, 512) != 0) {
        perror("listen");
        return 1;
    }
    const int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = NULL};
    epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
    /* Printed only once connections can be accepted, and flushed because a piped stdout is
       buffered; a starting script can wait for this line. */
    printf("listening\n");
    fflush(stdout);
    struct epoll_event events[64];
    for(;;) {
        const int n = epoll_wait(ep, events, 64, -1);
        for(int i = 0; i < n; i++) {
            struct conn* c = events[i].data.ptr;
            /* The listener is registered with a NULL pointer, which tells it apart from
               connections. */
            if(c == NULL) {
                int fd;
                while((fd = accept4(ls, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                    struct conn* nc = calloc(1, sizeof(*nc));
                    nc->fd = fd;
                    struct epoll_event cev = {.events = EPOLLIN | EPOLLOUT | EPOLLET, .data.ptr = nc};
                    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev);
                }
                continue;
            }
            int dead = 0;
            if(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                for(;;) {
                    /* answer has already removed the complete heads, so a full buffer here holds
                       one unfinished head. */
                    if(c->in_len == IN_SIZE) {
                        dead = 1;  /* a head larger than the buffer */
                        break;
                    }
                    const ssize_t r = recv(c->fd, c->in + c->in_len, IN_SIZE - c->in_len, 0);
                    if(r > 0) {
                        c->in_len += (size_t)r;
                        answer(c);
                        continue;
                    }
                    if(r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) dead = 1;
                    break;
                }
            }
            /* Runs for writable events as well, which is how a reply larger than the socket buffer
               gets finished. */
            if(!dead && flush_out(c) != 0) dead = 1;
            if(dead) close_conn(ep, c);
        }
    }
}
