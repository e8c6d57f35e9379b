/* Loaded into the worker by a test (LD_PRELOAD): counts the page locks and
 * unlocks the process asks of the kernel, passes each call on, and at exit
 * writes "<locks> <unlocks>" to the file OSTREL_PAGE_LOCK_COUNTS names. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static long locks;
static long unlocks;

int mlock(const void* addr, size_t len) {
  ++locks;
  return (int)syscall(SYS_mlock, addr, len);
}

int munlock(const void* addr, size_t len) {
  ++unlocks;
  return (int)syscall(SYS_munlock, addr, len);
}

__attribute__((destructor)) static void write_counts(void) {
  const char* path = getenv("OSTREL_PAGE_LOCK_COUNTS");
  if (path == NULL) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%ld %ld\n", locks, unlocks);
  fclose(f);
}
