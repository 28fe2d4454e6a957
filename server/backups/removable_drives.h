#pragma once
// Removable drives the backups can be copied to. Callers see only this interface; each platform
// answers it in its own way.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dravo::backups {

struct Drive {
    std::string path;   // where the drive's files are reached (its mount point)
    std::string label;  // volume label, empty when it has none
    int64_t freeBytes = 0;
    int64_t totalBytes = 0;
    bool writable = false;
};

class DriveProvider {
public:
    virtual ~DriveProvider() = default;
    virtual std::vector<Drive> removableDrives() = 0;
    // Free bytes at `path` on whatever drive holds it; -1 when unknown.
    virtual int64_t freeBytes(const std::string& path) = 0;
};

// Linux: block devices flagged removable in sysfs whose partitions (or the disk itself) are mounted.
// The roots are parameters so the parsing can be exercised on a prepared tree.
struct LinuxDriveRoots {
    std::string sysBlock = "/sys/block";
    std::string mounts = "/proc/mounts";
    std::string byLabel = "/dev/disk/by-label";
};
std::unique_ptr<DriveProvider> makeLinuxDriveProvider(LinuxDriveRoots roots = {});

// Space figures and the write probe ("dravo_write_test.tmp") for one mounted root.
Drive describeMountedRoot(const std::string& root, const std::string& label);
int64_t freeBytesAt(const std::string& path);

}  // namespace dravo::backups
