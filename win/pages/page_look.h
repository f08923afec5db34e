#pragma once
// What the pages share in their look and their page information.
#include <windows.h>
#include <ocidl.h>

#include <string>

#include "win/pages/help_support.h"

namespace krx::win {

// Text of the help line and of the About link: blue on the dialog's face.
inline INT_PTR HighlightedStatic(WPARAM dc) {
    SetTextColor(reinterpret_cast<HDC>(dc), 0xE60000);
    SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}

// The page help file of `name` added to the base's page information.
inline void AddPageHelpFile(PROPPAGEINFO* info, const std::string& name) {
    info->pszHelpFile = PageHelpFileName(name);
    info->dwHelpContext = 0;
}

}  // namespace krx::win
