#pragma once

#include <string>

// A fresh folder in the temporary directory named prefix + GUID, readable by the owner only;
// created at once (a failure to create it is left to show later, when the folder is used).
std::string MakeGuidFolder(const std::string& prefix);

// Removes a folder and everything in it, trying up to 5 times 100 ms apart (a browser that is
// still closing may hold files for a moment), and the browser's socket folder in the temporary
// directory when the folder is a browser profile that links to one. False when the folder
// survives.
bool RemoveWorkingFolder(const std::string& path);

// Appends the whole content of `from` to `to`; false when either cannot be opened or is no
// regular file (neither is ever waited on), or a read or write fails.
bool AppendFile(const std::string& from, const std::string& to);
