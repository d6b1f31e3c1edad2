// The names of one directory held in little memory, and their 8.3 view made in little memory:
// a directory of 100,000 files is read, shown and looked up without a string object per name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace td {

// Host names in one buffer, each followed by a NUL.
class NameList {
  public:
    void clear() {
        bytes_.clear();
        starts_.clear();
    }
    void push_back(std::string_view name) {
        starts_.push_back(static_cast<uint32_t>(bytes_.size()));
        bytes_.append(name);
        bytes_.push_back('\0');
    }
    size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    const char* c_str(size_t i) const { return bytes_.data() + starts_[i]; }
    std::string_view operator[](size_t i) const {
        const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : bytes_.size();
        return std::string_view(bytes_.data() + starts_[i], end - starts_[i] - 1);
    }

  private:
    std::string bytes_;
    std::vector<uint32_t> starts_;
};

// A name as DOS shows it: at most 12 characters and a NUL; empty for none.
struct ShownName {
    char text[13] = {};
    std::string_view view() const { return text; }
    bool empty() const { return text[0] == 0; }
    void set(std::string_view name);
};

// The 8.3 view of one directory's names, the same as short_name_view gives (view[i] belongs to
// names[i]), made without a string object per name.
std::vector<ShownName> short_view(const std::vector<std::string_view>& names);

}  // namespace td
