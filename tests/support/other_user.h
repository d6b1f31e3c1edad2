// A second local user for tests of what another user on the machine can do: a forked child that
// drops to uid and gid 65534 (nobody) and runs a step there. Only where the suite runs as root;
// elsewhere the tests that need one skip.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace td::test {

inline constexpr uid_t kOtherUid = 65534;

inline bool other_user_available() {
    return geteuid() == 0;
}

// Runs `step` as the other user in a child; its result (0-255), or -1 when the child could not
// become that user or did not end by itself.
inline int as_other_user(const std::function<int()>& step) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
            setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
            _exit(255);
        _exit(step() & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A directory the other user may write in (mode 777, not sticky: nothing the kernel's protection
// of sticky directories would stop).
inline void open_to_everyone(const std::string& dir) {
    chmod(dir.c_str(), 0777);
}

}  // namespace td::test
