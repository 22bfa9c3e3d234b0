#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

// Creates a new file beside `path` for writing, to be renamed over `path` once complete. Its
// name is `path` + ".part-" + a random part, created exclusively and without following links,
// so it can never be an existing file or a link someone planted. Sets `temporary` to the name;
// null when no file could be made (or the run is ending, see RemoveOpenTemporaries).
FILE* OpenTemporaryBeside(const std::string& path, std::string& temporary);

// Closes a file from OpenTemporaryBeside. With `keep`, renames it over `path`; otherwise, or
// when closing or renaming fails, removes it. True when `path` now holds the new file.
bool CloseTemporary(FILE* file, const std::string& temporary, const std::string& path, bool keep);

// For a run that ends early (a signal): removes every temporary file still open and makes
// later OpenTemporaryBeside calls fail, so nothing half-written is left or renamed into place.
void RemoveOpenTemporaries();

// A file written in pieces into a temporary file beside its target and renamed over the target
// at Commit: a reader sees the old file or the whole new one, never a half (failure, crash,
// full disk). Dropped without Commit, the temporary file goes. Hold closes the file but keeps
// it aside (still removed by RemoveOpenTemporaries) for steps that read or rewrite it by its
// temporary name before Commit.
class WholeFileWriter {
public:
    explicit WholeFileWriter(std::string path) : path_(std::move(path)) {}
    ~WholeFileWriter() { Abandon(); }
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    const std::string& Path() const { return path_; }
    bool IsOpen() const { return file_ != nullptr; }
    // The temporary file's name while open or held; empty otherwise.
    const std::string& TemporaryPath() const { return temp_; }
    // Creates the temporary file as OpenTemporaryBeside does; false when it cannot be made.
    bool Open();
    bool Write(std::string_view bytes);
    // Closes the file and keeps it aside; false (the temporary file gone) when anything failed.
    bool Hold();
    // Closes (when open) and renames; false (the temporary file gone) when anything failed.
    bool Commit();
    void Abandon();

private:
    std::string path_;
    std::string temp_;
    FILE* file_ = nullptr;
    bool held_ = false;
    bool failed_ = false;
};

// Writes the bytes to a temporary file beside `path`, then renames it over `path`: a reader sees
// the old file or the whole new one, never a half (crash, full disk). False when anything
// failed; the temporary file is then gone.
bool WriteFileWhole(const std::string& path, std::string_view bytes);

// Opens `path` without blocking (a FIFO or a device can hold an open for ever) and keeps it only
// when it is a regular file; the descriptor then blocks as usual and is closed on exec. `flags`
// are the open flags (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, O_NOFOLLOW, ...). On failure -1,
// with `error` "not a regular file" (errno ENXIO) or the system's text (errno from the open).
int OpenRegularFile(const std::string& path, int flags, std::string& error, mode_t mode = 0666);

// Reads a regular file whole into `out`. False when it cannot be opened, is not a regular file
// (a device or pipe could be endless), or a read fails: never a silently short text.
bool ReadFileWhole(const std::string& path, std::string& out);
