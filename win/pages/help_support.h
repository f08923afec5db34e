#pragma once
// The help lookup on Windows, and the hook that lets F1 on a property frame open
// the help of the filter whose page is shown in it.
#include <windows.h>
#include <objbase.h>

#include <string>

namespace krx::win {

// Opens the help of the filter `name` (system code page): 0 when a topic was
// opened, -1 when none was found (the user has been told), -2 when the name is
// longer than 260 characters, -3 when the help path cannot be read.
int HelpLocator(const std::string& name);
// HelpLocator, and "Can't find help file." when it fails.
void ShowHelp(const std::string& name);
// The page help file of a name (topic + ".htm"), task-allocated; null when out of memory.
LPOLESTR PageHelpFileName(const std::string& name);

// Installs the hook on the page's parent window (the frame) unless a record of the
// module is already attached there. E_OUTOFMEMORY when no record can be allocated.
HRESULT InstallHelpHook(HWND page, const std::string& name);
// Detaches the module's record from the page's frame, if one is attached.
void RemoveHelpHook(HWND page);

// The filter's name through its filter-name interface, in the system code page;
// false when the object has no such interface or the call fails.
bool QueryFilterName(IUnknown* object, std::string* name);

// Where the lookup reads the help path: HKEY_LOCAL_MACHINE, value "Path".
constexpr const char* kHelpKey = "SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Help";

}  // namespace krx::win
