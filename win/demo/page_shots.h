#pragma once
// Pictures of the filters' property pages, as a person sees them in a property
// frame: the demo's own frame (a tab per page, OK, Cancel, Apply and Help) drives
// the pages through IPropertyPage with a page site of its own.
#include <windows.h>
#include <objbase.h>

#include <functional>
#include <string>
#include <vector>

namespace krx::demo {

struct PageShotFilter {
    const char* name;  // of the picture file
    const CLSID* clsid;
};

// Where the pages' and filters' class objects come from (the module's
// DllGetClassObject, or the registered classes).
using ClassObjectSource = std::function<HRESULT(REFCLSID, REFIID, void**)>;

// Writes <dir>/<name>.png of each filter's own page and <dir>/About.png; prints
// where they are. Returns the number of filters whose pages could not be shown.
int SavePageScreenshots(const ClassObjectSource& getClassObject, const std::vector<PageShotFilter>& filters,
                        const std::string& dir);

}  // namespace krx::demo
