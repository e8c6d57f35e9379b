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
 * asked to lock a page only when it holds none, and a page whose last one
 * leaves stays locked, idle, until the owner of the process releases the
 * idle pages (`ostrel_sqlcipher_release_idle_pages`, which the worker calls
 * after each request) or more than `kMaxIdlePages` are idle. So memory that
 * a request frees and takes again, as a statement's cursors on each run, is
 * locked once for the request instead of once per allocation. Every
 * allocation is locked from the moment SQLCipher locks it until it is freed,
 * as before; an idle page is only locked longer. A lock on an idle page
 * still asks the kernel (cheap for a page that is locked already), because
 * the allocator may have given the page back to the system in between and
 * taken a fresh one at the same address. An unlock that matches no lock
 * taken here (memory allocated before memory security was turned on) leaves
 * every page as it is. Wiping is untouched: SQLCipher still overwrites each
 * allocation before freeing it.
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
void ostrel_sqlcipher_release_idle_pages(void);

/* Idle pages kept locked at most (4 MiB of 4 KiB pages), well within the
 * usual 8 MiB an unprivileged process may lock. */
enum { kMaxIdlePages = 1024 };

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
/* page number + 1 -> locked allocations on it; an entry with count 0 is an
 * idle page: locked by us, holding none */
static struct table pages;
static struct table ranges; /* (start, length) of a lock taken -> times taken */
static uintptr_t page_size;
static uintptr_t idle[kMaxIdlePages]; /* page numbers that went idle, unsorted */
static size_t idle_count;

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

/* No locked allocation on the page (it may be idle): the kernel is asked. */
static int unheld(uintptr_t page) { return page_count(page) == 0; }

static int is_idle(uintptr_t page) {
  struct entry* e = find(&pages, page + 1, 0);
  return e != NULL && e->count == 0;
}

static int compare_pages(const void* a, const void* b) {
  uintptr_t x = *(const uintptr_t*)a, y = *(const uintptr_t*)b;
  return (x > y) - (x < y);
}

/* Unlocks every page that is still idle, in runs, and forgets it. A page
 * listed twice, or taken again since it went idle, is passed over. */
static void release_idle(void) {
  qsort(idle, idle_count, sizeof idle[0], compare_pages);
  size_t i = 0;
  while (i < idle_count) {
    uintptr_t first = idle[i], last = first;
    while (i < idle_count && idle[i] <= last + 1) {
      if (idle[i] > last) last = idle[i];
      ++i;
    }
    /* The kernel unlocks what it still has; a page given back to the
     * system in between is simply gone. */
    for_runs(first, last, is_idle, munlock);
    for (uintptr_t p = first; p <= last; ++p) {
      struct entry* e = find(&pages, p + 1, 0);
      if (e != NULL && e->count == 0) remove_entry(&pages, e);
    }
  }
  idle_count = 0;
}

/* Takes one count off every page in [first, last]; a page that reaches
 * zero goes idle when `keep` is set and is forgotten otherwise. */
static void release_pages(uintptr_t first, uintptr_t last, int keep) {
  for (uintptr_t p = first; p <= last; ++p) {
    struct entry* e = find(&pages, p + 1, 0);
    if (e == NULL || e->count == 0) continue;
    if (--e->count > 0) continue;
    if (!keep) {
      remove_entry(&pages, e);
      continue;
    }
    if (idle_count == kMaxIdlePages) release_idle();
    idle[idle_count++] = p;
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
  if (for_runs(first, last, unheld, mlock) != 0) {
    /* Undo what this call locked, so the counts stay true; idle pages in
     * the range are unlocked with it and forgotten. */
    int saved = errno;
    for_runs(first, last, unheld, munlock);
    for (uintptr_t p = first; p <= last; ++p) {
      struct entry* e = find(&pages, p + 1, 0);
      if (e != NULL && e->count == 0) remove_entry(&pages, e);
    }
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
      if (first < p) release_pages(first, p - 1, 0);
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
  if (range != NULL) {
    if (--range->count == 0) remove_entry(&ranges, range);
    /* Pages whose last locked allocation this was go idle, still locked. */
    release_pages(start / page_size, (start + len - 1) / page_size, 1);
  }
  pthread_mutex_unlock(&lock_mutex);
  return 0;
}

void ostrel_sqlcipher_release_idle_pages(void) {
  pthread_mutex_lock(&lock_mutex);
  release_idle();
  pthread_mutex_unlock(&lock_mutex);
}
