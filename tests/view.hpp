// The words in which the probe tells what it was started with, shared by the probe and by
// the harness test that predicts what it must tell.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace view {

// Arguments and environment entries are shown in hex, so that every byte counts.
inline std::string hex(std::string_view bytes)
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4U];
        text += digits[byte & 0xfU];
    }
    return text;
}

inline std::vector<std::string> environment()
{
    std::vector<std::string> entries;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): environ is a bare C array
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

}  // namespace view
