#pragma once
// What the module's registration shares with its factory table.
#include <windows.h>

// Both registrations of every filter carry this merit (MERIT_DO_NOT_USE): graph
// tools list the filters, and automatic graph building never picks them.
constexpr DWORD kKrxFilterMerit = 0x200000;
