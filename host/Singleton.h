#pragma once

#include <string>

// The browser guards its profile folder with SingletonLock (a link naming "host-pid"),
// SingletonSocket and SingletonCookie. A browser killed outright leaves them behind, and the
// next start in the folder may take them for a running instance. Removes the three when the
// pid they name is not alive on this host; leaves a folder held by a live process alone.
// Returns false when a live process holds the folder. Lines are logged under `tag`.
bool RepairStaleSingleton(const std::string& profileDir, const std::string& tag);
