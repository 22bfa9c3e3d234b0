#pragma once

#include <string>
#include <string_view>

// A fresh name beside `path` for a file that is renamed over it once complete; unique per
// process and call, so concurrent writers never share one.
std::string TemporaryPathBeside(const std::string& path);

// Writes the bytes to a temporary file beside `path`, then renames it over `path`: a reader sees
// the old file or the whole new one, never a half (crash, full disk). False when anything
// failed; the temporary file is then gone.
bool WriteFileWhole(const std::string& path, std::string_view bytes);

// Reads a regular file whole into `out`. False when it cannot be opened, is not a regular file
// (a device or pipe could be endless), or a read fails: never a silently short text.
bool ReadFileWhole(const std::string& path, std::string& out);
