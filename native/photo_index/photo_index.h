/* The on-device photo analysis engine: plain C functions over the loaded
 * photo embedding models of the process.
 *
 * Every text result is compact JSON allocated with malloc, released by the
 * caller with free(): on success the fields below, on failure an object
 * with the single key "error" holding a short code ("arguments",
 * "encoding", "model_manifest", "model_missing", "model_checksum",
 * "model_compile", "model_load", "model_not_loaded", "embedding",
 * "query"). Calls may come from any thread and may overlap; loads and
 * unloads run one at a time. */
#pragma once

#include <stdint.h>

#include "native/photo_index/photo_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the model of a folder holding model.json and every file it lists,
 * keeping compiled copies in `cache`: {"model","dimension","loadMs"},
 * loadMs 0 when that id was already loaded. */
char* ostrel_photo_index_load(const char* directory, const char* cache);
/* Labels, recognised text and the float16 hex image embedding of one
 * picture: {"model","dimension","labels","text","embedding","ms"}. */
char* ostrel_photo_index_analyze(const ostrel_photo_image* image, int32_t is_screenshot, const char* model);
/* The unit-length embedding of a search text of 1 to 200 characters after
 * trimming: {"model","dimension","vector"}. */
char* ostrel_photo_index_embed_text(const char* text, const char* model);
/* Forgets a model and removes its compiled copies; NULL arguments do
 * nothing. */
void ostrel_photo_index_unload(const char* id, const char* cache);
/* -1 before the network state is known; bit 0 usable, bit 1 metered. */
int32_t ostrel_photo_index_network(void);
/* Bit 0 on AC power, bit 1 low power mode, bits 2-3 the thermal state. */
int32_t ostrel_photo_index_conditions(void);

#ifdef __cplusplus
}
#endif
