/*
 * Converts colours between packed 8-bit sRGB, linear light, XYZ, L* and CAM16. Going in,
 * xyzFromArgb linearises the channels and Cam16::fromArgb takes the result through cones,
 * discounting and adaptation to hue, chroma and lightness; Cam16::toArgb walks the same steps
 * backwards through adaptedConesOf. Linear light, Y and L* are scaled to 0..100, not 0..1. Both
 * directions read the one set of viewing conditions from defaultConditions, and a step changed in
 * one direction needs its inverse changed too.
 */
#include "theme/color_space.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tavlo::ui {
namespace colorspace {
namespace {

// sRGB primaries with the D65 white point.
constexpr Mat3 k_srgb_to_xyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
// Inverse of k_srgb_to_xyz; changing one alone breaks the round trip of xyzFromArgb and
// argbFromXyz.
constexpr Mat3 k_xyz_to_srgb{{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};
constexpr Vec3 k_white_point_d65{95.047, 100.0, 108.883};

// CAM16's cone space.
constexpr Mat3 k_xyz_to_cam16_rgb{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};
constexpr Mat3 k_cam16_rgb_to_xyz{{
    {1.86206786, -1.01125463, 0.14918677},
    {0.38752654, 0.62144744, -0.00897398},
    {-0.01584150, -0.03412294, 1.04996444},
}};

int red(Argb argb) {
    return static_cast<int>((argb >> 16) & 0xff);
}
int green(Argb argb) {
    return static_cast<int>((argb >> 8) & 0xff);
}
int blue(Argb argb) {
    return static_cast<int>(argb & 0xff);
}

// Where the cube root hands over to a straight line: kappa times epsilon is 8, so both branches of
// labF give 24/116 there and the curve has no jump at L* 8.
constexpr double k_lab_epsilon = 216.0 / 24389.0;
constexpr double k_lab_kappa = 24389.0 / 27.0;

double labF(double t) {
    return t > k_lab_epsilon ? std::pow(t, 1.0 / 3.0) : (k_lab_kappa * t + 16.0) / 116.0;
}

// Picks its branch from the cube, which is t itself on the cube-root side, so the split falls at
// the same point as in labF.
double labInvf(double ft) {
    const double ft3 = ft * ft * ft;
    return ft3 > k_lab_epsilon ? ft3 : (116.0 * ft - 16.0) / k_lab_kappa;
}

ViewingConditions makeViewingConditions(const Vec3& whitePoint, double adaptingLuminance,
                                        double backgroundLstar, double surround) {
    // A background of zero would make n zero and nbb a division by zero.
    backgroundLstar = std::max(0.1, backgroundLstar);
    const Vec3 rgbW = multiply(whitePoint, k_xyz_to_cam16_rgb);
    const double f = 0.8 + surround / 10.0;
    const double c =
        f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    // Partial adaptation to the white: d = 1 would bring each cone of the white to 100, d = 0
    // would leave the cones unscaled.
    const Vec3 rgbD{d * (100.0 / rgbW[0]) + 1.0 - d, d * (100.0 / rgbW[1]) + 1.0 - d,
                    d * (100.0 / rgbW[2]) + 1.0 - d};
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl =
        k4 * adaptingLuminance + 0.1 * k4F * k4F * std::pow(5.0 * adaptingLuminance, 1.0 / 3.0);
    const double n = yFromLstar(backgroundLstar) / whitePoint[1];
    const double z = 1.48 + std::sqrt(n);
    const double nbb = 0.725 / std::pow(n, 0.2);
    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        const double factor = std::pow(fl * rgbD[i] * rgbW[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * factor / (factor + 27.13);
    }
    const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    // Filled by position: nbb serves as ncb too, and f lands in nc. These fields are doubles, so a
    // swapped pair would compile unnoticed.
    return {n, aw, nbb, nbb, c, f, fl, std::pow(fl, 0.25), z, rgbD};
}

// The opponent-colour part CAM16 shares between both directions.
double eccentricity(double hueRadians) {
    return 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
}

// Reciprocal of the factor fromArgb applies to t, which lets adaptedConesOf recover t from alpha.
double tInnerCoefficient(const ViewingConditions& vc) {
    return 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
}

}  // namespace

Vec3 multiply(const Vec3& row, const Mat3& m) {
    return {
        row[0] * m[0][0] + row[1] * m[0][1] + row[2] * m[0][2],
        row[0] * m[1][0] + row[1] * m[1][1] + row[2] * m[1][2],
        row[0] * m[2][0] + row[1] * m[2][1] + row[2] * m[2][2],
    };
}

double signum(double x) {
    return x < 0 ? -1.0 : (x == 0 ? 0.0 : 1.0);
}

// fmod keeps the sign, hence the added turn: -30 becomes 330, 725 becomes 5.
double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

double lerp(double from, double to, double t) {
    return (1.0 - t) * from + t * to;
}

// Does no masking: a channel outside 0..255 would spill into its neighbours. Alpha is set to
// opaque.
Argb argbFromRgb(int r, int g, int b) {
    return 0xff000000u | (static_cast<Argb>(r) << 16) | (static_cast<Argb>(g) << 8) |
           static_cast<Argb>(b);
}

double linearized(double component) {
    const double normalized = component / 255.0;
    if (normalized <= 0.040449936) {
        return normalized / 12.92 * 100.0;
    }
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

double trueDelinearized(double linear) {
    const double normalized = linear / 100.0;
    const double encoded = normalized <= 0.0031308
                               ? normalized * 12.92
                               : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return encoded * 255.0;
}

int delinearized(double linear) {
    return std::clamp(static_cast<int>(std::round(trueDelinearized(linear))), 0, 255);
}

Argb argbFromLinrgb(const Vec3& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

// Colours outside sRGB are clipped channel by channel in delinearized, which can shift their hue.
Argb argbFromXyz(const Vec3& xyz) {
    return argbFromLinrgb(multiply(xyz, k_xyz_to_srgb));
}

Vec3 xyzFromArgb(Argb argb) {
    return multiply({linearized(red(argb)), linearized(green(argb)), linearized(blue(argb))},
                    k_srgb_to_xyz);
}

// Built once, on the first call, with the thread-safe initialisation of a local static. The
// adapting luminance comes to about 11.7.
const ViewingConditions& defaultConditions() {
    static const ViewingConditions conditions = makeViewingConditions(
        k_white_point_d65, 200.0 / k_pi * yFromLstar(50.0) / 100.0, 50.0, 2.0);
    return conditions;
}

double chromaticAdaptation(double component) {
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::abs(adapted);
    // Adapted magnitudes are expected below 400; past it the quotient turns negative and the max
    // yields 0 instead of a NaN from pow.
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

Vec3 adaptedConesOf(double j, double chroma, double hueRadians, const ViewingConditions& vc) {
    const double jNormalized = j / 100.0;
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(jNormalized);
    const double t = std::pow(alpha * tInnerCoefficient(vc), 1.0 / 0.9);
    const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
    const double p1 = eccentricity(hueRadians) * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    // Solves the forward formulas for the length of (a, b) along the known hue. With zero chroma t
    // and gamma are 0, so the three cones come out equal and the colour is neutral.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    return {(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
            (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
            (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
}

}  // namespace colorspace

using namespace colorspace;

std::string hexOf(Argb argb) {
    // Exactly the hash, six digits and the terminator; the mask drops alpha, so the text cannot be
    // longer.
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(argb & 0xffffffu));
    return text;
}

double yFromLstar(double lstar) {
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y) {
    return labF(y / 100.0) * 116.0 - 16.0;
}

double lstarFromArgb(Argb argb) {
    return lstarFromY(xyzFromArgb(argb)[1]);
}

// Grey works because the Y weights of red, green and blue add up to 1, so equal linear channels
// have that same Y. L* 50 gives Y 18.4 and component 119.
Argb argbFromLstar(double lstar) {
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

Cam16 Cam16::fromArgb(Argb argb) {
    const ViewingConditions& vc = defaultConditions();
    const Vec3 cone = multiply(xyzFromArgb(argb), k_xyz_to_cam16_rgb);
    Vec3 adapted{};
    for (int i = 0; i < 3; ++i) {
        const double discounted = vc.rgbD[i] * cone[i];
        adapted[i] = signum(discounted) * chromaticAdaptation(vc.fl * std::abs(discounted) / 100.0);
    }
    const double rA = adapted[0];
    const double gA = adapted[1];
    const double bA = adapted[2];
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    const double atanDegrees = std::atan2(b, a) * 180.0 / k_pi;
    const double hue = atanDegrees < 0      ? atanDegrees + 360.0
                       : atanDegrees >= 360 ? atanDegrees - 360.0
                                            : atanDegrees;
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    // A full turn leaves the cosine in eccentricity unchanged apart from rounding, so
    // adaptedConesOf can pass the hue unshifted and still invert this step.
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double p1 = 50000.0 / 13.0 * eccentricity(huePrime * k_pi / 180.0) * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor non-zero for black, where the adapted cones are all 0; t, j and
    // chroma then come out as 0.
    const double t = p1 * std::sqrt(a * a + b * b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    const double chroma = alpha * std::sqrt(j / 100.0);

    Cam16 cam;
    cam.hue = hue;
    cam.chroma = chroma;
    cam.j = j;
    cam.q = 4.0 / vc.c * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.flRoot;
    cam.m = chroma * vc.flRoot;
    cam.s = 50.0 * std::sqrt(alpha * vc.c / (vc.aw + 4.0));
    return cam;
}

Cam16 Cam16::fromJch(double j, double chroma, double hue) {
    const ViewingConditions& vc = defaultConditions();
    Cam16 cam;
    cam.hue = sanitizeDegrees(hue);
    cam.chroma = chroma;
    cam.j = j;
    cam.q = 4.0 / vc.c * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.flRoot;
    cam.m = chroma * vc.flRoot;
    // At j = 0 the quotient would divide by zero.
    const double alpha = j == 0.0 ? 0.0 : chroma / std::sqrt(j / 100.0);
    cam.s = 50.0 * std::sqrt(alpha * vc.c / (vc.aw + 4.0));
    return cam;
}

// Uses only j, chroma and hue; q, m and s do not affect the result.
Argb Cam16::toArgb() const {
    const ViewingConditions& vc = defaultConditions();
    const Vec3 adapted = adaptedConesOf(j, chroma, hue * k_pi / 180.0, vc);
    Vec3 cone{};
    for (int i = 0; i < 3; ++i) {
        // Undoes fromArgb's steps in reverse order: the curve, then the FL/100 scale, then the
        // discount.
        cone[i] = inverseChromaticAdaptation(adapted[i]) * 100.0 / vc.fl / vc.rgbD[i];
    }
    return argbFromXyz(multiply(cone, k_cam16_rgb_to_xyz));
}

}  // namespace tavlo::ui
