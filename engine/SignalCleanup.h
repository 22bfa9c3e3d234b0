#pragma once

#include <functional>
#include <string>
#include <vector>

// Ends a run on SIGTERM, SIGINT or SIGHUP the way a normal end does: the browser's process
// group stopped, temporary output files and working folders removed (the browser's log kept
// in the run's log file), one log line, and the exit code 128 + the signal number.
// Installed before any other thread exists: the signals are blocked in every thread and a
// watcher thread takes them. A signal at any moment (start-up, the run, the exit) ends the
// process once: either the stop does, or the normal exit does and the stop never starts.
void InstallSignalCleanup();

// How the watcher hands the ending to the UI thread (false: its loop does not run); null while
// there is no UI loop. The watcher calls it under a lock, so clearing it waits for a call in
// progress.
void SetSignalCleanupPoster(std::function<bool(std::function<void()>)> post);

// What an interrupted run removes, and the browser's log to append to the run's log file.
void SetSignalCleanupFolders(const std::vector<std::string>& folders, const std::string& browserLog);

// The program's one way out: flushes standard output and ends the process with `code` without
// running static destructors (the watcher or a browser thread may still be at work). When a stop
// has begun, waits for it instead, and the stop's exit code is the process's.
[[noreturn]] void EndProcess(int code);

// Before a failure is reported: when a stop has begun (and has taken the browser or the folders
// away, which is why the step failed), waits for the stop to end the process, so the run ends
// with the stop's own line rather than a failure of its own.
void AwaitStopIfEnding();

// Held while the main thread makes something a stop must remove and registers it (a folder made
// but not yet registered would be left behind): a stop waits until no deferral is held before
// it takes its lists. Taking one while a stop has begun waits for the stop to end the process.
class StopDeferral {
public:
    StopDeferral();
    ~StopDeferral();
    StopDeferral(const StopDeferral&) = delete;
    StopDeferral& operator=(const StopDeferral&) = delete;
};
