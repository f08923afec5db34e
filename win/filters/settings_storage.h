#pragma once
// The platform side of the settings forms: registry, profile (INI) functions,
// caller memory blocks and COM streams. One implementation for every filter,
// driven by the filter's settings table; the layouts and value rules are the
// core's (core/settings/settings_codec.h).
#include <windows.h>
#include <objidl.h>

#include "core/settings/settings_access.h"

namespace krx::win {

// HKEY_CURRENT_USER\SOFTWARE\Quellin Technologies, Inc.\DShow\Filters\MotionFX\<subkey>
void LoadRegistry(SettingsAccess& s);
void CommitRegistry(const SettingsAccess& s);

// The INI section `section` (the filter's name) of `file`.
HRESULT ExportIni(const SettingsAccess& s, const wchar_t* section, const wchar_t* file);
HRESULT ImportIni(SettingsAccess& s, const wchar_t* section, const wchar_t* file);

HRESULT WriteMemoryBlock(const SettingsAccess& s, char* block, long* size);
HRESULT LoadMemoryBlock(SettingsAccess& s, const char* block);

HRESULT WriteStreamBlock(const SettingsAccess& s, IStream* stream);
HRESULT ReadStreamBlock(SettingsAccess& s, IStream* stream);

}  // namespace krx::win
