/* The photo bridge: the back end's only way into the owner's photo library.
 *
 * Plain C functions. Texts in and out are NUL-terminated UTF-8; a returned
 * text is compact JSON allocated with malloc that the caller releases with
 * free(). NULL means there is nothing to give (access not granted at the
 * level the function needs, an id that names no visible asset, a stale
 * continuation, bad input, a result above its size cap) and never says why.
 * Identifiers are paths below the library folder.
 *
 * Access levels: 0 never asked, 2 the folder cannot be read, 3 full access,
 * 4 limited (test libraries only). Listings, previews, details and videos
 * need 3 or 4; catalogue scans, the change observer and analysis batches
 * need exactly 3.
 *
 * The bridge keeps the snapshots of the last listing, query and catalogue
 * scan and the prepared video between calls and holds no lock around them:
 * callers serialise their calls. The JPEG functions of native/ and the
 * change flag are safe from any thread. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Names the library folder and the folder where the bridge keeps its own
 * state; called once, before any other function. A NULL or empty root means
 * the owner's pictures folder. */
void ostrel_photos_configure(const char* root, const char* state_dir);

int32_t ostrel_photos_status(void);
int32_t ostrel_photos_authorize(void);
void ostrel_photos_clear(void);

/* Catalogue scans: up to 256 records from `first` under one scan token
 * (NULL or empty with first 0 starts a scan), and the records created at or
 * after `since`, oldest first. */
char* ostrel_photos_catalog(uint64_t first, const char* scan);
char* ostrel_photos_catalog_since(int64_t since, uint64_t offset);

/* Listings, newest first, with small previews: the whole library (offset 0
 * takes a new snapshot), a filtered query (continued only with the same
 * text), and the albums. */
char* ostrel_photos_page(uint64_t offset, uint64_t limit);
char* ostrel_photos_query(const char* query, uint64_t offset);
char* ostrel_photos_albums(void);

/* Previews of one asset. */
char* ostrel_photos_preview(const char* id, int32_t allow_network, int32_t side);
char* ostrel_photos_thumbnail(const char* id, int32_t side);
char* ostrel_photos_thumbnail_network(const char* id, int32_t side);

/* Details, coordinate and place name of one asset. Place names come from
 * the gazetteer kept in the folder named by ostrel_photos_use_places (read
 * on the first lookup): {"name": "<town>, <country>"} for the town nearest
 * within 50 km, {"name": null} far from every town, NULL for a coordinate
 * off the globe or a gazetteer that cannot be read. No location leaves the
 * computer. */
char* ostrel_photos_details(const char* id);
int32_t ostrel_photos_coordinate(const char* id, double* latitude, double* longitude);
void ostrel_photos_use_places(const char* folder);
char* ostrel_photos_reverse_geocode(double latitude, double longitude);

/* Videos: prepare one, then play it in the video window (main thread
 * only). ostrel_photos_clear closes that window on the main thread. */
int32_t ostrel_photos_prepare_video(const char* id);
int32_t ostrel_photos_show_video(void);

/* The library-changed flag: registered once with full access; `take`
 * non-zero clears it in the same step. */
void ostrel_photos_observe_library(void);
int32_t ostrel_photos_library_changed(int32_t take);

/* Analysis batches: up to 32 ids (a JSON array) loaded as small pictures
 * within a time budget in milliseconds, analysed with a model of the
 * analysis engine as often as asked, and released exactly once. */
typedef struct ostrel_photos_batch ostrel_photos_batch;
ostrel_photos_batch* ostrel_photos_load_for_analysis(const char* ids, int32_t budget_ms);
char* ostrel_photos_analyze_loaded(const ostrel_photos_batch* batch, const char* model);
void ostrel_photos_release_loaded(ostrel_photos_batch* batch);

#ifdef __cplusplus
}
#endif
