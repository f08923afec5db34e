/*
 * Passes host values through the conversion for their setting kind to a kernel's setter, and turns
 * capitalised property names into lower-case dashed ones.
 */
#include "hosts/common/hosted_effect.h"

#include <cctype>

namespace krx::hosts {

SetResult applyParameter(EffectKernel& kernel, const EffectType& type, size_t parameter, int32_t value) {
    // The index is used directly, so it must be a row of the type's table.
    return kernel.settings().set(parameter, setterArgument(type.parameters[parameter].kind, value));
}

std::string dashedName(std::string_view p) {
    std::string name;
    for (size_t i = 0; i < p.size(); ++i) {
        const bool upper = std::isupper(static_cast<unsigned char>(p[i])) != 0;
        if (upper && i > 0) {
            const bool afterLower = std::islower(static_cast<unsigned char>(p[i - 1])) != 0 ||
                                    std::isdigit(static_cast<unsigned char>(p[i - 1])) != 0;
            // The last capital of an acronym begins the next word ("XYZoom" -> "xy-zoom").
            const bool endsAcronym = std::isupper(static_cast<unsigned char>(p[i - 1])) != 0 && i + 1 < p.size() &&
                                     std::islower(static_cast<unsigned char>(p[i + 1])) != 0;
            // "DIRECTION" gets no dash: each capital follows another capital and no lower-case
            // letter comes after it.
            if (afterLower || endsAcronym) name += '-';
        }
        name += char(std::tolower(static_cast<unsigned char>(p[i])));
    }
    return name;
}

}  // namespace krx::hosts
