#pragma once
// Registration records of a filter, laid out as IFilterMapper2 expects its
// pins and media types (REGFILTERPINS, REGPINTYPES).
#include "win/dshow/platform.h"

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};
