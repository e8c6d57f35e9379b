/* Page locks shared by SQLCipher's allocations.
 *
 * With memory security on, SQLCipher locks every allocation it hands out
 * (mlock) and, after overwriting it, unlocks it when it is freed (munlock).
 * Locks belong to whole pages and the kernel does not count them, so the
 * plain calls cost two system calls per allocation, and freeing one
 * allocation unlocks every page it touches, also the parts of them that
 * still hold other locked allocations.
 *
 * The SQLCipher build routes its two calls here (-Dmlock= and -Dmunlock=).
 * Each page keeps a count of the locked allocations on it: the kernel is
 * asked to lock a page only when its first one arrives and to unlock it only
 * when its last one leaves. Every allocation is therefore locked from the
 * moment SQLCipher locks it until it is freed, as before, with far fewer
 * system calls. An unlock that matches no lock taken here (memory allocated
 * before memory security was turned on) leaves every page as it is. Wiping
 * is untouched: SQLCipher still overwrites each allocation before freeing it.
 *
 * The tables hold addresses and counts only, never contents, and live in
 * ordinary memory.
 */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

int ostrel_sqlcipher_mlock(const void* addr, size_t len);
int ostrel_sqlcipher_munlock(const void* addr, size_t len);

/* An open-addressing table from a key of two words to a count. Keys are
 * never {0, 0}: that marks an empty slot. Removal uses backward shifting,
 * so no tombstones build up. */
struct entry {
  uintptr_t a, b;
  size_t count;
};

struct table {
  struct entry* slots;
  size_t size; /* a power of two, or 0 before the first insert */
  size_t used;
};

static size_t slot_of(const struct table* t, uintptr_t a, uintptr_t b) {
  uint64_t h = (uint64_t)a * 0x9E3779B97F4A7C15ull ^ (uint64_t)b * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  return (size_t)h & (t->size - 1);
}

static struct entry* find(const struct table* t, uintptr_t a, uintptr_t b) {
  if (t->size == 0) return NULL;
  for (size_t i = slot_of(t, a, b);; i = (i + 1) & (t->size - 1)) {
    struct entry* e = &t->slots[i];
    if (e->a == 0 && e->b == 0) return NULL;
    if (e->a == a && e->b == b) return e;
  }
}

static int grow(struct table* t) {
  size_t size = t->size ? t->size * 2 : 1024;
  struct entry* slots = calloc(size, sizeof *slots);
  if (slots == NULL) return -1;
  struct table next = {slots, size, 0};
  for (size_t i = 0; i < t->size; ++i) {
    struct entry* e = &t->slots[i];
    if (e->a == 0 && e->b == 0) continue;
    size_t j = slot_of(&next, e->a, e->b);
    while (next.slots[j].a != 0 || next.slots[j].b != 0) j = (j + 1) & (size - 1);
    next.slots[j] = *e;
    next.used++;
  }
  free(t->slots);
  *t = next;
  return 0;
}

/* The entry for the key, created with count 0 when absent; NULL when the
 * table cannot grow. */
static struct entry* find_or_add(struct table* t, uintptr_t a, uintptr_t b) {
  struct entry* e = find(t, a, b);
  if (e != NULL) return e;
  if ((t->used + 1) * 2 > t->size && grow(t) != 0) return NULL;
  size_t i = slot_of(t, a, b);
  while (t->slots[i].a != 0 || t->slots[i].b != 0) i = (i + 1) & (t->size - 1);
  t->slots[i] = (struct entry){a, b, 0};
  t->used++;
  return &t->slots[i];
}

static void remove_entry(struct table* t, struct entry* e) {
  size_t mask = t->size - 1;
  size_t hole = (size_t)(e - t->slots);
  size_t i = hole;
  for (;;) {
    i = (i + 1) & mask;
    struct entry* next = &t->slots[i];
    if (next->a == 0 && next->b == 0) break;
    size_t home = slot_of(t, next->a, next->b);
    /* Move the entry back into the hole unless its home lies cyclically
     * within (hole, i]. */
    int stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (!stays) {
      t->slots[hole] = *next;
      hole = i;
    }
  }
  t->slots[hole] = (struct entry){0, 0, 0};
  t->used--;
}

static pthread_mutex_t lock_mutex = PTHREAD_MUTEX_INITIALIZER;
static struct table pages;  /* page number + 1 -> locked allocations on it */
static struct table ranges; /* (start, length) of a lock taken -> times taken */
static uintptr_t page_size;

/* Calls `sys` on each longest run of pages in [first, last] for which
 * `pick` holds; gives 0, or -1 with errno from the first failing call. */
static int for_runs(uintptr_t first, uintptr_t last, int (*pick)(uintptr_t), int (*sys)(const void*, size_t)) {
  uintptr_t p = first;
  while (p <= last) {
    if (!pick(p)) {
      ++p;
      continue;
    }
    uintptr_t end = p;
    while (end + 1 <= last && pick(end + 1)) ++end;
    if (sys((const void*)(p * page_size), (size_t)(end - p + 1) * page_size) != 0) return -1;
    p = end + 1;
  }
  return 0;
}

static size_t page_count(uintptr_t page) {
  struct entry* e = find(&pages, page + 1, 0);
  return e ? e->count : 0;
}

static int unlocked(uintptr_t page) { return page_count(page) == 0; }
static int released(uintptr_t page) { return page_count(page) == 1; }

/* Takes one count off every page in [first, last], dropping pages that
 * reach zero. */
static void release_pages(uintptr_t first, uintptr_t last) {
  for (uintptr_t p = first; p <= last; ++p) {
    struct entry* e = find(&pages, p + 1, 0);
    if (e == NULL) continue;
    if (--e->count == 0) remove_entry(&pages, e);
  }
}

int ostrel_sqlcipher_mlock(const void* addr, size_t len) {
  if (len == 0) return 0;
  pthread_mutex_lock(&lock_mutex);
  if (page_size == 0) page_size = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t start = (uintptr_t)addr;
  uintptr_t first = start / page_size, last = (start + len - 1) / page_size;
  int rc = 0;
  struct entry* range = find_or_add(&ranges, start, (uintptr_t)len);
  if (range == NULL) {
    /* No room to remember the lock: lock the pages the plain way. */
    pthread_mutex_unlock(&lock_mutex);
    return mlock(addr, len);
  }
  if (for_runs(first, last, unlocked, mlock) != 0) {
    /* Undo what this call locked, so the counts stay true. */
    int saved = errno;
    for_runs(first, last, unlocked, munlock);
    if (range->count == 0) remove_entry(&ranges, range);
    errno = saved;
    rc = -1;
  } else {
    uintptr_t p;
    for (p = first; p <= last; ++p) {
      struct entry* e = find_or_add(&pages, p + 1, 0);
      if (e == NULL) break;
      e->count++;
    }
    if (p <= last) {
      /* Out of memory for the counts: the pages stay locked, but this lock
       * is not remembered, as when the kernel is called directly. */
      if (first < p) release_pages(first, p - 1);
      if (range->count == 0) remove_entry(&ranges, range);
    } else {
      range->count++;
    }
  }
  pthread_mutex_unlock(&lock_mutex);
  return rc;
}

int ostrel_sqlcipher_munlock(const void* addr, size_t len) {
  if (len == 0) return 0;
  pthread_mutex_lock(&lock_mutex);
  uintptr_t start = (uintptr_t)addr;
  struct entry* range = find(&ranges, start, (uintptr_t)len);
  int rc = 0;
  if (range != NULL) {
    if (--range->count == 0) remove_entry(&ranges, range);
    uintptr_t first = start / page_size, last = (start + len - 1) / page_size;
    /* Pages whose last locked allocation this was are unlocked. */
    rc = for_runs(first, last, released, munlock);
    release_pages(first, last);
  }
  pthread_mutex_unlock(&lock_mutex);
  return rc;
}
