// Bytes as hexadecimal digits, two a byte: the harness shows every byte that way where a
// blank, a control character or an invalid sequence must not hide among the rest.
#pragma once

#include <string>
#include <string_view>

namespace hex {

inline std::string encode(std::string_view bytes)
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

}  // namespace hex
