#pragma once
// The version field at the head of a persisted settings stream: the version as
// eleven zero-padded decimal digits and a space, in UTF-16 ("%011d ").
#include <array>
#include <cstdint>

namespace krx {

using VersionField = std::array<char16_t, 12>;

// Versions are never negative; a negative one is written as 0.
inline VersionField encodeVersionField(int32_t version) {
    VersionField field{};
    uint32_t v = version < 0 ? 0u : uint32_t(version);
    for (int i = 10; i >= 0; --i) {
        field[size_t(i)] = char16_t(u'0' + v % 10);
        v /= 10;
    }
    field[11] = u' ';
    return field;
}

// The number the field's leading digits spell (blanks before them skipped), as
// a decimal conversion reads it: 0 when no digit comes first, saturated at the
// largest 32-bit value.
inline int32_t decodeVersionField(const VersionField& field) {
    size_t i = 0;
    while (i < field.size() && (field[i] == u' ' || field[i] == u'\t')) ++i;
    int64_t v = 0;
    for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i) {
        v = v * 10 + (field[i] - u'0');
        if (v > INT32_MAX) return INT32_MAX;
    }
    return int32_t(v);
}

}  // namespace krx
