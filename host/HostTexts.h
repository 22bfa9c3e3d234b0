/*
 * Fixed messages the host shows its callers, either stored as a thread's last error or passed as a
 * completion message. Several end in ": " or begin with a space because a path or reason is joined
 * to them. For example, HostApi.cpp stores kInternalError followed by e.what().
 */
#pragma once

// Texts the host's callers see (last error and completion messages).
namespace host {

inline constexpr const char* kEngineDirEmpty = "engine_dir is empty.";
inline constexpr const char* kEngineNotFound = "Engine executable not found: ";
inline constexpr const char* kSubprocessNotFound = "Engine subprocess binary not found: ";
// Appended after kSubprocessNotFound and the path it names.
inline constexpr const char* kSubprocessNeeds =
    " (the in-process host needs Debian's chromium package, or VELLIX_BROWSER naming a browser binary).";
inline constexpr const char* kWorkDirFailed = "Cannot create the work folder: ";
inline constexpr const char* kThreadFailed = "Cannot start the engine thread.";
inline constexpr const char* kCefInitializeFailed = "CefInitialize failed.";

// Set by Refuses when the host's state is not 2 and the engine has not failed.
inline constexpr const char* kNotInitialised = "Engine is not initialised (vlx_engine_init first).";
inline constexpr const char* kEngineFailedMessage =
    "The in-process engine has failed: its browser could not be started again.";
// Set by Refuses when a file-based job lacks any of these four texts; empty and null count alike.
inline constexpr const char* kArgumentsRequired =
    "vlx_convert: data_dir, input_setting, output_file and output_setting are required.";
inline constexpr const char* kTextArgumentsRequired = "vlx_convert_json: settings_json and output_path are required.";
// Set by Build when the options cannot be read from the job.
inline constexpr const char* kInvalidArguments = "Invalid conversion arguments (see the log).";
inline constexpr const char* kHtmlFileFailed = "Failed to write the HTML string temp file.";
inline constexpr const char* kNetworkGuardFailed = "The in-process host cannot refuse the denied networks: ";
inline constexpr const char* kCallbackRequired = "vlx_convert_async: a completion callback is required.";
// Set when Reserve returns 2 for an async id that is already in the in-flight map.
inline constexpr const char* kDuplicateId = "vlx_convert_async: a request with this id is already in flight.";
// Set when Reserve returns 1, and by WithdrawRefused when Enqueue refuses a built request.
inline constexpr const char* kShuttingDownMessage = "The in-process engine host is shutting down.";
// The blocking call waits on a condition that only the engine thread can signal, so calling it
// there would never return.
inline constexpr const char* kConvertOnEngineThread =
    "vlx_convert cannot be called from a completion callback on the engine thread (it would wait for that "
    "thread); use vlx_convert_async.";
inline constexpr const char* kShutdownOnEngineThread =
    "vlx_engine_shutdown cannot be called from a completion callback on the engine thread (it would wait for "
    "that thread).";
inline constexpr const char* kInternalError = "Internal error in the in-process host: ";

// Passed with code 2 by Complete, whether the request was cancelled before queueing or while
// queued.
inline constexpr const char* kCancelledMessage = "Conversion cancelled.";
inline constexpr const char* kTimedOutMessage = "Conversion timed out in the in-process host.";
inline constexpr const char* kBrowserDiedMessage =
    "The browser process ended during the conversion; the in-process host starts a new one.";

}  // namespace host
