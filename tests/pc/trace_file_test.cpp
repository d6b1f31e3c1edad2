// Where a trace may go: a path of this user's, never through a link another user planted or into
// a file that is another user's or has a second name.
#include "pc/trace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/other_user.h"

namespace td {
namespace {

namespace fs = std::filesystem;

struct Dir {
    std::string path;
    Dir() {
        std::string pattern = (fs::temp_directory_path() / "td-trace-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Dir() { fs::remove_all(path); }
    std::string operator/(const char* name) const { return path + "/" + name; }
};

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& path, const char* text) {
    std::ofstream(path) << text;
}

bool traced(const std::string& path) {
    if (!trace_file_open(path.c_str())) return false;
    trace_file_write("line\n");
    trace_file_close();
    return true;
}

TEST(TraceFile, GoesOnlyWhereThisUserPutIt) {
    Dir dir;
    // A new file, a file of one's own (emptied first), and a link of one's own to one.
    EXPECT_TRUE(traced(dir / "new"));
    EXPECT_EQ("line\n", contents(dir / "new"));
    put(dir / "old", "old text, longer than a line\n");
    EXPECT_TRUE(traced(dir / "old"));
    EXPECT_EQ("line\n", contents(dir / "old"));
    fs::create_symlink(dir / "old", dir / "mine");
    EXPECT_TRUE(traced(dir / "mine"));
    EXPECT_TRUE(fs::is_symlink(dir / "mine"));
    // A file with a second name is not written into: the other name may be anyone's.
    put(dir / "victim", "keep\n");
    fs::create_hard_link(dir / "victim", dir / "second");
    EXPECT_FALSE(traced(dir / "second"));
    EXPECT_EQ("keep\n", contents(dir / "victim"));
    EXPECT_FALSE(traced(dir.path));
}

TEST(TraceFile, LinkPlantedByAnotherUserIsNotFollowed) {
    if (!test::other_user_available()) GTEST_SKIP() << "needs root for a second user";
    Dir dir;
    test::open_to_everyone(dir.path);
    put(dir / "victim", "keep\n");
    const std::string victim = dir / "victim";
    const std::string planted = dir / "trace";
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(0, test::as_other_user([&] {
                  if (symlink(victim.c_str(), planted.c_str()) != 0) return 1;
                  std::ofstream(theirs) << "their file\n";
                  return 0;
              }));
    EXPECT_FALSE(traced(planted));
    EXPECT_EQ("keep\n", contents(victim));
    EXPECT_FALSE(traced(theirs));
    EXPECT_EQ("their file\n", contents(theirs));
}

}  // namespace
}  // namespace td
