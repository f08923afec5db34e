/*
 * Converts settings between their held 32-bit values and the stored forms: INI text, little-endian
 * blocks and registry bytes. Loaded values travel as a vector in row order, while each row's
 * offsets decide where its value sits in a block. They then reach the effect either by direct
 * stores followed by range guards and a refresh, or one at a time through the setters. The
 * functions keep no state of their own.
 */
#include "core/settings/settings_codec.h"

namespace krx {

std::string formatIniValue(int32_t v) {
    // Digits of the magnitude in 64 bits, so INT32_MIN needs no special case.
    int64_t m = v;
    const bool negative = m < 0;
    if (negative) m = -m;
    // The longest magnitude, 2147483648, has ten digits; the sign never enters this buffer.
    char digits[12];
    size_t n = 0;
    // Runs at least once so that 0 gives "0". Digits arrive lowest first, hence the backward copy
    // below: -120 collects 0, 2, 1.
    do {
        digits[n++] = char('0' + m % 10);
        m /= 10;
    } while (m != 0);
    std::string text;
    if (negative) text.push_back('-');
    while (n > 0) text.push_back(digits[--n]);
    return text;
}

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

int32_t parseIniValue(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t m = 0;  // magnitude, held at most one past INT32_MAX
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        m = m * 10 + (text[i] - '0');
        // Clamping after each digit keeps the next multiplication within 64 bits however long the
        // text is. The limit is one past INT32_MAX so that "-2147483648" still comes out exact.
        if (m > int64_t(INT32_MAX) + 1) m = int64_t(INT32_MAX) + 1;
    }
    if (negative) return int32_t(-m);
    return m > INT32_MAX ? INT32_MAX : int32_t(m);
}

std::optional<int32_t> iniImportValue(const char* text, size_t length) {
    // Only zero length counts as empty; a text of blanks alone goes on and reads as 0.
    if (length == 0) return std::nullopt;
    return parseIniValue(text, length);
}

size_t blockSize(const SettingsAccess& s) { return 4 * s.size(); }

namespace {

int32_t offsetIn(const SettingRow& r, BlockLayout layout) {
    return layout == BlockLayout::Memory ? r.memoryOffset : r.streamOffset;
}

}  // namespace

// Offsets are not checked, so out must hold blockSize bytes and each row's offset must leave room
// for four. The value -2 is written as FE FF FF FF.
void encodeBlock(const SettingsAccess& s, BlockLayout layout, uint8_t* out) {
    for (size_t i = 0; i < s.size(); ++i) {
        const uint32_t v = uint32_t(s.held(i));
        uint8_t* p = out + offsetIn(s.row(i), layout);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }
}

std::vector<int32_t> decodeBlock(const SettingsAccess& s, BlockLayout layout, const uint8_t* in) {
    std::vector<int32_t> values(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t* p = in + offsetIn(s.row(i), layout);
        // Each byte is widened to unsigned before shifting, since a high byte of 0x80 or more
        // would overflow a signed int.
        values[i] = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    return values;
}

std::optional<int32_t> decodeStoredDword(const uint8_t* data, size_t bytes) {
    // Tested before data is touched, so a wrong size never leads to a read.
    if (bytes != 4) return std::nullopt;
    return int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
}

// With a range of 1 to 100, 0 becomes 1 and 250 becomes 100. Stores directly, so no setter side
// effects run.
void applyRangeGuards(SettingsAccess& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const SettingRow r = s.row(i);
        if (!r.guarded) continue;
        const int32_t v = s.held(i);
        if (v < r.lo) s.storeDirect(i, r.lo);
        else if (v > r.hi) s.storeDirect(i, r.hi);
    }
}

void finishDirectLoad(SettingsAccess& s) {
    // Guards come first so that derived state is built from values already in range.
    applyRangeGuards(s);
    s.refreshDerived();
}

// A short vector leaves the remaining settings as they were, though the guards still cover them.
// Until the guards run, a concurrent frame can see raw values.
void loadDirect(SettingsAccess& s, const std::vector<int32_t>& values) {
    for (size_t i = 0; i < s.size() && i < values.size(); ++i) s.storeDirect(i, values[i]);
    finishDirectLoad(s);
}

// No values at all gives Ok. Under EverySetter a later Ok replaces an earlier refusal.
SetResult loadThroughSetters(SettingsAccess& s, const std::vector<int32_t>& values) {
    SetResult result = SetResult::Ok;
    for (size_t i = 0; i < s.size() && i < values.size(); ++i) {
        result = s.set(i, setterArgument(s.row(i).kind, values[i]));
        if (result != SetResult::Ok && s.memoryLoad() == MemoryLoad::StopAtRefusal) return result;
    }
    return result;
}

}  // namespace krx
