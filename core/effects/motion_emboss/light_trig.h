#pragma once

namespace krx {

struct SineCosine {
    double sine, cosine;
};

// sin and cos of an angle in radians (meant for 0..2 pi, the light directions),
// each rounded to the nearest double. Evaluated in double-double arithmetic from
// plain additions and multiplications, so the light vector comes out bit for bit
// the same in every build, whatever the platform's own sin and cos return.
SineCosine sineCosine(double radians);

}  // namespace krx
