#pragma once
// The platform's DirectShow interface headers. They are included one by one
// rather than through <dshow.h>, which would also pull the windowsx.h macros
// and the string-function deprecations into every file of the module.
#include <windows.h>
#include <ole2.h>
#include <ddraw.h>
#include <strmif.h>
#include <amvideo.h>
#include <control.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <dvdmedia.h>

#ifndef OATRUE
#define OATRUE (-1)
#endif
#ifndef OAFALSE
#define OAFALSE (0)
#endif
