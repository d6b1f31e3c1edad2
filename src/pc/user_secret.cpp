/*
 * Hands out the user's key, making its file the first time. user_secret works out the directory,
 * creates what is missing of it, opens it and checks owner and mode; read_secret and make_secret
 * then work relative to that open descriptor. A key once had is kept in memory with its directory,
 * so the next call for the same directory opens no file.
 */
#include "pc/user_secret.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/unique_fd.h"

namespace td {

namespace {

constexpr char kSecretName[] = "resume-key";

// The secret read last and the directory it came from.
std::string cached_directory;
uint8_t cached[kUserSecretSize];

std::string home_directory() {
    const char* home = std::getenv("HOME");
    // HOME counts only as an absolute path; otherwise the account entry of the effective user
    // decides.
    if (home != nullptr && home[0] == '/') return home;
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// Makes every missing directory of `path` (mode 700), the last one included.
void make_directories(const std::string& path) {
    // A part ends at each later slash and at the end of the text: "/a/b" tries "/a", then "/a/b".
    // A failing mkdir goes unreported here, since the open in user_secret finds out whether the
    // directory is there.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        // The umask can take bits from the mode given to mkdir, so chmod sets it again; a
        // directory that was there already keeps its mode.
        if (mkdir(part.c_str(), 0700) == 0) chmod(part.c_str(), 0700);
    }
}

bool fail(std::string* reason, const std::string& why) {
    *reason = why;
    return false;
}

// Reads the secret from the directory open as `dir`: 1 read, 0 not there, -1 refused.
int read_secret(int dir, const std::string& path, uint8_t* out, std::string* reason) {
    // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the open from
    // waiting on a FIFO.
    UniqueFd fd(openat(dir, kSecretName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return 0;
        *reason = path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // Asked of the open descriptor, so the file checked is the one read below.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_nlink != 1 || (st.st_mode & 077) != 0 ||
        st.st_size != static_cast<off_t>(kUserSecretSize)) {
        *reason = path + " is not a secret of yours (it must be your file, mode 600)";
        return -1;
    }
    if (pread(fd.get(), out, kUserSecretSize, 0) != static_cast<ssize_t>(kUserSecretSize)) {
        *reason = path + ": cannot be read";
        return -1;
    }
    return 1;
}

// Writes a new secret under a name of its own, then gives it its name unless another td was
// quicker (its secret is then the one).
bool make_secret(int dir, const std::string& path, std::string* reason) {
    const std::string temporary = std::string(kSecretName) + "." + std::to_string(getpid());
    unlinkat(dir, temporary.c_str(), 0);  // left by a run that died with our pid
    UniqueFd fd(
        openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(reason, path + ": " + std::strerror(errno));
    uint8_t bytes[kUserSecretSize];
    // Each step runs only if the one before succeeded, so the final name is given only to a file
    // completely written and synced.
    bool made = fchmod(fd.get(), 0600) == 0 &&
                getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes) &&
                write(fd.get(), bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) &&
                fsync(fd.get()) == 0;
    fd.reset();
    // linkat never replaces an existing name, as a rename would. EEXIST counts as success because
    // user_secret then reads the file that is there.
    if (made && linkat(dir, temporary.c_str(), dir, kSecretName, 0) != 0 && errno != EEXIST)
        made = false;
    // Also brings the link count back to 1, without which read_secret refuses the file.
    unlinkat(dir, temporary.c_str(), 0);
    return made || fail(reason, path + ": cannot be made");
}

}  // namespace

std::string user_state_directory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string base = state != nullptr && state[0] == '/'
                                 ? std::string(state)
                                 : home_directory() + "/.local/state";
    return base + "/td";
}

bool user_secret(uint8_t out[kUserSecretSize], std::string* reason) {
    const std::string directory = user_state_directory();
    // cached_directory starts empty while a directory here ends in "/td", so nothing matches
    // before the first success.
    if (directory == cached_directory) {
        std::memcpy(out, cached, kUserSecretSize);
        return true;
    }
    if (directory[0] != '/') return fail(reason, "no home directory for the resume key");
    make_directories(directory);
    UniqueFd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return fail(reason, directory + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(dir.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return fail(reason, directory + " is not private (it must be yours, mode 700)");
    const std::string path = directory + "/" + kSecretName;
    int found = read_secret(dir.get(), path, out, reason);
    if (found == 0) {
        if (!make_secret(dir.get(), path, reason)) return false;
        // Read back even after making it: the file may hold another process's bytes, and it has to
        // pass the same checks.
        found = read_secret(dir.get(), path, out, reason);
        if (found == 0) return fail(reason, path + ": vanished as it was made");
    }
    if (found < 0) return false;
    std::memcpy(cached, out, kUserSecretSize);
    cached_directory = directory;
    return true;
}

}  // namespace td
