#pragma once

#include <string>
#include <string_view>

// Writes the bytes to a temporary file beside `path`, then renames it over `path`: a reader sees
// the old file or the whole new one, never a half (crash, full disk). False when anything
// failed; the temporary file is then gone.
bool WriteFileWhole(const std::string& path, std::string_view bytes);
