// The names of one directory held in little memory, and their 8.3 view made in little memory:
// a directory of 100,000 files is read, shown and looked up without a string object per name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace td {

// Names kept in blocks, each name followed by a NUL and never across two blocks: no buffer is
// copied as it grows, and little stands empty. The blocks grow from 256 bytes to 64 KiB, so a
// small directory's names take little room too.
class NameBuffer {
  public:
    void clear() {
        blocks_.clear();
        used_ = size_ = 0;
    }
    // Where the name now kept is: its block and its place there (a host name is at most 255
    // bytes, a block at least 256).
    uint32_t append(std::string_view name) {
        const size_t need = name.size() + 1;
        if (used_ + need > size_) {
            size_ = std::max<uint32_t>(256, std::min<uint32_t>(size_ * 2, kMaxBlock));
            while (size_ < need)
                size_ *= 2;
            blocks_.emplace_back(new char[size_]);
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        std::memcpy(at, name.data(), name.size());
        at[name.size()] = 0;
        const auto position = static_cast<uint32_t>(((blocks_.size() - 1) << 16) | used_);
        used_ += static_cast<uint32_t>(need);
        return position;
    }
    const char* c_str(uint32_t position) const {
        return blocks_[position >> 16].get() + (position & 0xFFFF);
    }

  private:
    static constexpr uint32_t kMaxBlock = 1u << 16;
    std::vector<std::unique_ptr<char[]>> blocks_;
    uint32_t used_ = 0;
    uint32_t size_ = 0;
};

// Host names read from a directory, in their order.
class NameList {
  public:
    void clear() {
        bytes_.clear();
        starts_.clear();
    }
    void push_back(std::string_view name) { starts_.push_back(bytes_.append(name)); }
    size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    const char* c_str(size_t i) const { return bytes_.c_str(starts_[i]); }
    std::string_view operator[](size_t i) const { return c_str(i); }

  private:
    NameBuffer bytes_;
    std::vector<uint32_t> starts_;
};

// A name as DOS shows it: at most 12 characters and a NUL; empty for none.
struct ShownName {
    char text[13] = {};
    std::string_view view() const { return text; }
    bool empty() const { return text[0] == 0; }
    void set(std::string_view name);
};

// The 8.3 view of one directory's names (view[i] belongs to names[i]; the scheme is told at
// short_name_view in dos/names.h, which gives this view as strings), made without a string
// object per name.
std::vector<ShownName> short_view(const std::vector<std::string_view>& names);
std::vector<ShownName> short_view(const NameList& names);

}  // namespace td
