#pragma once
// Pictures of the filters' property pages, as a person sees them in a property
// frame: the demo's own frame (a tab per page, OK, Cancel, Apply and Help) drives
// the pages through IPropertyPage with a page site of its own.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

namespace krx::demo {

struct PageShotFilter {
    const char* name;  // of the picture file
    const CLSID* clsid;
};

using ClassObjectSource = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Writes <dir>/<name>.png of each filter's own page and <dir>/About.png; prints
// where they are. Returns the number of filters whose pages could not be shown.
int SavePageScreenshots(ClassObjectSource getClassObject, const std::vector<PageShotFilter>& filters,
                        const std::string& dir);

}  // namespace krx::demo
