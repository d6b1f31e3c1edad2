// Build helper: a td that is relinked or installed over another one takes over the settings that
// the one it replaces had saved into itself (Options -> Update writes them into the program file).
//
//   td_carry_settings take PROGRAM STASH
//       Before PROGRAM is replaced. When it carries saved settings, its settings block goes to
//       STASH; when it carries the settings it was built with, STASH is removed. When PROGRAM is
//       missing or holds no settings block, STASH stays as it is: a link that failed half-way
//       leaves the one taken before it for the next try.
//   td_carry_settings give STASH PROGRAM
//       After. Puts the saved fields of STASH into PROGRAM's settings block (the bytes a save
//       writes) and removes STASH; nothing to do without STASH.
//   td_carry_settings defaults PROGRAM COPY
//       Writes COPY: PROGRAM with the settings it was built with (what the tests run).
//
// The block is found as the program finds it: "HERE:" and "HERE0:", each with its NUL, 42 bytes
// apart, in the file bytes of a writable loaded segment. The same bytes in a read-only segment
// are the built-in defaults of that program.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "state/settings.h"

namespace {

constexpr size_t kBlockBytes = sizeof(td::SettingsBlock);
constexpr size_t kNone = std::string::npos;

struct Places {
    size_t block = kNone;     // the settings the program starts with
    size_t defaults = kNone;  // its built-in defaults
};

struct Segment {
    size_t offset, size;
    bool writable;
};

template <typename Header, typename ProgramHeader>
std::vector<Segment> segments_of(const std::string& image) {
    std::vector<Segment> out;
    Header header;
    if (image.size() < sizeof header) return out;
    std::memcpy(&header, image.data(), sizeof header);
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ProgramHeader ph;
        const size_t at = header.e_phoff + i * header.e_phentsize;
        if (at + sizeof ph > image.size()) break;
        std::memcpy(&ph, image.data() + at, sizeof ph);
        if (ph.p_type == PT_LOAD) {
            out.push_back({static_cast<size_t>(ph.p_offset), static_cast<size_t>(ph.p_filesz),
                           (ph.p_flags & PF_W) != 0});
        }
    }
    return out;
}

// The loaded segments of an ELF program; none for anything else.
std::vector<Segment> loaded_segments(const std::string& image) {
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return {};
    if (image[EI_CLASS] == ELFCLASS64) return segments_of<Elf64_Ehdr, Elf64_Phdr>(image);
    if (image[EI_CLASS] == ELFCLASS32) return segments_of<Elf32_Ehdr, Elf32_Phdr>(image);
    return {};
}

bool has_markers(const std::string& bytes, size_t at) {
    static const std::string first("HERE:\0", 6);
    static const std::string second("HERE0:\0", 7);
    return at + kBlockBytes <= bytes.size() && bytes.compare(at, first.size(), first) == 0 &&
           bytes.compare(at + td::kSecondMarkerOffset, second.size(), second) == 0;
}

Places find_places(const std::string& image) {
    Places places;
    const std::vector<Segment> segments = loaded_segments(image);
    for (size_t at = image.find("HERE:"); at != kNone; at = image.find("HERE:", at + 1)) {
        if (!has_markers(image, at)) continue;
        for (const Segment& s : segments) {
            if (at < s.offset || at + kBlockBytes > s.offset + s.size) continue;
            size_t& place = s.writable ? places.block : places.defaults;
            if (place == kNone) place = at;
        }
    }
    return places;
}

// Whether the saved fields (those a save writes) of the blocks at a and b are the same.
bool same_saved_fields(const std::string& x, size_t a, const std::string& y, size_t b) {
    return x.compare(a + td::kSettingsWordsOffset, td::kSettingsWordsBytes, y,
                     b + td::kSettingsWordsOffset, td::kSettingsWordsBytes) == 0 &&
           x.compare(a + td::kPatternOffset, td::kPatternBytes, y, b + td::kPatternOffset,
                     td::kPatternBytes) == 0;
}

// Puts the saved fields of `block` into the block at `at` of `image`.
void put_saved_fields(std::string& image, size_t at, const std::string& block) {
    image.replace(at + td::kSettingsWordsOffset, td::kSettingsWordsBytes, block,
                  td::kSettingsWordsOffset, td::kSettingsWordsBytes);
    image.replace(at + td::kPatternOffset, td::kPatternBytes, block, td::kPatternOffset,
                  td::kPatternBytes);
}

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return !in.bad();
}

// Writes `bytes` as the file at `path` with `mode`, through a copy renamed over it: a program
// that is running can be replaced so.
bool replace_file(const std::string& path, const std::string& bytes, mode_t mode) {
    std::string copy = path + ".carry-XXXXXX";
    const int fd = mkstemp(copy.data());
    if (fd < 0) return false;
    bool done = fchmod(fd, mode) == 0;
    for (size_t at = 0; done && at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        done = n > 0;
        if (done) at += static_cast<size_t>(n);
    }
    done = close(fd) == 0 && done && rename(copy.c_str(), path.c_str()) == 0;
    if (!done) unlink(copy.c_str());
    return done;
}

int take(const std::string& program, const std::string& stash) {
    std::string image;
    if (!read_file(program, image)) return 0;
    const Places places = find_places(image);
    if (places.block == kNone) return 0;
    if (places.defaults != kNone &&
        same_saved_fields(image, places.block, image, places.defaults)) {
        if (unlink(stash.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "td_carry_settings: cannot remove %s: %s\n", stash.c_str(),
                         std::strerror(errno));
            return 1;
        }
        return 0;
    }
    std::ofstream out(stash, std::ios::binary | std::ios::trunc);
    out.write(image.data() + places.block, kBlockBytes);
    out.close();
    if (!out) {
        std::fprintf(stderr, "td_carry_settings: cannot write %s\n", stash.c_str());
        return 1;
    }
    return 0;
}

int give(const std::string& stash, const std::string& program) {
    std::string block;
    if (!read_file(stash, block)) return 0;
    if (block.size() != kBlockBytes || !has_markers(block, 0)) {
        std::fprintf(stderr, "td_carry_settings: %s is not a settings block; not used\n",
                     stash.c_str());
        unlink(stash.c_str());
        return 1;
    }
    std::string image;
    struct stat info {};
    if (!read_file(program, image) || stat(program.c_str(), &info) != 0) {
        std::fprintf(stderr, "td_carry_settings: cannot read %s\n", program.c_str());
        return 1;
    }
    const Places places = find_places(image);
    if (places.block == kNone) {
        std::fprintf(stderr, "td_carry_settings: %s holds no settings block\n", program.c_str());
        return 1;
    }
    if (!same_saved_fields(image, places.block, block, 0)) {
        put_saved_fields(image, places.block, block);
        if (!replace_file(program, image, info.st_mode & 07777)) {
            std::fprintf(stderr, "td_carry_settings: cannot write %s: %s\n", program.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s keeps the settings saved in the td it replaced\n", program.c_str());
    unlink(stash.c_str());
    return 0;
}

int defaults(const std::string& program, const std::string& copy) {
    std::string image;
    struct stat info {};
    if (!read_file(program, image) || stat(program.c_str(), &info) != 0) {
        std::fprintf(stderr, "td_carry_settings: cannot read %s\n", program.c_str());
        return 1;
    }
    const Places places = find_places(image);
    if (places.block == kNone || places.defaults == kNone) {
        std::fprintf(stderr, "td_carry_settings: %s holds no settings block and defaults\n",
                     program.c_str());
        return 1;
    }
    put_saved_fields(image, places.block, image.substr(places.defaults, kBlockBytes));
    if (!replace_file(copy, image, info.st_mode & 07777)) {
        std::fprintf(stderr, "td_carry_settings: cannot write %s: %s\n", copy.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "take") == 0) return take(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "give") == 0) return give(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "defaults") == 0) return defaults(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: td_carry_settings take PROGRAM STASH | give STASH PROGRAM | "
                 "defaults PROGRAM COPY\n");
    return 2;
}
