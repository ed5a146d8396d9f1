// Counts what a process asks of its X servers: the requests it sends, the times it waits for an
// answer, the system calls that receive the answers, and the connections it opens. quorvane-bench
// links it first, so its definitions stand in for libc's and libxcb's in the whole process, the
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
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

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

typedef uint64_t (*SendRequest)(xcb_connection_t*, int, struct iovec*,
                                const xcb_protocol_request_t*, unsigned int, int*);

// Every request of every connection ends up here, because libxcb reaches its own sender
// through the dynamic linker.
uint64_t xcb_send_request_with_fds64(xcb_connection_t* c, int flags, struct iovec* vector,
                                     const xcb_protocol_request_t* request, unsigned int num_fds,
                                     int* fds) {
  static void* _Atomic cache;
  atomic_fetch_add_explicit(&gRequests, 1, memory_order_relaxed);
  return ((SendRequest)next("xcb_send_request_with_fds64", &cache))(c, flags, vector, request,
                                                                    num_fds, fds);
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
  ssize_t got =
      ((ssize_t(*)(int, struct msghdr*, int))next("recvmsg", &cache))(fd, message, flags);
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
  return ((ssize_t(*)(int, const struct iovec*, int))next("writev", &cache))(fd, vector, count);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static void* _Atomic cache;
  atomic_fetch_add_explicit(&gWrites, 1, memory_order_relaxed);
  return ((ssize_t(*)(int, const struct msghdr*, int))next("sendmsg", &cache))(fd, message, flags);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static void* _Atomic cache;
  atomic_fetch_add_explicit(&gConnects, 1, memory_order_relaxed);
  return ((int (*)(int, const struct sockaddr*, socklen_t))next("connect", &cache))(fd, address,
                                                                                    length);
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
