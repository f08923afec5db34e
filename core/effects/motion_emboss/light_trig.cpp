#include "core/effects/motion_emboss/light_trig.h"

namespace krx {

namespace {

// A value held as an unevaluated sum hi + lo with |lo| at most half an ulp of hi.
struct Dd {
    double hi, lo;
};

Dd twoSum(double a, double b) {
    const double s = a + b;
    const double v = s - a;
    return {s, (a - (s - v)) + (b - v)};
}

// Requires |a| >= |b| (or a = 0).
Dd fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp's split into two 26-bit halves, so that products of halves are exact
// without a fused multiply-add.
void split(double a, double& hi, double& lo) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

Dd twoProduct(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

Dd add(Dd a, Dd b) {
    const Dd s = twoSum(a.hi, b.hi);
    const Dd t = twoSum(a.lo, b.lo);
    const Dd u = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(u.hi, u.lo + t.lo);
}

Dd negate(Dd a) { return {-a.hi, -a.lo}; }

Dd multiply(Dd a, Dd b) {
    const Dd p = twoProduct(a.hi, b.hi);
    return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

Dd divide(Dd a, double b) {
    const double q1 = a.hi / b;
    const Dd r = add(a, negate(twoProduct(q1, b)));
    return fastTwoSum(q1, r.hi / b);
}

// pi / 2 as the sum of three doubles (about 160 bits).
constexpr double kHalfPi1 = 1.5707963267948966;
constexpr double kHalfPi2 = 6.123233995736766e-17;
constexpr double kHalfPi3 = -1.4973849048591698e-33;

// Taylor series on |r| <= pi / 4: fourteen terms take the remainder below 2^-106.
void seriesSineCosine(Dd r, Dd& sine, Dd& cosine) {
    const Dd r2 = multiply(r, r);
    Dd s = r, sTerm = r;
    Dd c = {1.0, 0.0}, cTerm = {1.0, 0.0};
    for (int k = 1; k <= 14; ++k) {
        sTerm = negate(divide(multiply(sTerm, r2), double((2 * k) * (2 * k + 1))));
        cTerm = negate(divide(multiply(cTerm, r2), double((2 * k - 1) * (2 * k))));
        s = add(s, sTerm);
        c = add(c, cTerm);
    }
    sine = s;
    cosine = c;
}

}  // namespace

SineCosine sineCosine(double x) {
    // Quadrant n and remainder r = x - n pi / 2, carried in double-double so that
    // angles near a multiple of pi / 2 keep their small sine or cosine exactly.
    const double nearest = x * 0.6366197723675814;  // 2 / pi
    const int n = int(nearest < 0 ? nearest - 0.5 : nearest + 0.5);
    const double nd = double(n);
    Dd r = add({x, 0.0}, negate(twoProduct(nd, kHalfPi1)));
    r = add(r, negate(twoProduct(nd, kHalfPi2)));
    r = add(r, {-nd * kHalfPi3, 0.0});
    Dd s, c;
    seriesSineCosine(r, s, c);
    switch (n & 3) {
        case 0: return {s.hi, c.hi};
        case 1: return {c.hi, -s.hi};
        case 2: return {-s.hi, -c.hi};
        default: return {-c.hi, s.hi};
    }
}

}  // namespace krx
