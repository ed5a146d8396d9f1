// Counts what a process asks of its X servers: the requests it sends, the times it waits for an
// answer, the system calls that receive the answers, and the connections it opens. quorvane-bench
// links it first, so its definitions stand in for libc's socket calls in the whole process, the
// run time's connections included; the programs the bench starts get it preloaded and write
// their counts at exit to the file that $QVBENCH_COUNTS names.
#define _GNU_SOURCE
#include "bench/counters.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

static atomic_uint_fast64_t gRequests;
static atomic_uint_fast64_t gWaits;
static atomic_uint_fast64_t gPolls;
static atomic_uint_fast64_t gReads;
static atomic_uint_fast64_t gWrites;
static atomic_uint_fast64_t gConnects;
static atomic_uint_fast64_t gReadBytes;

// The next definition in the lookup order, found once. Nothing here may allocate before it is
// found, so the name is looked up without any help from the C library's stdio.
static void* next(const char* name, void* _Atomic* cache) {
  void* found = atomic_load_explicit(cache, memory_order_acquire);
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    if (found == NULL) {
      abort();
    }
    atomic_store_explicit(cache, found, memory_order_release);
  }
  return found;
}

// Requests are counted in the bytes written to each X connection rather than at libxcb's
// sender: a program that carries libxcb itself (the quorvane command does) calls that sender
// directly, out of reach of any preloaded definition. Every connection's stream is the setup,
// then requests back to back, each giving its own length; it is followed per socket across
// writes, whatever their boundaries. A socket whose first bytes are no X setup is left alone.
enum StreamKind { kNotFollowed = 0, kSetup, kRequests };

typedef struct Stream {
  int kind;
  int bigEndian;
  uint64_t skip;           // bytes left of the setup or request under way
  unsigned char head[12];  // its first bytes, as far as they came
  unsigned have;
} Stream;

// Sockets with a descriptor below this are followed, which is every one a bench program opens.
enum { kFollowed = 1024 };
static Stream gStreams[kFollowed];

static void startStream(int fd) {
  if (fd >= 0 && fd < kFollowed) {
    Stream fresh = {kSetup, 0, 0, {0}, 0};
    gStreams[fd] = fresh;
  }
}

static void forgetStream(int fd) {
  if (fd >= 0 && fd < kFollowed) {
    gStreams[fd].kind = kNotFollowed;
  }
}

static uint32_t readNumber(const Stream* s, unsigned at, unsigned size) {
  uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    const unsigned index = s->bigEndian ? at + i : at + size - 1 - i;
    value = (value << 8) | s->head[index];
  }
  return value;
}

static uint64_t padded(uint32_t length) {
  return ((uint64_t)length + 3) / 4 * 4;
}

// Takes `length` bytes that went out on `fd`. libxcb writes each connection under its own lock,
// so one stream is never fed from two threads at once.
static void follow(int fd, const unsigned char* bytes, size_t length) {
  if (fd < 0 || fd >= kFollowed) {
    return;
  }
  Stream* s = &gStreams[fd];
  while (length > 0 && s->kind != kNotFollowed) {
    if (s->skip > 0) {
      const size_t taken = length < s->skip ? length : (size_t)s->skip;
      s->skip -= taken;
      bytes += taken;
      length -= taken;
      continue;
    }
    // The setup's fixed part is 12 bytes; a request's header 4, or 8 when its 16-bit length is
    // 0 and the 32-bit length of BIG-REQUESTS follows.
    unsigned need = 12;
    if (s->kind == kRequests) {
      need = s->have >= 4 && readNumber(s, 2, 2) == 0 ? 8 : 4;
    }
    if (s->have < need) {
      s->head[s->have++] = *bytes++;
      --length;
      if (s->have < need) {
        continue;
      }
    }
    if (s->kind == kSetup) {
      s->bigEndian = s->head[0] == 'B';
      if ((s->head[0] != 'l' && s->head[0] != 'B') || readNumber(s, 2, 2) != 11) {
        s->kind = kNotFollowed;
        break;
      }
      s->skip = padded(readNumber(s, 6, 2)) + padded(readNumber(s, 8, 2));
      s->kind = kRequests;
      s->have = 0;
      continue;
    }
    if (need == 4 && readNumber(s, 2, 2) == 0) {
      continue;  // the 32-bit length is still to come
    }
    const uint64_t words = need == 4 ? readNumber(s, 2, 2) : readNumber(s, 4, 4);
    atomic_fetch_add_explicit(&gRequests, 1, memory_order_relaxed);
    s->skip = words * 4 > need ? words * 4 - need : 0;
    s->have = 0;
  }
}

static void followVector(int fd, const struct iovec* vector, size_t count, ssize_t written) {
  size_t left = written > 0 ? (size_t)written : 0;
  for (size_t i = 0; i < count && left > 0; ++i) {
    const size_t part = vector[i].iov_len < left ? vector[i].iov_len : left;
    follow(fd, (const unsigned char*)vector[i].iov_base, part);
    left -= part;
  }
}

// A poll that may block and asks only whether something can be read is a wait for an answer:
// libxcb polls that way when a reply it needs has not arrived, and so does a sender waiting for
// its acknowledgement. libxcb's polls before a write ask for POLLOUT too, and are no wait.
int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static void* _Atomic cache;
  atomic_fetch_add_explicit(&gPolls, 1, memory_order_relaxed);
  int readOnly = count > 0;
  for (nfds_t i = 0; i < count; ++i) {
    readOnly = readOnly && (fds[i].events & POLLIN) != 0 && (fds[i].events & POLLOUT) == 0;
  }
  if (readOnly && timeout != 0) {
    atomic_fetch_add_explicit(&gWaits, 1, memory_order_relaxed);
  }
  return ((int (*)(struct pollfd*, nfds_t, int))next("poll", &cache))(fds, count, timeout);
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
  static void* _Atomic cache;
  atomic_fetch_add_explicit(&gReads, 1, memory_order_relaxed);
  ssize_t got = ((ssize_t(*)(int, struct msghdr*, int))next("recvmsg", &cache))(fd, message, flags);
  if (got > 0) {
    atomic_fetch_add_explicit(&gReadBytes, (uint_fast64_t)got, memory_order_relaxed);
  }
  return got;
}

ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  static void* _Atomic cache;
  atomic_fetch_add_explicit(&gReads, 1, memory_order_relaxed);
  return ((ssize_t(*)(int, void*, size_t, int))next("recv", &cache))(fd, buffer, length, flags);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
  static void* _Atomic cache;
  atomic_fetch_add_explicit(&gWrites, 1, memory_order_relaxed);
  const ssize_t written =
      ((ssize_t(*)(int, const struct iovec*, int))next("writev", &cache))(fd, vector, count);
  followVector(fd, vector, count > 0 ? (size_t)count : 0, written);
  return written;
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static void* _Atomic cache;
  atomic_fetch_add_explicit(&gWrites, 1, memory_order_relaxed);
  const ssize_t written =
      ((ssize_t(*)(int, const struct msghdr*, int))next("sendmsg", &cache))(fd, message, flags);
  followVector(fd, message->msg_iov, message->msg_iovlen, written);
  return written;
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static void* _Atomic cache;
  atomic_fetch_add_explicit(&gConnects, 1, memory_order_relaxed);
  startStream(fd);
  return ((int (*)(int, const struct sockaddr*, socklen_t))next("connect", &cache))(fd, address,
                                                                                    length);
}

int close(int fd) {
  static void* _Atomic cache;
  forgetStream(fd);
  return ((int (*)(int))next("close", &cache))(fd);
}

QvCounts qvbench_counts(void) {
  QvCounts counts;
  counts.requests = atomic_load_explicit(&gRequests, memory_order_relaxed);
  counts.waits = atomic_load_explicit(&gWaits, memory_order_relaxed);
  counts.polls = atomic_load_explicit(&gPolls, memory_order_relaxed);
  counts.reads = atomic_load_explicit(&gReads, memory_order_relaxed);
  counts.writes = atomic_load_explicit(&gWrites, memory_order_relaxed);
  counts.connects = atomic_load_explicit(&gConnects, memory_order_relaxed);
  counts.readBytes = atomic_load_explicit(&gReadBytes, memory_order_relaxed);
  return counts;
}

// One line per process, appended, so that every program of a run adds its own.
__attribute__((destructor)) static void writeCounts(void) {
  const char* path = getenv("QVBENCH_COUNTS");
  if (path == NULL || *path == '\0') {
    return;
  }
  QvCounts counts = qvbench_counts();
  char line[160];
  int length = snprintf(line, sizeof line, "%llu %llu %llu %llu %llu %llu\n",
                        (unsigned long long)counts.requests, (unsigned long long)counts.waits,
                        (unsigned long long)counts.polls, (unsigned long long)counts.reads,
                        (unsigned long long)counts.writes, (unsigned long long)counts.connects);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && length > 0) {
    ssize_t written = write(fd, line, (size_t)length);
    (void)written;
  }
  if (fd >= 0) {
    close(fd);
  }
}
