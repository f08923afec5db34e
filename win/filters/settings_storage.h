#pragma once
// The platform side of the settings forms: registry, profile (INI) functions,
// caller memory blocks and COM streams. One implementation for every filter,
// driven by the filter's settings table; the layouts and value rules are the
// core's (core/settings/settings_codec.h).
#include <windows.h>
#include <objidl.h>

#include <cstdint>

#include "core/settings/settings_access.h"

namespace krx::win {

// HKEY_CURRENT_USER\SOFTWARE\Quellin Technologies, Inc.\DShow\Filters\MotionFX\<subkey>
void LoadRegistry(SettingsAccess& s);
void CommitRegistry(const SettingsAccess& s);

// The module-wide "Slice Threads" value (REG_DWORD) on the key above all the
// filters' own: the host's choice of how many threads draw a frame, read at
// every streaming start and never written by the module. The result is what the
// kernel's setSliceThreads takes: 0 (one per processor) when the value is
// absent, 0 or not a REG_DWORD, 1 for off, and larger counts capped at the
// number of processors, since threads beyond them only wait for a core.
int32_t LoadSliceThreads();

// The INI section `section` (the filter's name) of `file`.
HRESULT ExportIni(const SettingsAccess& s, const wchar_t* section, const wchar_t* file);
HRESULT ImportIni(SettingsAccess& s, const wchar_t* section, const wchar_t* file);

HRESULT WriteMemoryBlock(const SettingsAccess& s, char* block, long* size);
HRESULT LoadMemoryBlock(SettingsAccess& s, const char* block);

HRESULT WriteStreamBlock(const SettingsAccess& s, IStream* stream);
HRESULT ReadStreamBlock(SettingsAccess& s, IStream* stream);

}  // namespace krx::win
