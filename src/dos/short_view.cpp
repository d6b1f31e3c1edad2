#include "dos/short_view.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/names.h"

namespace td {

void ShownName::set(std::string_view name) {
    const size_t n = std::min(name.size(), sizeof text - 1);
    std::memcpy(text, name.data(), n);
    text[n] = 0;
}

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// The entries of `view` by the names they show, in an open-addressed table of entry numbers.
class ShownTable {
  public:
    ShownTable(const std::vector<ShownName>& view, size_t count) : view_(view) {
        size_t capacity = 16;
        while (capacity < 2 * count)
            capacity *= 2;
        slots_.assign(capacity, kNone);
    }
    // The slot of the entry showing `name`, or the empty slot where it would go.
    uint32_t* slot_of(std::string_view name) {
        const size_t mask = slots_.size() - 1;
        for (size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == kNone || view_[slots_[at]].view() == name) return &slots_[at];
        }
    }

  private:
    const std::vector<ShownName>& view_;
    std::vector<uint32_t> slots_;
};

template <typename Names>
std::vector<ShownName> view_of(const Names& names) {
    std::vector<ShownName> view(names.size());
    ShownTable taken(view, names.size());
    // Names whose DOS spelling is a valid 8.3 name keep it. Of names equal but for case, the
    // first in byte order keeps it and the others get aliases.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::optional<std::string> spelling = dos_spelling_of(names[i]);
        if (!spelling || !is_valid_short_name(*spelling)) continue;
        const std::string up = upper_dos(*spelling);
        uint32_t* slot = taken.slot_of(up);
        if (*slot == kNone) {
            view[i].set(up);
            *slot = static_cast<uint32_t>(i);
        } else if (names[i] < names[*slot]) {
            view[*slot] = ShownName{};
            view[i].set(up);
            *slot = static_cast<uint32_t>(i);
        }
    }
    // The others take aliases in byte order of their names, each the first that is free.
    std::vector<uint32_t> rest;
    for (size_t i = 0; i < names.size(); ++i)
        if (view[i].empty()) rest.push_back(static_cast<uint32_t>(i));
    std::sort(rest.begin(), rest.end(),
              [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
    for (const uint32_t i : rest) {
        for (uint32_t bump = 0; view[i].empty(); ++bump) {
            for (int digit = 1; digit <= 9; ++digit) {
                const std::string alias = short_alias(names[i], digit, bump);
                uint32_t* slot = taken.slot_of(alias);
                if (*slot != kNone) continue;
                view[i].set(alias);
                *slot = i;
                break;
            }
        }
    }
    return view;
}

}  // namespace

std::vector<std::string> short_name_view(const std::vector<std::string>& names) {
    const std::vector<ShownName> shown = view_of(names);
    std::vector<std::string> view;
    view.reserve(shown.size());
    for (const ShownName& s : shown)
        view.emplace_back(s.view());
    return view;
}

std::vector<ShownName> short_view(const std::vector<std::string_view>& names) {
    return view_of(names);
}

std::vector<ShownName> short_view(const NameList& names) {
    return view_of(names);
}

}  // namespace td
