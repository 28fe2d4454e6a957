/*
 * Finds mounted removable drives on Linux by joining three sources: sysfs for the devices flagged
 * removable, the by-label links for volume names, and the mount table for where each device is
 * reached. The device name, such as "sdb1", is the key that ties them together. Each mount found
 * goes through describeMountedRoot, which measures space and writes a small probe file, so merely
 * listing the drives touches them.
 */
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "backups/removable_drives.h"
#include "text/text.h"

namespace dravo::backups {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which the caller treats as not removable.
std::string readFirstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return trim(line);
}

// /proc/mounts escapes blanks and backslashes as octal (\040, \134).
std::string unescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The bounds check lets a backslash near the end of the text be kept as an ordinary
        // character.
        auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
        if (s[i] == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space; "\134" gives 64 + 24 + 4 = 92, a
            // backslash.
            int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
            out.push_back(static_cast<char>(v));
            // Skips the three digits; the loop's own step passes the backslash.
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

class LinuxDriveProvider : public DriveProvider {
public:
    explicit LinuxDriveProvider(LinuxDriveRoots roots) : roots_(std::move(roots)) {}

    std::vector<Drive> removableDrives() override {
        // Device names (disks flagged removable and their partitions).
        std::vector<std::string> devices;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(roots_.sysBlock, ec)) {
            std::string disk = entry.path().filename().string();
            if (readFirstLine(entry.path() / "removable") != "1") continue;
            // The disk itself is listed too, because a stick can carry a filesystem without a
            // partition table.
            devices.push_back(disk);
            std::error_code ec2;
            for (const auto& part : fs::directory_iterator(entry.path(), ec2)) {
                std::string name = part.path().filename().string();
                // A disk's sysfs directory also holds entries that are not partitions; a partition
                // such as "sdb1" has a file named "partition" inside.
                if (startsWith(name, disk) && fs::exists(part.path() / "partition")) devices.push_back(name);
            }
        }
        // Labels from the by-label links.
        std::map<std::string, std::string> labels;
        for (const auto& entry : fs::directory_iterator(roots_.byLabel, ec)) {
            std::error_code ec3;
            // The link is relative, for example "../../sdb1", and its last component is the device
            // name used as the key.
            fs::path target = fs::read_symlink(entry.path(), ec3);
            if (ec3) continue;
            labels[target.filename().string()] = unescapeMountField(entry.path().filename().string());
        }
        std::vector<Drive> out;
        std::ifstream mounts(roots_.mounts);
        std::string line;
        std::vector<std::string> seen;
        while (std::getline(mounts, line)) {
            std::istringstream fields(line);
            std::string source, target;
            // Splitting on blanks works because blanks inside a path are still escaped at this
            // point, so the unescaping must come afterwards.
            if (!(fields >> source >> target)) continue;
            // Leaves out mounts without a device node, such as proc and tmpfs.
            if (!startsWith(source, "/dev/")) continue;
            std::string dev = source.substr(5);
            bool removable = false;
            for (const auto& d : devices)
                if (d == dev) removable = true;
            if (!removable) continue;
            std::string root = unescapeMountField(target);
            // A directory mounted over twice appears twice in the table but is reported once, with
            // the first matching line deciding the label.
            bool dup = false;
            for (const auto& s : seen)
                if (s == root) dup = true;
            if (dup) continue;
            seen.push_back(root);
            out.push_back(describeMountedRoot(root, labels.count(dev) ? labels[dev] : std::string()));
        }
        return out;
    }

    int64_t freeBytes(const std::string& path) override { return freeBytesAt(path); }

private:
    LinuxDriveRoots roots_;
};

}  // namespace

int64_t freeBytesAt(const std::string& path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

Drive describeMountedRoot(const std::string& root, const std::string& label) {
    Drive d;
    d.path = root;
    d.label = label;
    struct statvfs st {};
    // When the call fails both figures stay 0, and the drive is still returned.
    if (statvfs(root.c_str(), &st) == 0) {
        d.freeBytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
        d.totalBytes = static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
    }
    std::string probe = root + "/dravo_write_test.tmp";
    {
        // On a read-only mount the open fails, so the write reports false. The inner scope closes
        // the file before it is removed.
        std::ofstream f(probe, std::ios::binary);
        d.writable = static_cast<bool>(f << "x");
    }
    std::error_code ec;
    fs::remove(probe, ec);
    return d;
}

std::unique_ptr<DriveProvider> makeLinuxDriveProvider(LinuxDriveRoots roots) {
    return std::make_unique<LinuxDriveProvider>(std::move(roots));
}

}  // namespace dravo::backups
