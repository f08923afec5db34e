// INI value text: the parser against the C library's own conversion (strtoll,
// clamped to 32 bits), and formatting read back.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings/settings_codec.h"

namespace {

// What the C library reads from the text up to its first zero byte.
int32_t reference(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the profile functions hand on a zero-terminated string
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const int32_t v = krx::parseIniValue(text, size);
    if (v != reference(data, size)) __builtin_trap();

    const std::optional<int32_t> imported = krx::iniImportValue(text, size);
    if (imported.has_value() != (size != 0)) __builtin_trap();
    if (imported && *imported != v) __builtin_trap();

    const std::string written = krx::formatIniValue(v);
    if (written.empty() || written.size() > 11) __builtin_trap();
    if (krx::parseIniValue(written.data(), written.size()) != v) __builtin_trap();
    return 0;
}
