/* Vellix.Cef.Host: converts web pages to PDF or PNG inside the calling process.
 *
 * Every function may be called from any thread. Texts are null-terminated UTF-8; the library
 * never keeps a caller's pointer beyond the call. Result codes of a conversion: 0 success,
 * 1 failure, 2 cancelled. No function throws. */
#ifndef VELLIX_HOST_H
#define VELLIX_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VLX_API __attribute__((visibility("default")))
#else
#define VLX_API
#endif

/* Engine states returned by vlx_engine_state. */
#define VLX_STATE_NOT_STARTED 0
#define VLX_STATE_STARTING 1
#define VLX_STATE_RUNNING 2
#define VLX_STATE_FAILED 3
#define VLX_STATE_STOPPED 4

/* Called exactly once per accepted vlx_convert_async request: on the engine thread for a
 * request that ran, on the thread of vlx_cancel for a cancelled queued request, on the thread
 * of vlx_engine_shutdown for a request still waiting at shutdown. `message` is valid only
 * during the call ("" when there is nothing to say). The callback must not block for long; it
 * may queue or cancel conversions, but vlx_convert and vlx_engine_shutdown are refused on the
 * engine thread (they would wait for that thread). */
typedef void (*vlx_completion_callback)(int64_t id, int32_t result, const char* message, void* user_data);

/* Starts the engine once per process: a browser on an engine thread of the library.
 * engine_dir: the folder holding the Vellix.Cef program. work_dir: the browser's profile and
 * "cef.log"; NULL or "" creates "vlx_host_<GUID>" in the temporary directory (removed at
 * shutdown). reserved: ignored. verbose: non-zero logs information lines too.
 * enable_webgl: WebGL for the whole process. max_concurrent: conversions running at once
 * (below 1: no limit, capped by the library). Returns 0 when the engine runs, 1 when not
 * (see vlx_engine_last_error). Concurrent callers wait for the first one's outcome; after a
 * failure or a shutdown the first outcome is returned and nothing starts. */
VLX_API int32_t vlx_engine_init(const char* engine_dir, const char* work_dir, const char* reserved, int32_t verbose,
                                int32_t enable_webgl, int32_t max_concurrent);

/* Converts one page and blocks the calling thread until it ends; returns 0, 1 or 2. data_dir
 * holds the encrypted settings file input_setting and receives output_file and the encrypted
 * report output_setting; log_file (NULL or "": $VLX_HOST_LOG, or none) receives the log
 * lines. When the result is not 0 and there is a message, it becomes the thread's last error.
 * Refused (1) on the engine thread, i.e. from inside a completion callback. */
VLX_API int32_t vlx_convert(const char* data_dir, const char* input_setting, const char* output_file,
                            const char* output_setting, const char* log_file);

/* Queues one conversion under the caller's id and returns 0 at once, or 1 when it is refused
 * (the reason is the thread's last error; the callback is then never called). An id may be
 * reused once its callback has run. */
VLX_API int32_t vlx_convert_async(int64_t id, const char* data_dir, const char* input_setting, const char* output_file,
                                  const char* output_setting, const char* log_file, vlx_completion_callback callback,
                                  void* user_data);

/* Cancels the request with this id: 0 when it exists (queued: its callback has run with 2
 * before this returns; running: it ends with 2 soon), -1 when no such request is in flight. */
VLX_API int32_t vlx_cancel(int64_t id);

/* Stops the engine: queued requests complete with 1, running ones get up to 30 s and then
 * complete with 1; every request has completed when this returns. Returns the state reached
 * (4 when stopped); when the engine is not running, returns the state and does nothing.
 * Refused on the engine thread (returns the state, sets the last error). */
VLX_API int32_t vlx_engine_shutdown(void);

/* The engine state, VLX_STATE_*. */
VLX_API int32_t vlx_engine_state(void);

/* The constant version text; works before initialisation. */
VLX_API const char* vlx_engine_version(void);

/* The calling thread's last error, else the engine's start-up error, else "". The text stays
 * valid until the next call of this function on the same thread. */
VLX_API const char* vlx_engine_last_error(void);

/* Settings as JSON text: the same conversions as vlx_convert and vlx_convert_async, with the
 * settings given in memory as the engine program's JSON configuration (every key, the same
 * refusals) instead of an encrypted file, so no secret reaches the disk. output_path is
 * written whole; report_path receives the plain JSON report (NULL or "": no report); log_file
 * as above. Ids, queue, limits, cancel, shutdown, callbacks and last error are shared with the
 * calls above (one id space for both asynchronous calls). */
VLX_API int32_t vlx_convert_json(const char* settings_json, const char* output_path, const char* report_path,
                                 const char* log_file);

VLX_API int32_t vlx_convert_json_async(int64_t id, const char* settings_json, const char* output_path,
                                       const char* report_path, const char* log_file,
                                       vlx_completion_callback callback, void* user_data);

#ifdef __cplusplus
}
#endif

#endif /* VELLIX_HOST_H */
