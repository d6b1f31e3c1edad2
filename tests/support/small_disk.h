// A tmpfs of a few hundred KiB as a receiving drive: a disk that really fills up. Mounting needs
// the right to; tests skip without it.
#pragma once

#include <sys/mount.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/td_process.h"

namespace td::test {

class SmallDisk {
  public:
    explicit SmallDisk(int kib) : path_(make_temp_directory("disk")) {
        const std::string options = "size=" + std::to_string(kib) + "k";
        mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
        remove_tree(path_);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Fills what is left of the disk.
    void fill() const {
        std::ofstream filler(path_ + "/FILLER", std::ios::binary);
        const std::vector<char> chunk(4096, 'x');
        while (filler.write(chunk.data(), chunk.size())) {
        }
    }

  private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace td::test
