#pragma once

#include <functional>
#include <string>
#include <vector>

// Ends a run on SIGTERM, SIGINT or SIGHUP the way a normal end does: the browser's process
// group stopped, temporary output files and working folders removed (the browser's log kept
// in the run's log file), one log line, and the exit code 128 + the signal number.
// Installed before any other thread exists: the signals are blocked in every thread and a
// watcher thread takes them.
void InstallSignalCleanup();

// How the watcher hands the ending to the UI thread (false: its loop does not run); null while
// there is no UI loop. The watcher calls it under a lock, so clearing it waits for a call in
// progress.
void SetSignalCleanupPoster(std::function<bool(std::function<void()>)> post);

// What an interrupted run removes, and the browser's log to append to the run's log file.
void SetSignalCleanupFolders(const std::vector<std::string>& folders, const std::string& browserLog);
