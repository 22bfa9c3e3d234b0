/* Vellix.Cef.Host: converts web pages to PDF or PNG inside the calling process.
 *
 * Calls. Every function may be called from any thread, by any number of threads at once, and
 * none throws. Texts are null-terminated UTF-8, paths included. A text argument is copied
 * before the call returns; the only caller values the library keeps are the callback and
 * user_data of an accepted vlx_convert_async request (see vlx_completion_callback).
 *
 * Returned texts. vlx_engine_version's text lives as long as the process;
 * vlx_engine_last_error's until the next call of that function on the same thread; a
 * callback's message only during the callback.
 *
 * Effects on the whole process:
 * - vlx_engine_init starts one thread of the library (the engine thread) and a browser as a
 *   child process (Debian's chromium, or the binary $VELLIX_BROWSER names) with its own helper
 *   processes, in a process group of their own. If the browser dies, the engine starts another.
 *   The browser runs under one network policy at a time (the ranges of $VLX_HOST_DENY_NETS,
 *   loopback for conversions with localhostEnabled false, file access from local pages for
 *   HTML strings only): when the next queued conversion needs another policy, the engine lets
 *   the running conversions finish and starts a browser with that policy.
 *   vlx_engine_shutdown ends them; they are also killed when the engine thread ends. The
 *   library waits only for its own children, by process id; it installs no signal handler
 *   (the engine thread blocks SIGPIPE for itself alone).
 * - The engine starts once per process: after vlx_engine_shutdown it cannot run again. Keep
 *   the library loaded until vlx_engine_shutdown has returned.
 * - Files: the work folder (below); a folder "vlx_XXXXXX" in /tmp for the browser's temporary
 *   files; for a settings file holding an HTML string, a file "index-<GUID>.html" in the data
 *   folder while the conversion runs; "cef-singleton-hooks.log" in $TMPDIR when a browser lock
 *   left by a dead process is repaired.
 * - Logging is process-wide: a conversion whose settings set the key "verbose" turns
 *   information lines on for every later conversion.
 * - Environment, read by getenv (do not change these while the library may read them):
 *   when the library is loaded, VLX_HOST_HTTP_CACHE; by vlx_engine_init, VLX_HOST_VERBOSE,
 *   VLX_HOST_LOG, VLX_HOST_CEF_LOG_SEVERITY, VLX_HOST_INPROC_GPU, VLX_HOST_SPARE_RENDERER,
 *   VLX_HOST_EARLY_STARTUP, VLX_HOST_DENY_NETS (comma-separated ranges no conversion may
 *   reach; a bad entry fails vlx_engine_init), VLX_HOST_WARMUP_MS (logged as ignored: the
 *   browser already runs when init returns), VELLIX_BROWSER, VELLIX_NO_SINGLETON_HOOKS and
 *   TMPDIR; at every
 *   start of a browser, VELLIX_ALLOW_DEV_SHM, VELLIX_NO_INPROC_GPU and VELLIX_BLOCK_D3DCOMPILER;
 *   by every conversion, VLX_HOST_LOG, VELLIX_SETTINGS_KEY, VELLIX_FIT_WIDE_CONTENT and
 *   VELLIX_DIRECT_NAVIGATION. */
#ifndef VELLIX_HOST_H
#define VELLIX_HOST_H

#include <stdint.h>

#include "vellix_host_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VLX_API __attribute__((visibility("default")))
#else
#define VLX_API
#endif

/* Results: vlx_convert's return value and a completion callback's result. vlx_engine_init and
 * vlx_convert_async return VLX_RESULT_OK or VLX_RESULT_FAILED too. */
#define VLX_RESULT_OK 0
#define VLX_RESULT_FAILED 1
#define VLX_RESULT_CANCELLED 2
/* vlx_cancel: no request with this id is in flight (it returns VLX_RESULT_OK when one is). */
#define VLX_RESULT_NOT_FOUND (-1)

/* Engine states returned by vlx_engine_state. */
#define VLX_STATE_NOT_STARTED 0
#define VLX_STATE_STARTING 1
#define VLX_STATE_RUNNING 2
#define VLX_STATE_FAILED 3
#define VLX_STATE_STOPPED 4

/* The completion of a vlx_convert_async request: called exactly once per accepted request
 * (never for a refused call) with its id, its result (VLX_RESULT_*), a message ("" when there
 * is nothing to say; for a failure, its reason) and its user_data. The library keeps callback and user_data until that
 * call has returned and never reads through user_data: what it points to must stay valid
 * until then. With VLX_RESULT_OK the output and the report are written whole.
 *
 * It runs, with no lock of the library held, on:
 * - the engine thread, for a request that was started (whatever its end) and for requests
 *   still queued when the browser cannot be started again;
 * - the thread of vlx_cancel, for a request cancelled while queued (before vlx_cancel returns);
 * - the thread of vlx_convert_async itself, before it returns VLX_RESULT_OK, when vlx_cancel on
 *   another thread cancelled the id while that call was still accepting it;
 * - the thread of vlx_engine_shutdown, for requests still queued at shutdown and for those
 *   still running after its 30 s.
 *
 * The callback may call vlx_convert_async, vlx_cancel, vlx_engine_state, vlx_engine_version
 * and vlx_engine_last_error. It must not call vlx_convert or vlx_engine_shutdown: on the
 * engine thread both are refused, since they would wait for that thread; on the thread of a
 * shutdown in progress, vlx_engine_shutdown returns the state at once with a last error. It should return
 * soon: on the engine thread it holds up every running conversion. */
typedef void (*vlx_completion_callback)(int64_t id, int32_t result, const char* message, void* user_data);

/* Starts the engine once per process and blocks until the browser runs or fails.
 * engine_dir: the folder holding the Vellix.Cef program. work_dir: the browser's profile,
 * "cef.log" and "host.log" (unless $VLX_HOST_LOG); NULL or "" creates "vlx_host_<GUID>" in
 * the temporary directory (removed at shutdown). reserved: ignored. verbose: non-zero logs
 * information lines too.
 * enable_webgl: WebGL for the whole process. max_concurrent: conversions running at once
 * (at most 64; below 1, no limit asked for: at most 16). Returns VLX_RESULT_OK when the engine runs,
 * VLX_RESULT_FAILED when not (see vlx_engine_last_error). Concurrent callers wait for the
 * first one's outcome; after a failure or a shutdown the first outcome is returned and
 * nothing starts. */
VLX_API int32_t vlx_engine_init(const char* engine_dir, const char* work_dir, const char* reserved, int32_t verbose,
                                int32_t enable_webgl, int32_t max_concurrent);

/* Converts one page and blocks the calling thread until it ends; returns a VLX_RESULT_*.
 * data_dir holds the encrypted settings file input_setting and receives output_file and the
 * encrypted report output_setting (names inside data_dir: an absolute name or one with ".."
 * is refused); log_file (NULL or "": $VLX_HOST_LOG, or none) receives
 * the log lines. When the result is not VLX_RESULT_OK, the failure's reason becomes the
 * thread's last error. An existing output file is replaced only by a conversion that
 * succeeded. Refused (VLX_RESULT_FAILED) on the engine thread, i.e. from inside a
 * completion callback there. */
VLX_API int32_t vlx_convert(const char* data_dir, const char* input_setting, const char* output_file,
                            const char* output_setting, const char* log_file);

/* Queues one conversion under the caller's id and returns VLX_RESULT_OK at once, or
 * VLX_RESULT_FAILED when it is refused (the reason is the thread's last error; the callback
 * is then never called). callback is required. An id may be reused once its callback has
 * run. */
VLX_API int32_t vlx_convert_async(int64_t id, const char* data_dir, const char* input_setting, const char* output_file,
                                  const char* output_setting, const char* log_file, vlx_completion_callback callback,
                                  void* user_data);

/* Cancels the request with this id: VLX_RESULT_OK when it exists (queued: its callback has run
 * with VLX_RESULT_CANCELLED before this returns; running: it ends with VLX_RESULT_CANCELLED
 * soon), VLX_RESULT_NOT_FOUND when no such request is in flight. */
VLX_API int32_t vlx_cancel(int64_t id);

/* Stops the engine: queued requests complete with VLX_RESULT_FAILED, running ones get up to
 * 30 s and then are ended (no output is written afterwards) and complete with
 * VLX_RESULT_FAILED; every request has completed when this
 * returns. Returns the state reached (VLX_STATE_STOPPED when stopped); when the engine is not
 * running, returns the state and does nothing. Refused on the engine thread (returns the
 * state, sets the last error). */
VLX_API int32_t vlx_engine_shutdown(void);

/* The engine state, VLX_STATE_*. */
VLX_API int32_t vlx_engine_state(void);

/* The loaded library's version text (VLX_VERSION when built against the same release); works
 * before initialisation. */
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
