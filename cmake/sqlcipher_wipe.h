/* Included before SQLCipher's amalgamation: freed memory is wiped with zeros.
 *
 * With memory security on, SQLCipher overwrites each allocation before it
 * frees it, with bytes from a fast generator (xoshiro) that serves nothing
 * else: never keys, salts or other cryptographic values, which come from
 * OpenSSL. Drawing those bytes one volatile word at a time is most of the
 * cost of a wipe. Zeros destroy the contents just as well, so the
 * generator's calls are routed to a function that gives zero; the wipe
 * itself, its volatile stores and where it runs stay SQLCipher's own.
 *
 * The generator's definition, `xoshiro_next(void)`, becomes an unused
 * function named ostrel_sqlcipher_next_void; its calls, `xoshiro_next()`,
 * become calls of ostrel_sqlcipher_next_ below. Its seed is still drawn
 * as before.
 */
#ifndef OSTREL_SQLCIPHER_WIPE_H
#define OSTREL_SQLCIPHER_WIPE_H

#include <stdint.h>

static inline uint64_t ostrel_sqlcipher_next_(void) { return 0; }

#define xoshiro_next(x) ostrel_sqlcipher_next_##x()

#endif
