// The layer map of ARCHITECTURE.md and the check that holds the sources to it: every include of
// src/ goes where the map lets it, and the check fails on an include against the map, on a
// folder the map does not know, and on a map with a cycle, among its folders or among the top
// folders of src/ (a nested folder counting with the folder it is in).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/td_process.h"

namespace td {
namespace {

// Runs the CMake script that checks include layers as a child process and judges it by exit code
// and printed text. One test gives it the real ARCHITECTURE.md and src/, which must pass. The
// other builds a small map and source tree in a temporary directory for each case, so that each
// rule is broken on its own. Both go through check_layers, which leaves its log in the caller's
// directory, so that directory must exist before the call and be removed only after it.
struct CheckResult {
    int status;
    std::string output;
};

CheckResult check_layers(const std::string& map, const std::string& sources,
                         const std::string& log) {
    // The -D definitions have to stand before -P, or the script would not see them. The single
    // quotes keep paths with spaces whole, but a path must not itself hold a single quote.
    const std::string command = std::string(TD_CMAKE_COMMAND) + " -DMAP='" + map + "' -DSOURCES='" +
                                sources + "' -P '" + TD_SOURCE_DIR +
                                "/cmake/check_layers.cmake' >'" + log + "' 2>&1";
    // Both output streams go to the log, stdout redirected first so that 2>&1 follows it there;
    // CMake prints its errors on stderr.
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code. A shell ended by a signal becomes -1,
    // which can't be mistaken for a pass.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(log)};
}

TEST(IncludeLayers, TheSourcesKeepTheMap) {
    const std::string dir = test::make_temp_directory("layers");
    const CheckResult result = check_layers(std::string(TD_SOURCE_DIR) + "/ARCHITECTURE.md",
                                            std::string(TD_SOURCE_DIR) + "/src", dir + "/log");
    test::remove_tree(dir);
    EXPECT_EQ(0, result.status) << result.output;
}

TEST(IncludeLayers, WhatRunsAgainstTheMapFailsTheCheck) {
    // A small map of three folders: top over low/screens over low, and a lone folder beside.
    const std::string map_rows =
        "| folder | may include |\n"
        "|---|---|\n"
        "| `top/` | low/screens low |\n"
        "| `low/screens/` | low |\n"
        "| `low/` | |\n"
        "| `lone/` | |\n";
    using File = std::pair<std::string, std::string>;  // path under the sources, content
    struct Case {
        const char* what;
        std::string map;
        std::vector<File> files;
        const char* message;  // nullptr: the check passes
    } cases[] = {
        {"includes down the map",
         map_rows,
         {{"top/a.cpp", "#include \"low/screens/b.h\"\n#include \"low/c.h\"\n"},
          {"low/screens/b.h", "#include \"low/c.h\"\n#include \"b2.h\"\n"},
          {"low/c.h", "#include <cstdio>\n#include \"low/d.h\"\n"}},
         nullptr},
        {"an include up the map",
         map_rows,
         {{"low/c.h", "#pragma once\n#include \"top/a.h\"\n"}},
         "low/c.h includes \"top/a.h\": low may not include top"},
        {"a nested folder is a folder of its own",
         map_rows,
         {{"low/c.cpp", "  #  include \"low/screens/b.h\"\n"}},
         "low/c.cpp includes \"low/screens/b.h\": low may not include low/screens"},
        {"a folder beside that the row does not name",
         map_rows,
         {{"top/a.cpp", "#include \"lone/e.h\"\n"}},
         "top/a.cpp includes \"lone/e.h\": top may not include lone"},
        {"a folder the map has no row for",
         map_rows,
         {{"new/f.cpp", "\n"}},
         "new/f.cpp: the map has no row for new"},
        {"a row that names a folder the map does not know",
         map_rows + "| `more/` | gone |\n",
         {},
         "the map lets more include gone, a folder it has no row for"},
        {"a cycle in the map",
         map_rows + "| `ring/` | round |\n| `round/` | ring low |\n",
         {},
         "the map has a cycle among: ring round"},
        // low/up over mid over low: no cycle folder by folder, but low holds both ends of one.
        {"a nested folder above a folder that is below its own",
         map_rows + "| `mid/` | low |\n| `low/up/` | mid low |\n",
         {},
         "the map has a cycle among the top folders: low mid"},
    };
    for (const Case& c : cases) {
        const std::string dir = test::make_temp_directory("layers");
        std::filesystem::create_directories(dir + "/src");
        test::write_file(dir + "/MAP.md", "# Layers\n\n" + c.map + "\nText after the map.\n");
        for (const File& f : c.files) {
            const std::string path = dir + "/src/" + f.first;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            test::write_file(path, f.second);
        }
        const CheckResult result = check_layers(dir + "/MAP.md", dir + "/src", dir + "/log");
        test::remove_tree(dir);
        if (c.message == nullptr) {
            EXPECT_EQ(0, result.status) << c.what << "\n" << result.output;
        } else {
            EXPECT_NE(0, result.status) << c.what;
            EXPECT_NE(std::string::npos, result.output.find(c.message)) << c.what << "\n"
                                                                        << result.output;
        }
    }
}

}  // namespace
}  // namespace td
