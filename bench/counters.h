// What this process has asked of X servers so far, on every connection (bench/counters.c).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvCounts {
  uint64_t requests;   // X requests sent
  uint64_t waits;      // polls that waited for something to read: round trips, mostly
  uint64_t polls;      // every poll, those before a write included
  uint64_t reads;      // system calls that read from a socket
  uint64_t writes;     // system calls that wrote to a socket
  uint64_t readBytes;  // bytes those calls brought
  uint64_t connects;   // sockets connected: X connections, for a program that opens no others
} QvCounts;

QvCounts qvbench_counts(void);

#ifdef __cplusplus
}
#endif
