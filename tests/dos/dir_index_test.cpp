// Names resolve to what a directory holds now, also when another process changes it between two
// look-ups (the layer keeps what it read of a directory from one look-up to the next).
#include "dos/dir_index.h"

#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/names.h"
#include "dos/short_view.h"
#include "dos_fixture.h"

namespace td {
namespace {

class DosDirectoryChanges : public DosDrive {
  protected:
    // Runs `change` in a child process and waits for it.
    static void in_another_process(const std::function<void()>& change) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            change();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The content of a DOS file, or "<none>" when it does not open.
    static std::string content(const char* path) {
        const int h = dos_open(path, kOpenRead);
        if (h < 0) return "<none>";
        char buf[64];
        const int32_t n = dos_read(h, buf, sizeof buf);
        dos_close(h);
        return n < 0 ? "<unreadable>" : std::string(buf, static_cast<size_t>(n));
    }
    // The DOS name that find first shows for the only entry matching `pattern`.
    static std::string shown(const char* pattern) {
        if (dos_find_first(pattern, 0x16) != 1) return "<none>";
        return reinterpret_cast<const char*>(dos_get_dta() + kFindDataOffset + 9);
    }
};

TEST_F(DosDirectoryChanges, LookUpsSeeWhatAnotherProcessChanged) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;  // host name, content
        const char* before_path;                                 // looked up before the change
        const char* before;
        std::function<void(const std::string& root)> change;
        const char* after_path;  // looked up after it
        const char* after;
    } cases[] = {
        {"a case variant of an absent name is made",
         {{"other.txt", "o"}},
         "C:\\README.TXT",
         "<none>",
         [](const std::string& r) { std::ofstream(r + "/readme.txt") << "new"; },
         "C:\\README.TXT",
         "new"},
        {"a file is removed",
         {{"gone.txt", "g"}},
         "C:\\GONE.TXT",
         "g",
         [](const std::string& r) { fs::remove(r + "/gone.txt"); },
         "C:\\GONE.TXT",
         "<none>"},
        {"a file is renamed to another case",
         {{"name.txt", "n"}},
         "C:\\NAME.TXT",
         "n",
         [](const std::string& r) { fs::rename(r + "/name.txt", r + "/NAME.txt"); },
         "C:\\name.txt",
         "n"},
        {"a name that sorts first takes the 8.3 name",
         {{"readme.txt", "lower"}},
         "C:\\README.TXT",
         "lower",
         [](const std::string& r) { std::ofstream(r + "/Readme.txt") << "capital"; },
         "C:\\README.TXT",
         "capital"},
        {"the 8.3 name's holder is removed and a case variant answers",
         {{"Readme.txt", "capital"}, {"readme.txt", "lower"}},
         "C:\\README.TXT",
         "capital",
         [](const std::string& r) { fs::remove(r + "/Readme.txt"); },
         "C:\\README.TXT",
         "lower"},
        {"a file is replaced by a directory",
         {{"thing", "file"}},
         "C:\\THING",
         "file",
         [](const std::string& r) {
             fs::remove(r + "/thing");
             fs::create_directory(r + "/thing");
             std::ofstream(r + "/thing/in.txt") << "inside";
         },
         "C:\\THING\\IN.TXT",
         "inside"},
        {"the directory itself is replaced",
         {{"DIR/a.txt", "a"}},
         "C:\\DIR\\A.TXT",
         "a",
         [](const std::string& r) {
             fs::rename(r + "/DIR", r + "/OLD");
             fs::create_directory(r + "/DIR");
             std::ofstream(r + "/DIR/b.txt") << "b";
         },
         "C:\\DIR\\B.TXT",
         "b"},
        {"the old directory is no longer reached by its name",
         {{"DIR/a.txt", "a"}},
         "C:\\DIR\\A.TXT",
         "a",
         [](const std::string& r) {
             fs::rename(r + "/DIR", r + "/OLD");
             fs::create_directory(r + "/DIR");
         },
         "C:\\DIR\\A.TXT",
         "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(root))
            fs::remove_all(entry.path());
        for (const auto& [name, text] : c.files) {
            const fs::path p = fs::path(root) / name;
            fs::create_directories(p.parent_path());
            std::ofstream(p) << text;
        }
        EXPECT_EQ(c.before, content(c.before_path));
        in_another_process([&] { c.change(root); });
        EXPECT_EQ(c.after, content(c.after_path));
    }
}

TEST_F(DosDirectoryChanges, AliasesFollowRenamesByAnotherProcess) {
    write_host("first long name.txt", "1");
    const std::string alias = shown("C:\\FI*.TXT");
    ASSERT_NE(std::string::npos, alias.find('~')) << alias;
    EXPECT_EQ("1", content(("C:\\" + alias).c_str()));
    in_another_process([&] {
        std::filesystem::rename(host("first long name.txt"), host("second long name.txt"));
    });
    EXPECT_EQ("<none>", content(("C:\\" + alias).c_str()));
    const std::string renamed = shown("C:\\SE*.TXT");
    ASSERT_NE(std::string::npos, renamed.find('~')) << renamed;
    EXPECT_EQ("1", content(("C:\\" + renamed).c_str()));
}

TEST_F(DosDirectoryChanges, CurrentDirectoryShowsTheNameOfNow) {
    mkdir_host("sub");
    ASSERT_EQ(1, dos_change_directory("C:\\SUB"));
    char text[64];
    ASSERT_EQ(1, dos_current_directory(0, text));
    EXPECT_STREQ("SUB", text);
    // A name that sorts before it takes "SUB": the current directory shows as an alias now.
    in_another_process([&] { mkdir_host("Sub"); });
    ASSERT_EQ(1, dos_current_directory(0, text));
    EXPECT_NE(std::string::npos, std::string(text).find('~')) << text;
}

// A search knows the stored attributes of entries it has looked at before; another process that
// stores or removes them is seen at the next search.
TEST_F(DosDirectoryChanges, AttributesStoredByAnotherProcessShowAtTheNextSearch) {
    write_host("probe", "");
    if (setxattr(host("probe").c_str(), "user.td.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    std::filesystem::remove(host("probe"));
    struct Case {
        const char* what;
        int before;  // set by this process, 0: none stored
        std::function<void()> change;
        int after;  // as a search shows it
    } cases[] = {
        {"hidden is stored", 0,
         [] { dos_set_attributes("C:\\FILE.TXT", kAttrHidden | kAttrArchive); },
         kAttrHidden | kAttrArchive},
        {"the archive bit is cleared", 0, [] { dos_set_attributes("C:\\FILE.TXT", 0); }, 0},
        {"system replaces hidden", kAttrHidden | kAttrArchive,
         [] { dos_set_attributes("C:\\FILE.TXT", kAttrSystem | kAttrArchive); },
         kAttrSystem | kAttrArchive},
        {"the record is removed", kAttrHidden,
         [this] { removexattr(host("file.txt").c_str(), "user.td.attributes"); }, kAttrArchive},
    };
    auto search = [] {
        return dos_find_first("C:\\FILE.TXT", kAttrHidden | kAttrSystem) == 1
                   ? dos_get_dta()[kFindDataOffset]
                   : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_host("file.txt", "f");
        if (c.before != 0) {
            ASSERT_EQ(1, dos_set_attributes("C:\\FILE.TXT", c.before));
        }
        // Only entries whose last change lies some milliseconds back are taken as known.
        usleep(30000);
        const int first = search();
        EXPECT_EQ(c.before != 0 ? c.before : kAttrArchive, first);
        in_another_process(c.change);
        EXPECT_EQ(c.after, search());
        std::filesystem::remove(host("file.txt"));
    }
}

// More changes than the kernel queues for a watch: what was kept is read again.
TEST_F(DosDirectoryChanges, ManyChangesAtOnceAreNotMissed) {
    int queued = 16384;
    if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &queued) != 1) queued = 16384;
        std::fclose(f);
    }
    if (queued > 100000) GTEST_SKIP() << "the kernel queues " << queued << " changes";
    write_host("first.txt", "f");
    EXPECT_EQ("f", content("C:\\FIRST.TXT"));
    EXPECT_EQ("<none>", content("C:\\LATE.TXT"));
    in_another_process([&] {
        char name[32];
        for (int i = 0; i <= queued / 2; ++i) {
            std::snprintf(name, sizeof name, "/t%d", i);
            const std::string p = root + name;
            std::ofstream{p};
            std::filesystem::remove(p);
        }
        std::ofstream(host("late.txt")) << "late";
    });
    EXPECT_EQ("late", content("C:\\LATE.TXT"));
}

// The index keeps its 8.3 view up to date as names come and go; whatever the order, every name
// shows as the whole directory's view shows it. The names are chosen to meet: long names whose
// aliases collide, host names spelled like another name's alias, case variants of 8.3 names.
TEST(DirectoryIndexView, StaysTheWholeDirectorysView) {
    std::vector<std::string> pool = {"readme.txt",
                                     "README.TXT",
                                     "Readme.txt",
                                     "NOTES",
                                     "notes",
                                     "a long name.txt",
                                     "another long name.txt",
                                     ".profile"};
    // Long names whose first alias is the same: the earlier in byte order takes it.
    std::map<std::string, std::vector<std::string>> by_alias;
    for (int i = 0; i < 20000 && pool.size() < 24; ++i) {
        const std::string name = "report number " + std::to_string(i) + ".txt";
        auto& same = by_alias[short_alias(name, 1)];
        same.push_back(name);
        if (same.size() == 2) pool.insert(pool.end(), same.begin(), same.end());
    }
    ASSERT_GE(pool.size(), 12u) << "no colliding aliases found";
    // Host names that spell an alias of others (they keep it, and the others move on).
    for (const char* n : {"a long name.txt", "another long name.txt"}) {
        pool.push_back(short_alias(n, 1));
        pool.push_back(short_alias(n, 2));
    }
    pool.push_back(short_alias(pool[9], 1));
    // And a case variant of one of them: it shows as that alias once the other goes.
    std::string lower = short_alias("a long name.txt", 1);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pool.push_back(lower);

    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::set<std::string> present;
        DirectoryIndex index({});
        for (int step = 0; step < 40; ++step) {
            const std::string& name = pool[random() % pool.size()];
            if (present.count(name) != 0 && random() % 3 == 0) {
                index.remove(name);
                present.erase(name);
            } else {
                index.add(name);
                present.insert(name);
            }
            if (random() % 2 == 0) continue;  // changes that meet no look-up
            const std::vector<std::string> names(present.begin(), present.end());
            const std::vector<std::string> whole = short_name_view(names);
            for (size_t i = 0; i < names.size(); ++i) {
                ASSERT_EQ(whole[i], index.shown(names[i]))
                    << "round " << round << " step " << step << ": " << names[i];
                std::string host;
                ASSERT_TRUE(index.find(whole[i], &host));
                ASSERT_EQ(names[i], host) << whole[i];
            }
        }
    }
}

// Names that meet in the 8.3 view: case variants of 8.3 names, long names whose first aliases
// collide (the earlier in byte order takes it), host names spelled like others' aliases, names
// with CP437 letters, names with characters CP437 lacks, bytes that are no UTF-8, dot names.
std::vector<std::string> meeting_names(size_t colliding) {
    std::vector<std::string> pool = {"readme.txt",
                                     "README.TXT",
                                     "Readme.txt",
                                     "NOTES",
                                     "notes",
                                     "a long name.txt",
                                     "another long name.txt",
                                     ".profile",
                                     "\xc3\xa9t\xc3\xa9.doc",
                                     "\xc3\x89T\xc3\x89.DOC",
                                     "\xe2\x82\xac uro.txt",
                                     "bad\xff.txt",
                                     "x.tar.gz",
                                     "CON"};
    std::map<std::string, std::vector<std::string>> by_alias;
    for (int i = 0; i < 200000 && colliding > 0; ++i) {
        const std::string name = "report number " + std::to_string(i) + ".txt";
        auto& same = by_alias[short_alias(name, 1)];
        same.push_back(name);
        if (same.size() == 2) {
            pool.insert(pool.end(), same.begin(), same.end());
            --colliding;
        }
    }
    for (const char* n : {"a long name.txt", "another long name.txt"}) {
        pool.push_back(short_alias(n, 1));
        pool.push_back(short_alias(n, 2));
    }
    std::string lower = short_alias("a long name.txt", 1);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    pool.push_back(lower);
    return pool;
}

// The 8.3 view of any set of these names, in any order: each name shows as it shows when the
// names come sorted; no two show alike; a name keeps its 8.3 spelling when no name before it in
// byte order has it, and otherwise shows as its own alias, the first that no other name shows.
// The names kept in blocks (NameList) and as strings give the same view.
TEST(ShortView, KeepsItsRulesForAnySetInAnyOrder) {
    const std::vector<std::string> pool = meeting_names(12);
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> names;
        for (const std::string& n : pool)
            if (random() % 2 == 0) names.push_back(n);
        std::shuffle(names.begin(), names.end(), random);
        const std::vector<std::string> whole = short_name_view(names);
        const std::vector<std::string_view> each(names.begin(), names.end());
        NameList list;
        for (const std::string& n : names)
            list.push_back(n);
        const std::vector<ShownName> from_views = short_view(each);
        const std::vector<ShownName> from_list = short_view(list);
        ASSERT_EQ(names.size(), whole.size());
        ASSERT_EQ(names.size(), from_views.size());
        ASSERT_EQ(names.size(), from_list.size());
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        std::map<std::string, std::string> shown_sorted;  // host name -> shown name
        const std::vector<std::string> sorted_view = short_name_view(sorted);
        for (size_t i = 0; i < sorted.size(); ++i)
            shown_sorted[sorted[i]] = sorted_view[i];
        std::map<std::string, std::string> holder;  // shown name -> host name
        for (size_t i = 0; i < names.size(); ++i)
            holder[whole[i]] = names[i];
        ASSERT_EQ(names.size(), holder.size()) << "round " << round << ": two show alike";

        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            const std::string& shown = whole[i];
            SCOPED_TRACE("round " + std::to_string(round) + ": " + name + " as " + shown);
            ASSERT_EQ(shown, from_views[i].view());
            ASSERT_EQ(shown, from_list[i].view());
            ASSERT_EQ(shown_sorted[name], shown);
            ASSERT_TRUE(is_valid_short_name(shown));
            ASSERT_EQ(upper_dos(shown), shown);
            const std::optional<std::string> spelling = dos_spelling_of(name);
            const bool short_spelling = spelling && is_valid_short_name(*spelling);
            bool first_of_spelling = short_spelling;
            for (const std::string& other : names)
                if (short_spelling && other < name) {
                    const std::optional<std::string> s = dos_spelling_of(other);
                    if (s && upper_dos(*s) == upper_dos(*spelling)) first_of_spelling = false;
                }
            if (first_of_spelling) {
                ASSERT_EQ(upper_dos(*spelling), shown);
                continue;
            }
            // Its aliases in the order they are tried: every one before the one it shows is
            // shown by another name.
            bool found = false;
            for (uint32_t bump = 0; bump < 50 && !found; ++bump) {
                for (int digit = 1; digit <= 9 && !found; ++digit) {
                    const std::string alias = short_alias(name, digit, bump);
                    if (alias == shown) {
                        found = true;
                    } else {
                        ASSERT_EQ(1u, holder.count(alias)) << alias << " is free";
                        ASSERT_NE(name, holder[alias]);
                    }
                }
            }
            ASSERT_TRUE(found) << "not an alias of its own";
        }
    }
}

// An index through thousands of names made and removed (its tables grow, entries move back as
// others go, and it packs its names when many are gone) answers as a fresh one does.
TEST(DirectoryIndexView, ManyChangesAnswerAsTheWholeDirectory) {
    std::vector<std::string> pool = meeting_names(40);
    for (int i = 0; i < 3000; ++i)
        pool.push_back((i % 2 ? "F" : "long file name ") + std::to_string(i) + ".dat");
    std::mt19937 random(5);
    std::set<std::string> present;
    DirectoryIndex index({});
    for (int step = 1; step <= 40000; ++step) {
        const std::string& name = pool[random() % pool.size()];
        if (present.count(name) != 0) {
            index.remove(name);
            present.erase(name);
        } else {
            index.add(name);
            present.insert(name);
        }
        // The view is asked for now and then, so it is kept up to date for a while and made
        // again at other times.
        if (step % 97 == 0) {
            std::string host;
            index.find("NOSUCH~1.TXT", &host);
        }
        if (step % 5000 != 0) continue;
        const std::vector<std::string> names(present.begin(), present.end());
        const std::vector<std::string> whole = short_name_view(names);
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(whole[i], index.shown(names[i])) << "step " << step << ": " << names[i];
            std::string host;
            ASSERT_TRUE(index.find(whole[i], &host));
            ASSERT_EQ(names[i], host) << whole[i];
        }
        for (const std::string& gone : pool) {
            if (present.count(gone) != 0) continue;
            EXPECT_EQ("", index.shown(gone)) << gone;
        }
    }
}

}  // namespace
}  // namespace td
