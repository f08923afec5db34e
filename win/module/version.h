#pragma once
// The module's release, as registered under the machine's MotionFX key and as
// named in the distribution archive (the dist script reads this file).
#define KRX_VERSION_NAME L"Release"
#define KRX_VERSION_NUMBER L"2.0"
