/*
 * Computes the call identifiers at compile time and checks them against fixed numbers, so nothing
 * is hashed at run time for the constants. methodId runs the prefix and then the method name
 * through one hash state, and each constant in ids holds the result for one name. The assertions
 * stop the build when a changed name, prefix or hash step gives a different number.
 */
#pragma once
// Numeric identifiers by which the page addresses the App methods: the 32-bit FNV-1a hash of
// "main.App." followed by the method name.
#include <cstdint>
#include <string_view>

namespace dravo::shell {

constexpr uint32_t fnv1a32(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) {
        // The cast stops a negative char from being sign-extended, which would also change the
        // upper 24 bits.
        h ^= static_cast<uint8_t>(c);
        // Unsigned multiplication wraps modulo 2^32, as the hash requires.
        h *= 16777619u;
    }
    return h;
}

constexpr uint32_t methodId(std::string_view method) {
    // "main.App." + method, hashed without building the string.
    uint32_t h = 2166136261u;
    for (char c : std::string_view("main.App.")) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619u;
    }
    // Continues from the prefix's hash, so methodId("GetVersion") equals
    // fnv1a32("main.App.GetVersion").
    for (char c : method) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

namespace ids {
inline constexpr uint32_t GetSettings = methodId("GetSettings");
inline constexpr uint32_t SaveSettings = methodId("SaveSettings");
inline constexpr uint32_t ExitProgram = methodId("ExitProgram");
inline constexpr uint32_t MinimizeProgram = methodId("MinimizeProgram");
inline constexpr uint32_t OpenExternalURL = methodId("OpenExternalURL");
inline constexpr uint32_t SaveAccountingExport = methodId("SaveAccountingExport");
inline constexpr uint32_t CheckForUpdates = methodId("CheckForUpdates");
inline constexpr uint32_t DownloadAndInstall = methodId("DownloadAndInstall");
inline constexpr uint32_t GetVersion = methodId("GetVersion");
}  // namespace ids

static_assert(ids::GetSettings == 2554697378u);
static_assert(ids::SaveSettings == 1949631069u);
static_assert(ids::ExitProgram == 2309664547u);
static_assert(ids::MinimizeProgram == 2874904955u);
static_assert(ids::OpenExternalURL == 3362740399u);
static_assert(ids::SaveAccountingExport == 3879504447u);
static_assert(ids::CheckForUpdates == 2675659504u);
static_assert(ids::DownloadAndInstall == 1210442025u);
static_assert(ids::GetVersion == 1049863377u);

}  // namespace dravo::shell
