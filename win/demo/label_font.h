#pragma once
// A small 5 x 7 pixel font for the contact sheet's row labels.
#include <cstdint>
#include <string>

#include "image_files.h"

namespace krx::demo {

// Writes `text` (letters and spaces; other characters are skipped) in white on a
// dark box whose top-left corner is (x, y), each font pixel `scale` picture pixels.
void drawLabel(Picture& picture, int32_t x, int32_t y, const std::string& text, int scale = 2);

}  // namespace krx::demo
