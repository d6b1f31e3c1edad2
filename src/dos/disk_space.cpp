// Disk space: the free and total space of a drive's file system, in 16-bit words (36h) or 32-bit
// counts at the true cluster size (7303h), never negative or wrapped on a large disk.
#include <sys/statvfs.h>

#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "dos/files_internal.h"

namespace td {

int dos_disk_free(int drive, DiskFree* out) {
    const int d = drive_of_number(drive);
    if (d < 0) return 0;
    struct statvfs vfs {};
    if (fstatvfs(drives[d].root_fd, &vfs) != 0) return 0;
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    disk_free_words(static_cast<uint64_t>(vfs.f_bavail) * unit,
                    static_cast<uint64_t>(vfs.f_blocks) * unit, out);
    return 1;
}

int dos_extended_disk_free(int drive, ExtendedDiskFree* out) {
    const int d = drive_of_number(drive);
    if (d < 0) return 0;
    struct statvfs vfs {};
    if (fstatvfs(drives[d].root_fd, &vfs) != 0) return 0;
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    const auto held = [](uint64_t count) {
        return static_cast<uint32_t>(count > 0xFFFFFFFFu ? 0xFFFFFFFFu : count);
    };
    out->bytes_per_cluster = static_cast<uint32_t>(unit > 0x80000000u ? 0x80000000u : unit);
    out->free_clusters = held(vfs.f_bavail * (unit / out->bytes_per_cluster));
    out->total_clusters = held(vfs.f_blocks * (unit / out->bytes_per_cluster));
    return 1;
}

void disk_free_words(uint64_t free_bytes, uint64_t total_bytes, DiskFree* out) {
    if (free_bytes > total_bytes) total_bytes = free_bytes;
    uint64_t bytes_per_sector = 512;
    uint64_t sectors = 1;
    // Grow the cluster until both counts fit 16 bits; past 32768 sectors grow the sector.
    while (total_bytes / (bytes_per_sector * sectors) > 0xFFFF) {
        if (sectors < 0x8000)
            sectors *= 2;
        else if (bytes_per_sector < 0x8000)
            bytes_per_sector *= 2;
        else
            break;
    }
    uint64_t cluster = bytes_per_sector * sectors;
    uint64_t total = total_bytes / cluster;
    uint64_t free_clusters = free_bytes / cluster;
    out->bytes_per_sector = static_cast<uint16_t>(bytes_per_sector);
    out->sectors_per_cluster = static_cast<uint16_t>(sectors);
    out->total_clusters = static_cast<uint16_t>(total > 0xFFFF ? 0xFFFF : total);
    out->free_clusters = static_cast<uint16_t>(free_clusters > 0xFFFF ? 0xFFFF : free_clusters);
}

}  // namespace td
