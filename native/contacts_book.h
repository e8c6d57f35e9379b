/* The Mac address book as this platform offers it, with the same four
 * functions and the same limits as the native Contacts layer. It reads the
 * JSON file named at start-up when one is named (tests and fixtures), else
 * the desktop's own address book, Evolution Data Server, when its source
 * registry runs on the session bus (contacts_eds.h): readable then, since
 * Linux asks no permission, and unavailable (-1) when none runs.
 *
 * The file is an object: "status" (the authorisation number: 0 not
 * determined, 1 restricted, 2 denied, 3 authorized, 4 limited), "granted"
 * (the number that an access request turns 0 into; 0 when absent) and
 * "contacts", an array of objects with "phones" and "emails" (arrays of
 * text), "given", "family", "org" (text) and "thumbnail" (the name of an
 * image file in the same folder). A named file that cannot be read gives
 * -1, which reads as "unavailable".
 *
 * The lists answer a NUL-terminated compact JSON text in a buffer from
 * malloc that the caller releases with free, or null when Contacts may not
 * be read (status other than 3 or 4) or the book cannot be read. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Names the book file (null: none). Called once at start-up. */
void ostrel_contacts_use_book(const char* path);

uint32_t ostrel_contacts_status(void);
/* Asks for access when it was never decided, then answers the status. */
uint32_t ostrel_contacts_request(void);
/* [{"phones":[..],"emails":[..],"thumb":"<base64>"}] of contacts with a
 * thumbnail of 1 to 1,048,576 bytes, at most `limit` of them, stopping once
 * the thumbnails reach `budget` bytes. */
char* ostrel_contacts_photos_json(uint64_t limit, uint64_t budget);
/* [{"phones":[..],"emails":[..],"given":..,"family":..,"org":..}], at most
 * `limit` contacts with a name of at most 120 characters each. */
char* ostrel_contacts_names_json(uint64_t limit);

#ifdef __cplusplus
}
#endif
