// The user's resume key: made once, mode 600 in a directory of mode 700, the same on every read;
// never taken from a place another user could have put it or could read it.
#include "pc/user_secret.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/other_user.h"

namespace td {
namespace {

namespace fs = std::filesystem;

// A state directory of its own for one case (the secret read is kept per directory).
struct State {
    std::string base;
    std::string saved;
    // mkdtemp writes the finished name into pattern, so it needs a modifiable string. The variable
    // is set for the whole process, so a State has to exist before user_secret is called. If
    // XDG_STATE_HOME was unset or empty, saved stays empty and the destructor unsets the variable.
    State() {
        std::string pattern = (fs::temp_directory_path() / "td-secret-XXXXXX").string();
        base = mkdtemp(pattern.data());
        if (const char* old = std::getenv("XDG_STATE_HOME")) saved = old;
        setenv("XDG_STATE_HOME", base.c_str(), 1);
    }
    ~State() {
        if (saved.empty()) {
            unsetenv("XDG_STATE_HOME");
        } else {
            setenv("XDG_STATE_HOME", saved.c_str(), 1);
        }
        fs::remove_all(base);
    }
    std::string key() const { return base + "/td/resume-key"; }
};

// lstat gives the mode of a link itself, not of what it points to. A path that does not exist
// gives 0, which matches neither of the modes expected below.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(UserSecret, MadeOncePrivateAndTheSameAfter) {
    // Outlives the first State on purpose: that directory is removed at the end of the block, and
    // the key made in the second one is compared with this copy.
    uint8_t first[kUserSecretSize] = {};
    {
        const State state;
        std::string reason;
        ASSERT_TRUE(user_secret(first, &reason)) << reason;
        EXPECT_EQ(state.base + "/td", user_state_directory());
        EXPECT_EQ(0700u, mode_of(state.base + "/td"));
        EXPECT_EQ(0600u, mode_of(state.key()));
        EXPECT_EQ(kUserSecretSize, fs::file_size(state.key()));
        // Read back as it was made, by this or any later td.
        std::ifstream in(state.key(), std::ios::binary);
        char stored[kUserSecretSize] = {};
        in.read(stored, sizeof stored);
        EXPECT_EQ(0, std::memcmp(stored, first, sizeof first));
        // One name and one directory entry: making the key left no temporary file or second link
        // beside it.
        EXPECT_EQ(1u, fs::hard_link_count(state.key()));
        EXPECT_EQ(
            1, std::distance(fs::directory_iterator(state.base + "/td"), fs::directory_iterator()));
    }
    const State other;
    uint8_t second[kUserSecretSize] = {};
    std::string reason;
    ASSERT_TRUE(user_secret(second, &reason)) << reason;
    EXPECT_NE(0, std::memcmp(first, second, sizeof first));  // each user's own
}

TEST(UserSecret, RefusedWhereOthersCouldReachIt) {
    // The first two cases each change one mode from the 0700 and 0600 that the test above finds on
    // a good key, so that mode alone can cause the refusal.
    const struct {
        const char* what;
        mode_t directory_mode;
        mode_t key_mode;
        bool key_link;
    } cases[] = {{"directory open to the group", 0770, 0600, false},
                 {"key readable by others", 0700, 0644, false},
                 {"key a link", 0700, 0600, true}};
    for (const auto& c : cases) {
        const State state;
        fs::create_directory(state.base + "/td");
        // create_directory is subject to the umask (022 gives 0755), so the exact mode is set
        // here.
        chmod((state.base + "/td").c_str(), c.directory_mode);
        // Both branches write a key of full size, so a wrong length cannot be what user_secret
        // refuses.
        if (c.key_link) {
            std::ofstream(state.base + "/elsewhere") << std::string(kUserSecretSize, 'k');
            fs::create_symlink(state.base + "/elsewhere", state.key());
        } else {
            std::ofstream(state.key()) << std::string(kUserSecretSize, 'k');
            chmod(state.key().c_str(), c.key_mode);
        }
        uint8_t secret[kUserSecretSize];
        std::string reason;
        EXPECT_FALSE(user_secret(secret, &reason)) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
    }
}

TEST(UserSecret, RefusedInAnotherUsersDirectory) {
    if (!test::other_user_available()) GTEST_SKIP() << "needs root for a second user";
    const State state;
    // mkdtemp makes the directory with mode 0700, in which the second user could not create td.
    test::open_to_everyone(state.base);
    ASSERT_EQ(0, test::as_other_user([&] {
                  uint8_t theirs[kUserSecretSize];
                  std::string reason;
                  return user_secret(theirs, &reason) ? 0 : 1;
              }));
    uint8_t secret[kUserSecretSize];
    std::string reason;
    // Root can read the other user's key whatever its mode, so the refusal has to come from a
    // check in user_secret and not from a failed open.
    EXPECT_FALSE(user_secret(secret, &reason));
    EXPECT_NE(std::string::npos, reason.find("not private")) << reason;
}

}  // namespace
}  // namespace td
