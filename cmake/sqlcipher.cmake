# SQLCipher, compiled once from the amalgamation that scripts/setup places in
# third_party/, and used for the encrypted store, the plain databases and
# read-only reads of other applications' databases.
set(OSTREL_SQLCIPHER_DIR ${CMAKE_SOURCE_DIR}/third_party/sqlcipher-amalgamation)
if(NOT EXISTS ${OSTREL_SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher sources are missing: run scripts/setup first")
endif()
add_library(sqlcipher STATIC ${OSTREL_SQLCIPHER_DIR}/sqlite3.c ${CMAKE_SOURCE_DIR}/cmake/sqlcipher_page_locks.c)
# Memory security locks each allocation's pages; the page locks count the
# allocations on each page, so the kernel is called only when a page's first
# one arrives or its last one leaves (see sqlcipher_page_locks.c).
set_source_files_properties(${OSTREL_SQLCIPHER_DIR}/sqlite3.c PROPERTIES
  COMPILE_DEFINITIONS "mlock=ostrel_sqlcipher_mlock;munlock=ostrel_sqlcipher_munlock")
target_include_directories(sqlcipher SYSTEM PUBLIC ${OSTREL_SQLCIPHER_DIR})
target_compile_definitions(sqlcipher PRIVATE
  _GNU_SOURCE SQLITE_HAS_CODEC SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2
  SQLITE_EXTRA_INIT=sqlcipher_extra_init SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
  SQLITE_ENABLE_FTS3 SQLITE_ENABLE_FTS5 SQLITE_ENABLE_RTREE SQLITE_THREADSAFE=1)
target_compile_definitions(sqlcipher PUBLIC SQLITE_HAS_CODEC)
target_compile_options(sqlcipher PRIVATE -include stdint.h -O2 -w)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
