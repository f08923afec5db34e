#pragma once
// The platform's DirectShow interface headers, without the string-function
// deprecations that <dshow.h> would otherwise pull in over the C++ library.
#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
