#pragma once
// The programs carried inside the client, written out beside it when needed, and the start of
// the backend server.
#include <string>

namespace dravo::shell {

// File names in the client directory, as the Windows build names them; on this platform the
// program files carry the same names without ".exe" (process::executableName).
inline constexpr const char* kServerFileName = "velkaram_server.exe";
inline constexpr const char* kUpdaterFileName = "updater.exe";
inline constexpr const char* kLegacyServerFileName = "server.exe";
inline constexpr const char* kLegacyAdminFileName = "server-admin.exe";

// Writes an embedded file to target with mode 0755. A target that cannot be written but
// exists (in use by a running copy) counts as success. Returns an error text or empty.
std::string extractEmbedded(const std::string& embeddedPath, const std::string& target);

// Writes the server payload beside the client and removes the legacy server file; false with
// an error text on failure.
bool EnsureServerExists(std::string& path, std::string& error);
// Writes the installer helper beside the client.
bool EnsureUpdaterExists(std::string& path, std::string& error);
// Deletes the legacy admin program beside the client, logging when one was removed.
void RemoveLegacyAdminExe();

// Starts the server detached (it outlives the client). When the path names no executable
// file, shows the "Error!" box and ends the process with status 1.
void StartServer(const std::string& path);
[[noreturn]] void ShowErrorAndExit(const std::string& message);

}  // namespace dravo::shell
