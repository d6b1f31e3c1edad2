#include "pc/program_file.h"

#include "pc/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pc/dos_stamp.h"
#include "pc/unique_fd.h"

namespace td {

namespace {

// The program's path as the host tells it now; empty when it does not, or the file has been
// removed or renamed over since the start.
std::string host_program_path() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink does not say when it cuts a path short, so a result that fills the buffer counts as
    // unknown.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer - 1) return {};
    buffer[n] = '\0';
    static const char kDeleted[] = " (deleted)";
    const size_t tail = sizeof kDeleted - 1;
    // Linux appends this suffix to the link text once the file is gone. "/opt/td (deleted)" has n
    // = 17 and tail = 10, so the comparison starts at byte 7.
    if (static_cast<size_t>(n) > tail && std::strcmp(buffer + n - tail, kDeleted) == 0) return {};
    return buffer;
}

// Taken once: a save renames a new file over the program, after which the host names the running
// program as deleted, yet the path stays the program's place for the next save.
const std::string& program_path() {
    static const std::string path = host_program_path();
    return path;
}

}  // namespace

void remember_running_program_file() {
    program_path();
}

bool running_program_file(char* buffer, size_t size) {
    const std::string& path = program_path();
    // size must leave room for the terminating zero: a path of 7 characters needs a buffer of 8.
    if (path.empty() || path.size() >= size) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

bool is_running_program_file(const char* host_path) {
    const std::string& path = program_path();
    if (path.empty()) return false;
    char real_host[PATH_MAX];
    char real_program[PATH_MAX];
    if (realpath(host_path, real_host) != nullptr && realpath(path.c_str(), real_program) != nullptr)
        return std::strcmp(real_host, real_program) == 0;
    // Gone since the start (replaced or removed): the name it was started by still is its name.
    return path == host_path;
}

std::string user_settings_path() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/td/settings";
}

namespace {

// A settings file is a few hundred bytes; anything far larger is not one.
constexpr off_t kMaxSettingsFile = 64 * 1024;

std::string error_text(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// Makes `directory` and those above it that are missing, mode 700.
bool make_directories(const std::string& directory, std::string& error) {
    for (size_t at = 1; at <= directory.size(); ++at) {
        if (at < directory.size() && directory[at] != '/') continue;
        const std::string part = directory.substr(0, at);
        if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
        error = error_text(part, errno);
        return false;
    }
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = directory + ": not a directory";
        return false;
    }
    return true;
}

}  // namespace

bool read_user_settings(std::string& text, std::string& error) {
    text.clear();
    error.clear();
    const std::string path = user_settings_path();
    if (path.empty()) return false;
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno != ENOENT && errno != ENOTDIR) error = error_text(path, errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxSettingsFile) {
        error = path + ": not a td settings file";
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = error_text(path, errno);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kMaxSettingsFile)) {
            error = path + ": not a td settings file";
            return false;
        }
    }
    return true;
}

bool write_user_settings(const std::string& text, std::string& error) {
    error.clear();
    std::string path = user_settings_path();
    if (path.empty()) {
        error = "neither XDG_CONFIG_HOME nor HOME is set";
        return false;
    }
    // A settings file that is a link (kept with the user's other configuration) stays one: the
    // file it leads to is the one replaced.
    if (char real[PATH_MAX]; realpath(path.c_str(), real) != nullptr) path = real;
    const std::string directory = path.substr(0, path.rfind('/'));
    if (!make_directories(directory, error)) return false;
    std::string copy = directory + "/.settings-XXXXXX";
    const UniqueFd fd(mkostemp(copy.data(), O_CLOEXEC));
    if (!fd) {
        error = error_text(directory, errno);
        return false;
    }
    bool done = true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t left = text.size();
    while (done && left > 0) {
        const ssize_t n = write(fd.get(), bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            done = false;
            break;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    done = done && fsync(fd.get()) == 0;
    if (done && rename(copy.c_str(), path.c_str()) != 0) done = false;
    if (!done) {
        error = error_text(path, errno);
        unlink(copy.c_str());
        return false;
    }
    const UniqueFd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) fsync(dir.get());
    return true;
}

namespace {

struct OffsetQuery {
    uintptr_t address;
    int64_t offset;
    bool first;
};

// A nonzero result stops dl_iterate_phdr, and every path here returns 1, so shared libraries are
// not searched. Without a match the offset keeps the -1 it started with.
int find_segment(dl_phdr_info* info, size_t, void* data) {
    auto* query = static_cast<OffsetQuery*>(data);
    // The first object reported is the program itself; its data is what its file carries.
    if (!query->first) return 1;
    query->first = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        // The bound is p_filesz, not p_memsz: zero-initialised data lies past it in memory and has
        // no bytes in the file. With p_vaddr 0x5000 and p_offset 0x2000, an address 0x5010 above
        // the load base gives offset 0x2010.
        if (query->address >= start && query->address < start + ph.p_filesz) {
            query->offset = static_cast<int64_t>(ph.p_offset + (query->address - start));
            return 1;
        }
    }
    return 1;
}

}  // namespace

int64_t program_file_offset(const void* address) {
    OffsetQuery query{reinterpret_cast<uintptr_t>(address), -1, true};
    dl_iterate_phdr(find_segment, &query);
    return query.offset;
}

bool find_host_entry(const char* host_directory, const char* name, char* buffer, size_t size) {
    DIR* dir = opendir(host_directory);
    if (dir == nullptr) return false;
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, name) == 0) {
            found = entry->d_name;
            break;
        }
        // Only the first match that differs in case is kept, and the search goes on, because an
        // exact spelling may still follow and replaces it.
        if (found.empty() && strcasecmp(entry->d_name, name) == 0) found = entry->d_name;
    }
    closedir(dir);
    if (found.empty()) return false;
    std::string path = host_directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += found;
    if (path.size() >= size) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

namespace {

struct Patch {
    int64_t offset;
    std::vector<uint8_t> bytes;
};

// The one rewrite in progress.
struct Rewrite {
    bool open = false;
    UniqueFd fd;       // the file as it stands, read only
    UniqueFd copy_fd;  // the patched copy beside it
    std::string path;
    std::string copy_path;
    struct stat info {};
    std::vector<Patch> patches;
    bool stamped = false;
    uint16_t time = 0;
    uint16_t date = 0;
};

Rewrite rewrite;

// Closes both files and removes a copy that did not take the file's place.
void end_rewrite() {
    if (!rewrite.copy_path.empty()) unlink(rewrite.copy_path.c_str());
    rewrite = Rewrite{};
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool write_all(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the extended attributes that can be read and set (DOS attributes among them).
void copy_extended_attributes(int from, int to) {
    const ssize_t list_size = flistxattr(from, nullptr, 0);
    if (list_size <= 0) return;
    std::vector<char> names(static_cast<size_t>(list_size));
    const ssize_t got = flistxattr(from, names.data(), names.size());
    if (got <= 0) return;
    for (ssize_t i = 0; i < got;) {
        const char* name = names.data() + i;
        // The list is a run of zero-terminated names; i moves on before the value is read so that
        // a continue below cannot repeat a name.
        i += static_cast<ssize_t>(std::strlen(name)) + 1;
        const ssize_t value_size = fgetxattr(from, name, nullptr, 0);
        if (value_size < 0) continue;
        // The extra byte keeps the size above zero for an empty value: fgetxattr with size 0 only
        // reports the length.
        std::vector<char> value(static_cast<size_t>(value_size) + 1);
        const ssize_t value_got = fgetxattr(from, name, value.data(), value.size());
        if (value_got < 0) continue;
        fsetxattr(to, name, value.data(), static_cast<size_t>(value_got), 0);
    }
}

timespec stamp_time(uint16_t time, uint16_t date) {
    return timespec{static_cast<time_t>(dos_stamp_seconds(time, date)), 0};
}

bool write_copy() {
    std::vector<uint8_t> chunk(64 * 1024);
    int64_t at = 0;
    for (;;) {
        const ssize_t n = pread(rewrite.fd.get(), chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        const int64_t end = at + n;
        for (const Patch& patch : rewrite.patches) {
            const int64_t patch_end = patch.offset + static_cast<int64_t>(patch.bytes.size());
            const int64_t from = std::max(patch.offset, at);
            const int64_t to = std::min(patch_end, end);
            for (int64_t k = from; k < to; ++k)
                chunk[k - at] = patch.bytes[k - patch.offset];
        }
        if (!write_all(rewrite.copy_fd.get(), chunk.data(), static_cast<size_t>(n))) return false;
        at = end;
    }
    if (at != rewrite.info.st_size) return false;  // the file changed under us
    copy_extended_attributes(rewrite.fd.get(), rewrite.copy_fd.get());
    // The owner is kept where the user may give it; the mode always.
    if (fchown(rewrite.copy_fd.get(), rewrite.info.st_uid, rewrite.info.st_gid) != 0) {
        // Not the owner's to give: the copy stays the user's.
    }
    if (fchmod(rewrite.copy_fd.get(), rewrite.info.st_mode & 07777) != 0) return false;
    if (rewrite.stamped) {
        const timespec times[2] = {{0, UTIME_NOW}, stamp_time(rewrite.time, rewrite.date)};
        if (futimens(rewrite.copy_fd.get(), times) != 0) return false;
    }
    if (fsync(rewrite.copy_fd.get()) != 0) return false;
    return true;
}

}  // namespace

int program_file_open(const char* host_path) {
    end_rewrite();
    // A link is followed to the file it names, which is the file rewritten.
    char real[PATH_MAX];
    if (realpath(host_path, real) == nullptr) return 0;
    rewrite.fd.reset(open(real, O_RDONLY | O_CLOEXEC));
    if (!rewrite.fd) return 0;
    rewrite.path = real;
    // The owner write bit is the DOS read-only attribute: a read-only program file stays as it is.
    if (fstat(rewrite.fd.get(), &rewrite.info) != 0 || !S_ISREG(rewrite.info.st_mode) ||
        (rewrite.info.st_mode & S_IWUSR) == 0 || (access(real, W_OK) != 0 && errno != ETXTBSY)) {
        end_rewrite();
        return 0;
    }
    std::string copy = directory_of(rewrite.path) + "/.td-save-XXXXXX";
    std::vector<char> name(copy.begin(), copy.end());
    name.push_back('\0');
    rewrite.copy_fd.reset(mkostemp(name.data(), O_CLOEXEC));
    if (!rewrite.copy_fd) {
        end_rewrite();
        return 0;
    }
    rewrite.copy_path = name.data();
    rewrite.open = true;
    return 1;
}

int32_t program_file_read(int64_t offset, void* buffer, uint32_t count) {
    if (!rewrite.open || offset < 0) return -1;
    ssize_t n;
    do {
        n = pread(rewrite.fd.get(), buffer, count, offset);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

void program_file_write(int64_t offset, const void* bytes, uint32_t count) {
    if (!rewrite.open || offset < 0 || offset >= rewrite.info.st_size) return;
    const int64_t room = rewrite.info.st_size - offset;
    const auto* from = static_cast<const uint8_t*>(bytes);
    // In a file of 1000 bytes, 20 bytes at offset 990 are cut to 10. The kept bytes are copied, so
    // the caller may reuse its buffer.
    const size_t kept = static_cast<size_t>(std::min<int64_t>(count, room));
    rewrite.patches.push_back(Patch{offset, std::vector<uint8_t>(from, from + kept)});
}

void program_file_set_stamp(uint16_t time, uint16_t date) {
    if (!rewrite.open) return;
    rewrite.stamped = true;
    rewrite.time = time;
    rewrite.date = date;
}

int program_file_close(bool commit) {
    if (!rewrite.open) return 0;
    if (!commit) {
        end_rewrite();
        return 1;
    }
    bool done = write_copy();
    if (done) {
        rewrite.copy_fd.reset();
        done = rename(rewrite.copy_path.c_str(), rewrite.path.c_str()) == 0;
    }
    if (done) {
        rewrite.copy_path.clear();  // it is the file now
        const UniqueFd dir(
            open(directory_of(rewrite.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) fsync(dir.get());
    }
    end_rewrite();
    return done ? 1 : 0;
}

}  // namespace td
