#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos_fixture.h"

namespace td {
namespace {

struct Found {
    uint8_t attribute;
    uint32_t size;
    std::string name;
};

// The entry is unpacked byte by byte: attribute at 0, size in bytes 5 to 8 with the lowest first,
// NUL-terminated name from 9. Size bytes 05 00 00 00 give 5. The top byte is widened before its
// shift, because 80h << 24 does not fit a signed int.
Found found_of(const uint8_t* dta) {
    const uint8_t* d = dta + kFindDataOffset;
    Found f;
    f.attribute = d[0];
    f.size = d[5] | (d[6] << 8) | (d[7] << 16) | (static_cast<uint32_t>(d[8]) << 24);
    f.name = reinterpret_cast<const char*>(d + 9);
    return f;
}

std::vector<Found> find_all(const char* pattern, int attributes) {
    std::vector<Found> out;
    uint8_t dta[kDtaSize];
    uint8_t* saved = dos_get_dta();
    dos_set_dta(dta);
    // Each entry is copied out before the next call, which reuses the same buffer.
    for (int ok = dos_find_first(pattern, attributes); ok; ok = dos_find_next())
        out.push_back(found_of(dta));
    // The local buffer dies with this call, so the DOS layer must not be left pointing at it.
    dos_set_dta(saved);
    return out;
}

class DosFind : public DosDrive {
  protected:
    void SetUp() override {
        // The base SetUp comes first: it creates the root that host() puts before each relative
        // name.
        DosDrive::SetUp();
        write_host("readme.txt", "12345");
        write_host("notes.doc", "");
        write_host(".hidden", "h");
        mkdir_host("Sub");
        write_host("Sub/inner.txt", "x");
        mkfifo(host("pipe").c_str(), 0644);
    }
};

TEST_F(DosFind, AttributesWidenTheSearch) {
    struct Case {
        int no;
        const char* pattern;
        int attributes;
        const char* names;  // sorted, blank-separated
    } cases[] = {
        {1, "C:\\????????.???", 0, "NOTES.DOC README.TXT"},
        {2, "C:\\????????.???", kAttrDirectory, "NOTES.DOC README.TXT SUB"},
        {3, "C:\\????????.???", kAttrHidden, "HI* NOTES.DOC README.TXT"},
        {4, "C:\\????????.???", kAttrSystem, "NOTES.DOC PIPE README.TXT"},
        {5, "C:\\*.*", 0x16, "HI* NOTES.DOC PIPE README.TXT SUB"},
        {6, "C:\\*.TXT", 0x16, "README.TXT"},
        {7, "\\SUB\\*.*", 0x10, ". .. INNER.TXT"},
        {8, "SUB\\*.TXT", 0x10, "INNER.TXT"},
        {9, "C:\\NOPE\\*.*", 0x16, ""},
        {10, "README.TXT", 0, "README.TXT"},
        {11, "C:\\*.*", kAttrVolume, "NOTES.DOC README.TXT"},
    };
    for (const Case& c : cases) {
        std::vector<Found> list = find_all(c.pattern, c.attributes);
        std::vector<std::string> got;
        for (const auto& f : list) {
            // Aliased names are compared by their first two characters.
            bool alias = f.name.find('~') != std::string::npos;
            got.push_back(alias ? f.name.substr(0, 2) + "*" : f.name);
        }
        // Case 7 stays in search order, which also pins "." and ".." before the files. The other
        // cases do not depend on the order in which the directory is read.
        if (c.no != 7) std::sort(got.begin(), got.end());
        std::string joined;
        for (const auto& g : got)
            joined += (joined.empty() ? "" : " ") + g;
        EXPECT_EQ(c.names, joined) << c.no;
    }
}

TEST_F(DosFind, EntryFields) {
    std::map<std::string, Found> by_name;
    // Two characters are enough as a key here, since RE, NO, HI, SU and PI all differ. A missing
    // entry would read back as zeros and an empty name, so its attribute check fails.
    for (const auto& f : find_all("*.*", 0x16))
        by_name[f.name.substr(0, 2)] = f;
    EXPECT_EQ(5u, by_name["RE"].size);
    EXPECT_EQ(kAttrArchive, by_name["RE"].attribute);
    EXPECT_EQ(kAttrDirectory, by_name["SU"].attribute);  // a plain directory is exactly 10h
    EXPECT_EQ(0u, by_name["SU"].size);
    EXPECT_TRUE(by_name["PI"].attribute & kAttrSystem);  // a FIFO is never a file to open
    EXPECT_TRUE(by_name["HI"].attribute & kAttrHidden);
    EXPECT_LT(dos_open(by_name["PI"].name.c_str(), kOpenRead), 0);  // and does not block
    std::vector<Found> dots = find_all("SUB\\*.*", 0x10);
    ASSERT_GE(dots.size(), 2u);
    EXPECT_EQ(kAttrDirectory, dots[0].attribute);
    EXPECT_EQ(kAttrDirectory, dots[1].attribute);
}

TEST_F(DosFind, CopiedDtaContinuesItsOwnSearch) {
    for (int i = 0; i < 5; ++i)
        write_host("Sub/f" + std::to_string(i) + ".txt", "");
    uint8_t parent[kDtaSize], child[kDtaSize], copy[kDtaSize];
    dos_set_dta(parent);
    // Sub holds six files besides "." and "..". The first two calls take the dot entries, so the
    // copy made next has exactly the six files ahead of it.
    ASSERT_EQ(1, dos_find_first("\\SUB\\*.*", 0x10));
    ASSERT_EQ(1, dos_find_next());
    std::memcpy(copy, parent, kDtaSize);
    // A nested search in between, as the tree does for each subdirectory.
    dos_set_dta(child);
    ASSERT_EQ(1, dos_find_first("\\*.*", 0x10));
    while (dos_find_next()) {
    }
    // From here results land in copy, not in parent, and the root search in child must not have
    // moved the position.
    dos_set_dta(copy);
    std::vector<std::string> rest;
    while (dos_find_next())
        rest.push_back(found_of(copy).name);
    EXPECT_EQ(6u, rest.size());  // INNER.TXT and F0..F4
    // Finished searches, however many, never push out one that is still waiting.
    dos_set_dta(parent);
    ASSERT_EQ(1, dos_find_first("\\SUB\\*.*", 0x10));
    for (int i = 0; i < 1000; ++i) {
        dos_set_dta(child);
        ASSERT_EQ(1, dos_find_first("\\SUB\\*.*", 0x10));
        while (dos_find_next()) {
        }
        // This search gets its one match and is never asked for the end, yet a thousand of them
        // must not cost the parent its place.
        ASSERT_EQ(1, dos_find_first("README.TXT", 0));
    }
    dos_set_dta(parent);
    int left = 0;
    while (dos_find_next())
        ++left;
    // Eight entries less the "." that dos_find_first returned.
    EXPECT_EQ(7, left);
    // Many searches later the oldest is forgotten cleanly; a garbage DTA finds nothing.
    for (int i = 0; i < 200; ++i) {
        dos_set_dta(child);
        // Attribute 0 matches NOTES.DOC and README.TXT, so each round leaves a search with one
        // match unread.
        ASSERT_EQ(1, dos_find_first("\\*.*", 0));
    }
    dos_set_dta(parent);
    EXPECT_EQ(0, dos_find_next());
    for (int fill : {0x00, 0xFF, static_cast<int>('T')}) {
        std::memset(copy, fill, kDtaSize);
        copy[1] = 'D';
        dos_set_dta(copy);
        EXPECT_EQ(0, dos_find_next()) << fill;
    }
    // The buffers are locals, so the DTA is cleared before they go out of scope.
    dos_set_dta(nullptr);
}

TEST_F(DosFind, AliasesAreStableAndLeadBackToTheirFiles) {
    write_host("a long name.text", "1");
    write_host("a long name.txt2", "2");
    write_host("Another Long Name.text", "3");
    std::vector<Found> first = find_all("*.*", 0);
    std::vector<Found> again = find_all("*.*", 0);
    ASSERT_EQ(first.size(), again.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, again[i].name);
        // insert() reports false for a name already present, so two files sharing an alias fail
        // here.
        EXPECT_TRUE(seen.insert(first[i].name).second) << first[i].name;
        if (first[i].name.find('~') == std::string::npos) continue;
        int h = dos_open(first[i].name.c_str(), kOpenRead);
        // Handles 0 to 4 are the DOS standard devices, so files start at 5.
        ASSERT_GE(h, 5) << first[i].name;
        char c = 0;
        EXPECT_EQ(1, dos_read(h, &c, 1));
        EXPECT_EQ(static_cast<uint32_t>(1), first[i].size);
        dos_close(h);
    }
    // Three long names plus NOTES.DOC and README.TXT; .hidden stays out because attribute 0 does
    // not ask for hidden files.
    EXPECT_EQ(5u, first.size());
}

// A directory large enough to be looked at on several threads: every entry shows with its own
// size and attributes, the first time (records read) and again (records kept), and the links
// still go the way of a single look.
TEST_F(DosFind, LargeDirectoryShowsEveryEntryAsItIs) {
    constexpr int kFiles = 9000;
    std::map<std::string, Found> want;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05d.DAT", i);
        write_host(name, std::string(static_cast<size_t>(i % 13), 'x'));
        int attribute = kAttrArchive;
        if (i % 5 == 0) {
            attribute = kAttrHidden;
        } else if (i % 7 == 0) {
            attribute = kAttrSystem | kAttrArchive;
        } else if (i % 11 == 0) {
            attribute = kAttrReadOnly | kAttrArchive;
        }
        if (attribute != kAttrArchive) {
            ASSERT_EQ(1, dos_set_attributes(name, attribute)) << name;
        }
        want[name] = Found{static_cast<uint8_t>(attribute), static_cast<uint32_t>(i % 13), name};
    }
    ASSERT_EQ(0, symlink("F00003.DAT", host("LINK.DAT").c_str()));
    want["LINK.DAT"] = Found{kAttrArchive, 3, "LINK.DAT"};
    ASSERT_EQ(0, symlink("/nowhere", host("DANGLING.DAT").c_str()));
    want["DANGLING.DAT"] = Found{kAttrSystem, 0, "DANGLING.DAT"};
    for (const char* pass : {"first", "again"}) {
        SCOPED_TRACE(pass);
        std::map<std::string, Found> got;
        for (const Found& f : find_all("*.DAT", 0x16))
            EXPECT_TRUE(got.emplace(f.name, f).second) << f.name;
        ASSERT_EQ(want.size(), got.size());
        for (const auto& [name, w] : want) {
            const auto it = got.find(name);
            ASSERT_NE(got.end(), it) << name;
            EXPECT_EQ(w.attribute, it->second.attribute) << name;
            EXPECT_EQ(w.size, it->second.size) << name;
        }
    }
}

// The stored attributes a search keeps for entries it has looked at stay each entry's own while
// some of them change between searches (those are read again, the others are taken as kept).
TEST_F(DosFind, KeptAttributesStayEachEntrysOwn) {
    constexpr int kFiles = 5000;
    std::map<std::string, int> want;
    auto name_of = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "K%05d.DAT", i);
        return std::string(name);
    };
    for (int i = 0; i < kFiles; ++i) {
        write_host(name_of(i), "");
        const int attribute = i % 3 == 0 ? kAttrHidden : kAttrArchive;
        if (attribute != kAttrArchive) {
            ASSERT_EQ(1, dos_set_attributes(name_of(i).c_str(), attribute));
        }
        want[name_of(i)] = attribute;
    }
    auto check = [&](const char* pass) {
        SCOPED_TRACE(pass);
        size_t seen = 0;
        for (const Found& f : find_all("K*.DAT", 0x16)) {
            ++seen;
            EXPECT_EQ(want[f.name], f.attribute) << f.name;
        }
        EXPECT_EQ(want.size(), seen);
    };
    // Only entries whose last change lies some milliseconds back are kept.
    usleep(30000);
    check("all read and kept");
    // Every seventh changes: read again, no longer kept (its change is too recent), while the
    // others keep theirs.
    for (int i = 0; i < kFiles; i += 7) {
        const int attribute = want[name_of(i)] == kAttrHidden ? kAttrSystem : kAttrHidden;
        ASSERT_EQ(1, dos_set_attributes(name_of(i).c_str(), attribute));
        want[name_of(i)] = attribute;
    }
    check("some changed");
    check("again");
    usleep(30000);
    check("the changed kept again");
    for (int i = 1; i < kFiles; i += 5) {
        std::filesystem::remove(host(name_of(i)));
        want.erase(name_of(i));
    }
    for (int i = kFiles; i < kFiles + 500; ++i) {
        write_host(name_of(i), "");
        ASSERT_EQ(1, dos_set_attributes(name_of(i).c_str(), kAttrSystem));
        want[name_of(i)] = kAttrSystem;
    }
    check("some gone, some new");
    usleep(30000);
    check("settled");
}

TEST_F(DosFind, RootHasNoDotEntries) {
    for (const auto& f : find_all("\\*.*", 0x16))
        EXPECT_NE('.', f.name[0]) << f.name;
}

// Searches of a subdirectory of a directory searched lately open it from that directory: what
// they find is what a search through the whole path finds, whatever changed in between, and
// nothing outside the drive. With openat2 and with the one-component walk.
class DosSearchBelow : public DosDrive, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        DosDrive::SetUp();
        dos_force_path_walk(GetParam());
        std::filesystem::create_directories(top + "/outside/dir");
        std::ofstream(top + "/outside/dir/secret.txt") << "s";
    }
    // Every entry below `dir` (a DOS path ending in '\'), depth first, as "PATH\NAME attribute"
    // lines; directories are searched with the path as given.
    static void walk(const std::string& dir, std::vector<std::string>* out) {
        for (const Found& f : find_all((dir + "*.*").c_str(), 0x16)) {
            out->push_back(dir + f.name + " " + std::to_string(f.attribute));
            if ((f.attribute & kAttrDirectory) && f.name[0] != '.') walk(dir + f.name + "\\", out);
        }
    }
    static std::string names_in(const std::string& dir) {
        std::string out;
        for (const Found& f : find_all((dir + "*.*").c_str(), 0x16))
            out += (out.empty() ? "" : " ") + f.name;
        return out;
    }
    // Changes that do not show in a directory's change time as it was read must not pass
    // unseen: directories become old enough to be held.
    static void settle() { usleep(30000); }
};

TEST_P(DosSearchBelow, TreeIsTheTreeOfWholePaths) {
    mkdir_host("Sub/deep/deeper/deepest");
    write_host("Sub/deep/deeper/deepest/leaf.txt", "l");
    mkdir_host("SUB/other");  // a case variant: one of the two shows as an alias
    mkdir_host("a long directory name/inner");
    mkdir_host(".hidden dir/in");
    write_host("a long directory name/inner/x.txt", "x");
    symlink("Sub/deep", host("inlink").c_str());
    symlink("../outside/dir", host("outlink").c_str());
    settle();
    // "C:" with no separator is relative to the drive's current directory (its root here), so
    // each of those searches resolves its whole path.
    std::vector<std::string> whole, held, again;
    walk("C:", &whole);
    walk("C:\\", &held);
    walk("C:\\", &again);
    for (std::string& line : whole)
        line.insert(2, "\\");
    EXPECT_EQ(whole, held);
    EXPECT_EQ(whole, again);
    EXPECT_GE(whole.size(), 12u);
    for (const std::string& line : held)
        EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
}

TEST_P(DosSearchBelow, ChangesBetweenTwoSearchesAreSeen) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const std::string& root, const std::string& top)> change;
        const char* path;          // searched after the change
        const char* names;         // what it finds
        const char* names_walked;  // when the walk refuses every link; null: the same
    } cases[] = {
        {"nothing changes", [](auto&, auto&) {}, "C:\\A\\B\\", ". .. B.TXT", nullptr},
        {"the subdirectory is renamed",
         [](const std::string& r, auto&) { fs::rename(r + "/A/B", r + "/A/B2"); }, "C:\\A\\B\\", "",
         nullptr},
        {"the parent is renamed and made again",
         [](const std::string& r, auto&) {
             fs::rename(r + "/A", r + "/OLD");
             fs::create_directories(r + "/A/B");
             std::ofstream(r + "/A/B/new.txt") << "n";
         },
         "C:\\A\\B\\", ". .. NEW.TXT", nullptr},
        {"the parent leaves the drive",
         [](const std::string& r, const std::string& t) { fs::rename(r + "/A", t + "/gone"); },
         "C:\\A\\B\\", "", nullptr},
        {"the grandparent is renamed",
         [](const std::string& r, auto&) { fs::rename(r + "/G", r + "/G2"); }, "C:\\G\\A\\B\\", "",
         nullptr},
        {"the subdirectory becomes a link out of the drive",
         [](const std::string& r, const std::string& t) {
             fs::remove_all(r + "/A/B");
             fs::create_symlink(t + "/outside/dir", r + "/A/B");
         },
         "C:\\A\\B\\", "", nullptr},
        {"the subdirectory becomes a link inside the drive",
         [](const std::string& r, auto&) {
             fs::rename(r + "/A/B", r + "/MOVED");
             fs::create_directory_symlink("../MOVED", r + "/A/B");
         },
         "C:\\A\\B\\", ". .. B.TXT", ""},
        {"a name that sorts first takes the subdirectory's 8.3 name",
         [](const std::string& r, auto&) {
             fs::rename(r + "/A/B", r + "/A/b");
             settle();
             names_in("C:\\A\\");  // held with "b" as B
             fs::create_directory(r + "/A/B");
         },
         "C:\\A\\B\\", ". ..", nullptr},
        {"a file is made in the subdirectory",
         [](const std::string& r, auto&) { std::ofstream(r + "/A/B/c.txt") << "c"; }, "C:\\A\\B\\",
         ". .. B.TXT C.TXT", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dos_reset();
        for (const auto& entry : fs::directory_iterator(root))
            fs::remove_all(entry.path());
        fs::remove_all(top + "/gone");
        ASSERT_EQ(0, dos_add_drive('C', root.c_str()));
        dos_select_drive(2);
        dos_force_path_walk(GetParam());
        fs::create_directories(root + "/A/B");
        fs::create_directories(root + "/G/A/B");
        std::ofstream(root + "/A/B/b.txt") << "b";
        std::ofstream(root + "/G/A/B/b.txt") << "b";
        settle();
        // The parents are read (and held) before the change, as a tree read leaves them.
        for (const char* dir : {"C:\\", "C:\\A\\", "C:\\G\\", "C:\\G\\A\\"})
            names_in(dir);
        c.change(root, top);
        EXPECT_EQ(GetParam() && c.names_walked ? c.names_walked : c.names, names_in(c.path));
    }
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, DosSearchBelow, ::testing::Values(false, true));

}  // namespace
}  // namespace td
