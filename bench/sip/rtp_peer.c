/* The far end's audio for the SIP benchmark: receives the platform's RTP on N consecutive UDP
 * ports and sends a 20 ms A-law packet back every 20 ms to each call's sender (RTP both ways).
 * Reports the gaps between consecutive packets of a call, taken from the kernel's receive time
 * stamps, so that the figures are the platform's and not this program's scheduling.
 *
 * Usage: rtp_peer FIRST_PORT N SECONDS
 * Prints READY once every port is bound, then at the end the calls with audio, the packets, and
 * the 50th/99th/99.9th percentile and maximum of the inter-packet gap (ms). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

struct call {
  int fd;
  int known; /* a packet came: peer holds the sender */
  struct sockaddr_in peer;
  double last; /* ms, kernel time stamp of the last packet */
  long packets;
  uint16_t seq;
  uint32_t ts;
};

static double *gaps;
static size_t ngaps, capgaps;

static void add_gap(double g) {
  if (ngaps == capgaps) {
    capgaps = capgaps ? capgaps * 2 : 1 << 16;
    gaps = realloc(gaps, capgaps * sizeof *gaps);
    if (!gaps) exit(1);
  }
  gaps[ngaps++] = g;
}

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: rtp_peer FIRST_PORT N SECONDS\n");
    return 2;
  }
  int first = atoi(argv[1]), n = atoi(argv[2]);
  double seconds = atof(argv[3]);
  struct call *calls = calloc((size_t)n, sizeof *calls);
  int ep = epoll_create1(0);
  for (int i = 0; i < n; ++i) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int on = 1, buf = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)(first + i))};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0) {
      perror("bind");
      return 1;
    }
    calls[i].fd = fd;
    calls[i].ts = (uint32_t)i * 1000u;
    struct epoll_event ev = {.events = EPOLLIN, .data.u32 = (uint32_t)i};
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
  struct itimerspec every = {{0, 20000000}, {0, 20000000}};
  timerfd_settime(tfd, 0, &every, NULL);
  struct epoll_event tev = {.events = EPOLLIN, .data.u32 = (uint32_t)n};
  epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &tev);
  printf("READY\n");
  fflush(stdout);

  unsigned char out[12 + 160];
  memset(out + 12, 0xd5, 160); /* A-law silence */
  unsigned char pkt[2048];
  char ctl[256];
  const double end = now_ms() + seconds * 1000.0;
  struct epoll_event evs[256];
  while (now_ms() < end) {
    int k = epoll_wait(ep, evs, 256, 200);
    for (int e = 0; e < k; ++e) {
      uint32_t id = evs[e].data.u32;
      if (id == (uint32_t)n) {
        uint64_t ticks;
        if (read(tfd, &ticks, sizeof ticks) < 0) continue;
        for (int i = 0; i < n; ++i) {
          struct call *c = &calls[i];
          if (!c->known) continue;
          out[0] = 0x80;
          out[1] = 8;
          out[2] = (unsigned char)(c->seq >> 8);
          out[3] = (unsigned char)c->seq;
          out[4] = (unsigned char)(c->ts >> 24);
          out[5] = (unsigned char)(c->ts >> 16);
          out[6] = (unsigned char)(c->ts >> 8);
          out[7] = (unsigned char)c->ts;
          uint32_t ssrc = 0x5a000000u + (uint32_t)i;
          memcpy(out + 8, &ssrc, 4);
          ++c->seq;
          c->ts += 160;
          sendto(c->fd, out, sizeof out, 0, (struct sockaddr *)&c->peer, sizeof c->peer);
        }
        continue;
      }
      struct call *c = &calls[id];
      for (;;) {
        struct sockaddr_in from;
        struct iovec iov = {pkt, sizeof pkt};
        struct msghdr m = {.msg_name = &from,
                           .msg_namelen = sizeof from,
                           .msg_iov = &iov,
                           .msg_iovlen = 1,
                           .msg_control = ctl,
                           .msg_controllen = sizeof ctl};
        if (recvmsg(c->fd, &m, 0) < 0) break;
        double at = now_ms();
        for (struct cmsghdr *h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h))
          if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_TIMESTAMPNS) {
            struct timespec t;
            memcpy(&t, CMSG_DATA(h), sizeof t);
            /* realtime stamp: only differences are used */
            at = t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
          }
        if (c->packets++ > 0) add_gap(at - c->last);
        c->last = at;
        c->peer = from;
        c->known = 1;
      }
    }
  }
  long total = 0, lo = -1, hi = 0;
  int with = 0;
  for (int i = 0; i < n; ++i) {
    if (!calls[i].packets) continue;
    ++with;
    total += calls[i].packets;
    if (lo < 0 || calls[i].packets < lo) lo = calls[i].packets;
    if (calls[i].packets > hi) hi = calls[i].packets;
  }
  qsort(gaps, ngaps, sizeof *gaps, cmp);
#define PCT(q) (ngaps ? gaps[(size_t)((q) * (double)ngaps) < ngaps ? (size_t)((q) * (double)ngaps) : ngaps - 1] : 0.0)
  printf("calls with audio: %d of %d\n", with, n);
  printf("packets: %ld (per call min %ld, max %ld)\n", total, lo < 0 ? 0 : lo, hi);
  printf("inter-packet gap ms: p50 %.2f  p99 %.2f  p99.9 %.2f  max %.2f\n", PCT(0.5), PCT(0.99),
         PCT(0.999), ngaps ? gaps[ngaps - 1] : 0.0);
  return 0;
}
