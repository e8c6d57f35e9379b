// PQClean's own random source, which nothing may reach: every key and every
// encapsulation is made from the caller's random source through the
// derandomised entry points.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int PQCLEAN_randombytes(uint8_t *output, size_t n) {
  (void)output;
  (void)n;
  fputs("fatal: PQClean's random source was called\n", stderr);
  abort();
}
