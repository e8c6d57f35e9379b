/* SQLCipher's amalgamation, with the page work of its OpenSSL provider made
 * cheaper.
 *
 * Each page read or written is authenticated with HMAC-SHA512 and encrypted
 * with AES-256-CBC. The stock provider does both through OpenSSL's generic
 * interfaces and sets them up afresh for every page: it looks HMAC and
 * SHA-512 up by name, allocates their contexts and hashes the key's inner
 * and outer pads again, and looks AES-256-CBC up by name, for the same key
 * on every page. For a page of 4 KiB that setup is about a third of the
 * work.
 *
 * The provider registered here is the stock one with two of its calls
 * replaced; its output is byte for byte the stock one's, so stores are
 * read and written exactly as before:
 *  - HMAC-SHA512 starts from the inner and outer pad states of the last
 *    key, kept in the provider context (SQLCipher's own locked and wiped
 *    memory) and, like SQLCipher's copy of the key itself, kept XORed with
 *    its shield mask. A different key computes them again. Other digests go
 *    the stock way.
 *  - AES-256-CBC uses a cipher fetched once for the process; each page still
 *    gets its own context, key schedule and IV, freed (and so cleansed) when
 *    the page is done, as before.
 * Plain copies live on the stack for one call and are cleansed there.
 *
 * It also lets the worker ask the schema a connection holds whether an
 * object is there, as SQLite itself asks before a "CREATE ... IF NOT
 * EXISTS", without a statement over sqlite_master.
 */
#include "sqlite3.c"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <pthread.h>

/* The pad states of one HMAC-SHA512 key: each SHA-512 state after its one
 * padded key block, `h` shielded; the key itself shielded too, to recognise
 * it. */
typedef struct {
  int ready;
  int key_sz;
  unsigned char key[SHA512_CBLOCK];
  SHA512_CTX inner, outer;
} ostrel_page_ctx;

/* Set by tests to send every page through the stock calls, so stores made
 * by one can be read by the other. */
static volatile int ostrel_stock_pages = 0;

void ostrel_sqlcipher_use_stock_pages(int stock) { ostrel_stock_pages = stock; }

static int ostrel_page_hmac(void* ctx, int algorithm, const unsigned char* hmac_key, int key_sz,
                            const unsigned char* in, int in_sz, const unsigned char* in2, int in2_sz,
                            unsigned char* out);

/* Whether new connections use the page calls below. */
int ostrel_sqlcipher_page_calls_registered(void) {
  sqlcipher_provider* p = sqlcipher_get_provider();
  return p != NULL && p->hmac == ostrel_page_hmac;
}

static void ostrel_shield_state(SHA512_CTX* state) {
  sqlcipher_shield((unsigned char*)state->h, (int)sizeof(state->h));
}

static void ostrel_pad_state(SHA512_CTX* state, const unsigned char* key, int key_sz, unsigned char pad) {
  unsigned char block[SHA512_CBLOCK];
  int i;
  memset(block, pad, sizeof(block));
  for (i = 0; i < key_sz; i++) block[i] ^= key[i];
  SHA512_Init(state);
  SHA512_Update(state, block, sizeof(block));
  OPENSSL_cleanse(block, sizeof(block));
}

/* Whether `key` is the one the pads were made from. */
static int ostrel_same_key(ostrel_page_ctx* page, const unsigned char* key, int key_sz) {
  unsigned char kept[SHA512_CBLOCK];
  int same;
  if (!page->ready || page->key_sz != key_sz) return 0;
  memcpy(kept, page->key, (size_t)key_sz);
  sqlcipher_shield(kept, key_sz);
  same = CRYPTO_memcmp(kept, key, (size_t)key_sz) == 0;
  OPENSSL_cleanse(kept, sizeof(kept));
  return same;
}

static void ostrel_make_pads(ostrel_page_ctx* page, const unsigned char* key, int key_sz) {
  ostrel_pad_state(&page->inner, key, key_sz, 0x36);
  ostrel_pad_state(&page->outer, key, key_sz, 0x5c);
  ostrel_shield_state(&page->inner);
  ostrel_shield_state(&page->outer);
  memcpy(page->key, key, (size_t)key_sz);
  sqlcipher_shield(page->key, key_sz);
  page->key_sz = key_sz;
  page->ready = 1;
}

static int ostrel_page_hmac(void* ctx, int algorithm, const unsigned char* hmac_key, int key_sz,
                            const unsigned char* in, int in_sz, const unsigned char* in2, int in2_sz,
                            unsigned char* out) {
  ostrel_page_ctx* page = (ostrel_page_ctx*)ctx;
  SHA512_CTX state;
  unsigned char inner[SHA512_DIGEST_LENGTH];
  int rc = SQLITE_OK;
  /* A key longer than a block would first be hashed: rare, left to the
   * stock way, as are the other digests. */
  if (ostrel_stock_pages || page == NULL || algorithm != SQLCIPHER_HMAC_SHA512 || key_sz < 0 ||
      key_sz > SHA512_CBLOCK || in == NULL) {
    return sqlcipher_openssl_hmac(NULL, algorithm, hmac_key, key_sz, in, in_sz, in2, in2_sz, out);
  }
  if (!ostrel_same_key(page, hmac_key, key_sz)) ostrel_make_pads(page, hmac_key, key_sz);

  state = page->inner;
  ostrel_shield_state(&state);
  if (!SHA512_Update(&state, in, (size_t)in_sz) || (in2 != NULL && !SHA512_Update(&state, in2, (size_t)in2_sz)) ||
      !SHA512_Final(inner, &state)) {
    rc = SQLITE_ERROR;
  } else {
    state = page->outer;
    ostrel_shield_state(&state);
    if (!SHA512_Update(&state, inner, sizeof(inner)) || !SHA512_Final(out, &state)) rc = SQLITE_ERROR;
  }
  OPENSSL_cleanse(&state, sizeof(state));
  OPENSSL_cleanse(inner, sizeof(inner));
  return rc;
}

static EVP_CIPHER* ostrel_aes = NULL;
static pthread_once_t ostrel_aes_once = PTHREAD_ONCE_INIT;

static void ostrel_fetch_aes(void) { ostrel_aes = EVP_CIPHER_fetch(NULL, "AES-256-CBC", NULL); }

static int ostrel_page_cipher(void* ctx, int mode, const unsigned char* key, int key_sz, const unsigned char* iv,
                              const unsigned char* in, int in_sz, unsigned char* out) {
  EVP_CIPHER_CTX* cipher;
  unsigned int no_padding = 0;
  OSSL_PARAM params[2];
  int done = 0, last = 0, rc = SQLITE_ERROR;
  pthread_once(&ostrel_aes_once, ostrel_fetch_aes);
  if (ostrel_stock_pages || ostrel_aes == NULL || key_sz != EVP_CIPHER_get_key_length(ostrel_aes)) {
    return sqlcipher_openssl_cipher(NULL, mode, key, key_sz, iv, in, in_sz, out);
  }
  cipher = EVP_CIPHER_CTX_new();
  if (cipher == NULL) return SQLITE_ERROR;
  params[0] = OSSL_PARAM_construct_uint("padding", &no_padding);
  params[1] = OSSL_PARAM_construct_end();
  if (EVP_CipherInit_ex2(cipher, ostrel_aes, key, iv, mode, params) &&
      EVP_CipherUpdate(cipher, out, &done, in, in_sz) && EVP_CipherFinal_ex(cipher, out + done, &last) &&
      done + last == in_sz) {
    rc = SQLITE_OK;
  }
  EVP_CIPHER_CTX_free(cipher);
  return rc;
}

static int ostrel_page_ctx_init(void** ctx) {
  int rc = sqlcipher_openssl_ctx_init(ctx);
  if (rc != SQLITE_OK) return rc;
  *ctx = sqlcipher_malloc(sizeof(ostrel_page_ctx));
  if (*ctx == NULL) {
    sqlcipher_openssl_ctx_free(ctx);
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

static int ostrel_page_ctx_free(void** ctx) {
  if (*ctx != NULL) sqlcipher_free(*ctx, sizeof(ostrel_page_ctx));
  *ctx = NULL;
  return sqlcipher_openssl_ctx_free(ctx);
}

int ostrel_sqlcipher_extra_init(const char* arg) {
  sqlcipher_provider* p;
  int rc = sqlcipher_extra_init(arg);
  if (rc != SQLITE_OK) return rc;
  if (ostrel_sqlcipher_page_calls_registered()) return SQLITE_OK;
  p = sqlcipher_malloc(sizeof(sqlcipher_provider));
  if (p == NULL) return SQLITE_NOMEM;
  sqlcipher_openssl_setup(p);
  p->hmac = ostrel_page_hmac;
  p->cipher = ostrel_page_cipher;
  p->ctx_init = ostrel_page_ctx_init;
  p->ctx_free = ostrel_page_ctx_free;
  return sqlcipher_register_provider(p);
}

/* Whether the main schema of `db` holds an object of `type` ("table",
 * "index" or "trigger") named `name`, as sqlite_master lists it (a view is
 * not a table) and looked up as SQLite looks before it runs a "CREATE ...
 * IF NOT EXISTS" of it: 1 when it does, 0 when it does not, -1 when the
 * schema cannot be read or the type is another. The schema is the one the connection last read; ask
 * within a transaction that has read the store, so no other connection can
 * have changed it since. */
int ostrel_schema_holds(sqlite3* db, const char* type, const char* name) {
  char* error = NULL;
  int found = -1;
  sqlite3_mutex_enter(db->mutex);
  sqlite3BtreeEnterAll(db);
  if (sqlite3Init(db, &error) == SQLITE_OK) {
    if (strcmp(type, "table") == 0) {
      Table* table = sqlite3FindTable(db, name, "main");
      found = table != NULL && !IsView(table);
    } else if (strcmp(type, "index") == 0) {
      found = sqlite3FindIndex(db, name, "main") != NULL;
    } else if (strcmp(type, "trigger") == 0) {
      found = sqlite3HashFind(&db->aDb[0].pSchema->trigHash, name) != NULL;
    }
  }
  sqlite3BtreeLeaveAll(db);
  sqlite3DbFree(db, error);
  sqlite3_mutex_leave(db->mutex);
  return found;
}
