/*
 * Turns one seed colour into a full set of interface colours for light or dark use at a chosen
 * contrast level. tonalSpotScheme takes the seed's hue, builds six palettes from it and resolves
 * role after role through argbOf: specOf gives palette, starting tone and contrast needs, and
 * toneOf settles the tone, first resolving the background the role sits on. Below that lie the
 * CAM16 conversions and a solver that turns hue, chroma and tone into a displayable sRGB colour.
 * The viewing conditions and the table of bisection planes are built once on first use and then
 * only read; everything else is computed from its arguments.
 */
#include "theme/material_color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>

namespace tavlo::ui {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double k_pi = std::numbers::pi;

// sRGB primaries with the D65 white point.
constexpr Mat3 k_srgb_to_xyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
// Inverse of k_srgb_to_xyz, so the two must change together or a round trip through XYZ drifts.
constexpr Mat3 k_xyz_to_srgb{{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};
// On the 0..100 scale of linearized(). The rows of k_srgb_to_xyz add up to these figures divided
// by 100, so linear white (100, 100, 100) lands exactly here.
constexpr Vec3 k_white_point_d65{95.047, 100.0, 108.883};

// CAM16's cone space.
constexpr Mat3 k_xyz_to_cam16_rgb{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};
// Inverse of the matrix above, needed by Cam16::toArgb.
constexpr Mat3 k_cam16_rgb_to_xyz{{
    {1.86206786, -1.01125463, 0.14918677},
    {0.38752654, 0.62144744, -0.00897398},
    {-0.01584150, -0.03412294, 1.04996444},
}};

// The solver works directly between linear sRGB and the cone responses after
// discounting (sRGB→XYZ→CAM16 RGB, times the default conditions' rgbD and
// FL/100), and back. Written out as Material's colour library has them, so
// that tones round to the same 8-bit colours as everywhere else.
constexpr Mat3 k_scaled_discount_from_linrgb{{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};
// Inverse of the matrix above. Both have the default viewing conditions baked in, so a change to
// the arguments in defaultConditions() makes both wrong until they are recomputed.
constexpr Mat3 k_linrgb_from_scaled_discount{{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};
// The middle row of k_srgb_to_xyz. The weights add up to 1, so linear white at 100 has a Y of 100.
constexpr Vec3 k_y_from_linrgb{0.2126, 0.7152, 0.0722};

// Matrix times column vector, despite the parameter's name: each result is the dot product of the
// vector with one row of m.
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

double sanitizeDegrees(double degrees) {
    // fmod keeps the sign of its input, so -30 stays -30 here and the next line lifts it to 330.
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

double lerp(double from, double to, double t) {
    return (1.0 - t) * from + t * to;
}

int red(Argb argb) {
    return static_cast<int>((argb >> 16) & 0xff);
}
int green(Argb argb) {
    return static_cast<int>((argb >> 8) & 0xff);
}
int blue(Argb argb) {
    return static_cast<int>(argb & 0xff);
}

// Components must already be within 0..255: nothing is masked, so a larger value would spill into
// the neighbouring channel. The result is always opaque.
Argb argbFromRgb(int r, int g, int b) {
    return 0xff000000u | (static_cast<Argb>(r) << 16) | (static_cast<Argb>(g) << 8) |
           static_cast<Argb>(b);
}

// 8-bit sRGB component to linear light 0..100.
double linearized(double component) {
    const double normalized = component / 255.0;
    // Near black the sRGB curve is a straight line; the power law takes over above this point.
    // trueDelinearized has the matching switch on the linear side.
    if (normalized <= 0.040449936) {
        return normalized / 12.92 * 100.0;
    }
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// Linear light 0..100 to an unrounded 8-bit component.
double trueDelinearized(double linear) {
    // Neither rounded nor clamped, because bisectToLimit needs the fractional position between two
    // 8-bit values. Negative input takes the straight branch, so pow never sees a negative base.
    const double normalized = linear / 100.0;
    const double encoded = normalized <= 0.0031308
                               ? normalized * 12.92
                               : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return encoded * 255.0;
}

int delinearized(double linear) {
    // Clamping after rounding lets slightly out-of-range light, such as 100.005 or -0.001, settle
    // on 255 or 0.
    return std::clamp(static_cast<int>(std::round(trueDelinearized(linear))), 0, 255);
}

Argb argbFromLinrgb(const Vec3& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

Argb argbFromXyz(const Vec3& xyz) {
    return argbFromLinrgb(multiply(xyz, k_xyz_to_srgb));
}

Vec3 xyzFromArgb(Argb argb) {
    return multiply({linearized(red(argb)), linearized(green(argb)), linearized(blue(argb))},
                    k_srgb_to_xyz);
}

// The point where the cube root hands over to a straight line. Both give 6/29 there: kappa times
// epsilon is 8, and (8 + 16) / 116 is 6/29, so tones run on without a jump.
constexpr double k_lab_epsilon = 216.0 / 24389.0;
constexpr double k_lab_kappa = 24389.0 / 27.0;

double labF(double t) {
    return t > k_lab_epsilon ? std::pow(t, 1.0 / 3.0) : (k_lab_kappa * t + 16.0) / 116.0;
}

// Cubing first and comparing with the same epsilon picks the branch labF would have used, which
// keeps the two exact inverses.
double labInvf(double ft) {
    const double ft3 = ft * ft * ft;
    return ft3 > k_lab_epsilon ? ft3 : (116.0 * ft - 16.0) / k_lab_kappa;
}

// What CAM16 derives once from the surroundings and then applies to each colour.
// makeViewingConditions fills it by position, so reordering the fields would silently swap values.
struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;
};

ViewingConditions makeViewingConditions(const Vec3& whitePoint, double adaptingLuminance,
                                        double backgroundLstar, double surround) {
    // A background of zero would make n zero, and nbb divides by a power of n.
    backgroundLstar = std::max(0.1, backgroundLstar);
    const Vec3 rgbW = multiply(whitePoint, k_xyz_to_cam16_rgb);
    // The surround factor: a surround of 2 gives f = 1.0 and, on the next line, c = 0.69.
    const double f = 0.8 + surround / 10.0;
    const double c =
        f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    // How fully the eye adapts to the white, from 0 to 1. The default luminance of about 11.7
    // gives roughly 0.845.
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    // Per-cone gains. With d = 1 each cone response of the white would become exactly 100; with d
    // = 0 the gains are 1 and nothing is discounted.
    const Vec3 rgbD{d * (100.0 / rgbW[0]) + 1.0 - d, d * (100.0 / rgbW[1]) + 1.0 - d,
                    d * (100.0 / rgbW[2]) + 1.0 - d};
    // For all but very dim surroundings k4 is almost nothing, so fl follows the cube root: at
    // luminance 11.7 it is about 0.1 times the cube root of 58.6, or 0.388.
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl =
        k4 * adaptingLuminance + 0.1 * k4F * k4F * std::pow(5.0 * adaptingLuminance, 1.0 / 3.0);
    const double n = yFromLstar(backgroundLstar) / whitePoint[1];
    const double z = 1.48 + std::sqrt(n);
    const double nbb = 0.725 / std::pow(n, 0.2);
    // The white itself goes through the same adaptation as colours do later. Its responses are
    // positive, so no sign handling is needed.
    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        const double factor = std::pow(fl * rgbD[i] * rgbW[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * factor / (factor + 27.13);
    }
    // The achromatic response of white. Cam16::fromArgb divides by it, which puts white at j =
    // 100; the weights 2, 1 and 0.05 must match its p2.
    const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    // nbb fills both nbb and ncb, and f serves as nc.
    return {n, aw, nbb, nbb, c, f, fl, std::pow(fl, 0.25), z, rgbD};
}

// Built on first use, with initialization that is thread-safe, and valid until the program ends.
// It describes a mid-grey background of tone 50 with a surround of 2.
const ViewingConditions& defaultConditions() {
    static const ViewingConditions conditions = makeViewingConditions(
        k_white_point_d65, 200.0 / k_pi * yFromLstar(50.0) / 100.0, 50.0, 2.0);
    return conditions;
}

// Compresses a cone response so that its size stays below 400. The power works on the absolute
// value and the sign is put back, since a fractional power of a negative number is NaN.
double chromaticAdaptation(double component) {
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::abs(adapted);
    // Solves the compression above for its power term. A response beyond 400 would make the
    // quotient negative and pow return NaN, so it is held at zero.
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// The opponent-colour part CAM16 shares between both directions.
double eccentricity(double hueRadians) {
    // Stays between 0.7 and 1.2, as the cosine runs from -1 to 1.
    return 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
}

// Reciprocal of the factor Cam16::fromArgb multiplies into alpha. The constants in both places
// must agree or chroma would not survive a round trip.
double tInnerCoefficient(const ViewingConditions& vc) {
    return 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
}

// Post-adaptation cone responses of the colour with this lightness, chroma
// and hue (the inverse CAM16 model up to the cones).
Vec3 adaptedConesOf(double j, double chroma, double hueRadians, const ViewingConditions& vc) {
    const double jNormalized = j / 100.0;
    // Black has no chroma, and dividing by the root of a zero lightness would give infinity.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(jNormalized);
    const double t = std::pow(alpha * tInnerCoefficient(vc), 1.0 / 0.9);
    // Undoes j = 100 * (ac / aw)^(c * z) from Cam16::fromArgb.
    const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
    const double p1 = eccentricity(hueRadians) * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    // The length of the opponent vector (a, b) along the given hue. With zero chroma t is 0, so
    // gamma, a and b vanish and the three cones come out equal, which is a grey.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    // Solves the definitions of p2, a and b in Cam16::fromArgb for the three cones. As a check, a
    // grey gives each cone 460/1403 of p2, and (40 + 20 + 1) / 20 times that is p2 again.
    return {(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
            (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
            (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
}

// ---- Solving hue, chroma and tone to sRGB ----
//
// For a fixed tone (so a fixed Y) the sRGB cube cuts a plane into a polygon.
// The requested hue is first tried at the requested chroma by Newton's method
// on CAM16 lightness; when that colour lies outside the cube, the answer is
// the polygon's edge point of that hue, found by bisection.

double sanitizeRadians(double angle) {
    // Four whole turns are added first because fmod would keep a negative sign. This holds for
    // angles down to -8 pi, and differences between two hues here stay well inside that.
    return std::fmod(angle + k_pi * 8.0, k_pi * 2.0);
}

// Same opponent formulas as Cam16::fromArgb, but straight from linear sRGB through the combined
// matrix. The result lies in -pi..pi, which is enough because hues are compared only through
// areInCyclicOrder.
double hueOfLinrgb(const Vec3& linrgb) {
    const Vec3 scaled = multiply(linrgb, k_scaled_discount_from_linrgb);
    const double rA = chromaticAdaptation(scaled[0]);
    const double gA = chromaticAdaptation(scaled[1]);
    const double bA = chromaticAdaptation(scaled[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

// True when, turning upwards from a, b is met before c. In degrees, a = 350, b = 10, c = 30 gives
// 20 < 40 and so true, although 10 is less than 350. Equal b and c give false.
bool areInCyclicOrder(double a, double b, double c) {
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

Vec3 lerpPoint(const Vec3& source, double t, const Vec3& target) {
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

// The point on the line from source to target whose given axis has the wanted value. The two must
// differ on that axis, or this divides by zero; bisectToLimit skips axes where they are equal.
Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return lerpPoint(source, t, target);
}

bool isBounded(double x) {
    return 0.0 <= x && x <= 100.0;
}

// The n-th of the twelve cube edges cut by the plane of luminance y, or
// nothing when that edge misses the plane.
std::optional<Vec3> nthVertex(double y, int n) {
    const double k_r = k_y_from_linrgb[0];
    const double k_g = k_y_from_linrgb[1];
    const double k_b = k_y_from_linrgb[2];
    // Edges 0..3 run along red, 4..7 along green and 8..11 along blue. Within each group the two
    // fixed channels go through (0, 0), (0, 100), (100, 0) and (100, 100).
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double r = (y - coordA * k_g - coordB * k_b) / k_r;
        return isBounded(r) ? std::optional<Vec3>(Vec3{r, coordA, coordB}) : std::nullopt;
    }
    // For y = 50 and n = 4 the other channels are 0, so g = 50 / 0.7152, about 69.9, and the
    // vertex is (0, 69.9, 0). Edge 0 would need r = 235 and is missed.
    if (n < 8) {
        const double g = (y - coordB * k_r - coordA * k_b) / k_g;
        return isBounded(g) ? std::optional<Vec3>(Vec3{coordB, g, coordA}) : std::nullopt;
    }
    const double b = (y - coordA * k_r - coordB * k_g) / k_b;
    return isBounded(b) ? std::optional<Vec3>(Vec3{coordA, coordB, b}) : std::nullopt;
}

// Walks the polygon's corners and narrows an arc of hues around the target, returning the two
// corners at its ends. The corners need not come in hue order.
std::pair<Vec3, Vec3> bisectToSegment(double y, double targetHue) {
    // These values come back only if no edge is cut. solveToArgb passes a y strictly between 0 and
    // 100, and such a plane always crosses the cube.
    Vec3 left{-1.0, -1.0, -1.0};
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    // While both ends are the same corner the arc is the whole circle, but the cyclic test would
    // see it as empty. This flag lets the second corner through without that test.
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const std::optional<Vec3> mid = nthVertex(y, n);
        if (!mid) {
            continue;
        }
        const double midHue = hueOfLinrgb(*mid);
        if (!initialized) {
            left = right = *mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        // A corner outside the current arc cannot bring the ends closer to the target, so it is
        // passed over.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = *mid;
                rightHue = midHue;
            } else {
                left = *mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

// Linear values halfway between neighbouring 8-bit components: bisecting
// beyond them cannot change the rounded result.
const std::array<double, 255>& criticalPlanes() {
    // Plane i is the border between components i and i + 1, so 256 component values need 255
    // planes.
    static const std::array<double, 255> planes = [] {
        std::array<double, 255> result{};
        for (int i = 0; i < 255; ++i) {
            result[i] = linearized(i + 0.5);
        }
        return result;
    }();
    return planes;
}

// Index of the nearest plane at or below an unrounded component, and its counterpart above. For
// 100.3 they give 99 and 100, the planes at 99.5 and 100.5. At 0 and 255 they give -1 and 255,
// just outside the table.
int criticalPlaneBelow(double x) {
    return static_cast<int>(std::floor(x - 0.5));
}
int criticalPlaneAbove(double x) {
    return static_cast<int>(std::ceil(x - 0.5));
}

Vec3 bisectToLimit(double y, double targetHue) {
    // Within this edge segment hue and position move together, so halving by hue finds the point.
    // One axis after another is narrowed until both ends fall between neighbouring planes.
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOfLinrgb(left);
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis]) {
            continue;
        }
        int lPlane = -1;
        int rPlane = 255;
        // The planes are rounded outwards from the segment, whichever way the channel runs, so
        // that both ends start inside the bracket.
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        // The ends are at most 256 planes apart, and eight halvings bring that down to 1. Since
        // the gap exceeds 1, mPlane lies strictly between the two and is a valid index from 0 to
        // 254, even when an end is -1 or 255.
        for (int i = 0; i < 8 && std::abs(rPlane - lPlane) > 1; ++i) {
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = setCoordinate(left, criticalPlanes()[mPlane], right, axis);
            const double midHue = hueOfLinrgb(mid);
            // Only the left hue has to be tracked: if the target comes before mid it lies in the
            // left half, otherwise in the right one.
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    // Both ends now share the same rounding interval on each channel, so their middle gives the
    // 8-bit colour.
    return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

// The colour of this hue and chroma whose luminance is y, when it lies in the
// sRGB cube.
std::optional<Argb> findResultByJ(double hueRadians, double chroma, double y) {
    // Searches for the lightness j that gives luminance y at the requested chroma. The matrix used
    // below assumes exactly these conditions.
    const ViewingConditions& vc = defaultConditions();
    double j = std::sqrt(y) * 11.0;  // a close first guess
    for (int round = 0; round < 5; ++round) {
        const Vec3 adapted = adaptedConesOf(j, chroma, hueRadians, vc);
        const Vec3 scaled{inverseChromaticAdaptation(adapted[0]),
                          inverseChromaticAdaptation(adapted[1]),
                          inverseChromaticAdaptation(adapted[2])};
        const Vec3 linrgb = multiply(scaled, k_linrgb_from_scaled_discount);
        // A negative channel means the colour is outside the cube, and solveToArgb then turns to
        // the bisection.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0) {
            return std::nullopt;
        }
        const double fnj = k_y_from_linrgb[0] * linrgb[0] + k_y_from_linrgb[1] * linrgb[1] +
                           k_y_from_linrgb[2] * linrgb[2];
        // The Newton step below divides by fnj, so it must be positive.
        if (fnj <= 0) {
            return std::nullopt;
        }
        // The fifth round takes whatever has been reached; earlier rounds stop once y is matched
        // to 0.002 on its 0..100 scale.
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            // The upper bound is checked only here, since an earlier guess may overshoot and still
            // converge. The slack of 0.01 absorbs rounding, and delinearized clamps what is left.
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01) {
                return std::nullopt;
            }
            return argbFromLinrgb(linrgb);
        }
        // Newton's step, with 2 * fn(j) / j standing in for fn'(j).
        j = j - (fnj - y) * j / (2.0 * fnj);
    }
    return std::nullopt;
}

// Hue and tone take priority: when the requested chroma cannot be shown at this tone, the most the
// cube allows for that hue is used instead.
Argb solveToArgb(double hueDegrees, double chroma, double lstar) {
    // Without chroma there is no hue to solve for, and black and white have no room for chroma, so
    // these become greys. This also keeps y strictly between 0 and 100 for both solvers.
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999) {
        return argbFromLstar(lstar);
    }
    const double hueRadians = sanitizeDegrees(hueDegrees) / 180.0 * k_pi;
    const double y = yFromLstar(lstar);
    if (const std::optional<Argb> exact = findResultByJ(hueRadians, chroma, y)) {
        return *exact;
    }
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

// ---- Dynamic colours ----

struct ContrastCurve {
    // Values at contrast levels -1, 0, 0.5 and 1. Depending on the user they are contrast ratios
    // or tones.
    double low, normal, medium, high;

    // Straight lines between the four points, flat outside them. With 4.5, 7, 11 and 21, level
    // 0.25 lies halfway from normal to medium and gives 9, while level -0.5 gives 5.75.
    double at(double level) const {
        if (level <= -1.0) {
            return low;
        }
        if (level < 0.0) {
            return lerp(low, normal, level + 1.0);
        }
        if (level < 0.5) {
            return lerp(normal, medium, level / 0.5);
        }
        if (level < 1.0) {
            return lerp(medium, high, (level - 0.5) / 0.5);
        }
        return high;
    }
};

enum class Role {
    Background,
    OnBackground,
    Surface,
    SurfaceDim,
    SurfaceBright,
    SurfaceContainerLowest,
    SurfaceContainerLow,
    SurfaceContainer,
    SurfaceContainerHigh,
    SurfaceContainerHighest,
    OnSurface,
    SurfaceVariant,
    OnSurfaceVariant,
    InverseSurface,
    InverseOnSurface,
    Outline,
    OutlineVariant,
    Shadow,
    Scrim,
    SurfaceTint,
    Primary,
    OnPrimary,
    PrimaryContainer,
    OnPrimaryContainer,
    InversePrimary,
    Secondary,
    OnSecondary,
    SecondaryContainer,
    OnSecondaryContainer,
    Tertiary,
    OnTertiary,
    TertiaryContainer,
    OnTertiaryContainer,
    Error,
    OnError,
    ErrorContainer,
    OnErrorContainer,
};

enum class Palette { Primary, Secondary, Tertiary, Neutral, NeutralVariant, Error };

// A container and its accent keep at least `delta` tones apart, the
// container being the one nearer to the surface.
struct ToneDeltaPair {
    Role nearer;
    Role farther;
    // The direction is not stored here: pairedTone puts the farther tone above the nearer one in
    // dark schemes and below it in light ones.
    double delta;
};

struct RoleSpec {
    Palette palette;
    // The starting tone, which toneOf may move to reach the contrast.
    double tone;
    bool isBackground = false;
    // Where this is set, contrast must be set too, because toneOf reads it unchecked. A spec
    // without a background keeps its starting tone.
    std::optional<Role> background;
    std::optional<ContrastCurve> contrast;
    // Needs background and contrast on both roles of the pair, since pairedTone reads them
    // unchecked.
    std::optional<ToneDeltaPair> pair;
};

struct Scheme {
    bool dark;
    // tonalSpotScheme clamps this to -1..1. Below zero, tones are recomputed to reach just the
    // lower ratio.
    double contrastLevel;
    TonalPalette primary, secondary, tertiary, neutral, neutralVariant, error;

    const TonalPalette& palette(Palette p) const {
        switch (p) {
            case Palette::Primary:
                return primary;
            case Palette::Secondary:
                return secondary;
            case Palette::Tertiary:
                return tertiary;
            case Palette::Neutral:
                return neutral;
            case Palette::NeutralVariant:
                return neutralVariant;
            case Palette::Error:
                return error;
        }
        return primary;
    }
};

// 21 is the highest ratio there is: white against black is (100 + 5) / (0 + 5).
constexpr ContrastCurve k_text_curve{4.5, 7, 11, 21};
constexpr ContrastCurve k_accent_curve{3, 4.5, 7, 7};
// A ratio of 1 is met by any two tones, so up to level 0 containers ask for no contrast against
// the surface.
constexpr ContrastCurve k_container_curve{1, 1, 3, 4.5};
constexpr ContrastCurve k_on_container_curve{3, 4.5, 7, 11};

// One accent family (primary, secondary, tertiary, error) follows the same
// tones on its own palette.
std::optional<RoleSpec> accentSpec(Role role, const Scheme& s) {
    struct Family {
        Palette palette;
        Role accent, onAccent, container, onContainer;
    };
    static constexpr std::array<Family, 4> k_families{{
        {Palette::Primary, Role::Primary, Role::OnPrimary, Role::PrimaryContainer,
         Role::OnPrimaryContainer},
        {Palette::Secondary, Role::Secondary, Role::OnSecondary, Role::SecondaryContainer,
         Role::OnSecondaryContainer},
        {Palette::Tertiary, Role::Tertiary, Role::OnTertiary, Role::TertiaryContainer,
         Role::OnTertiaryContainer},
        {Palette::Error, Role::Error, Role::OnError, Role::ErrorContainer, Role::OnErrorContainer},
    }};
    // Of the dim, bright and container surfaces, the one whose tone lies closest to the
    // foregrounds. Contrast reached here is at least as good on the others.
    const Role highest = s.dark ? Role::SurfaceBright : Role::SurfaceDim;
    for (const Family& f : k_families) {
        // Accent and container both carry this same pair, so resolving either leads pairedTone to
        // the same two tones.
        const ToneDeltaPair pair{f.container, f.accent, 10.0};
        if (role == f.accent) {
            return RoleSpec{f.palette, s.dark ? 80.0 : 40.0, true, highest, k_accent_curve, pair};
        }
        if (role == f.onAccent) {
            // The background is the accent role itself, so toneOf settles the accent's final tone
            // before measuring the text against it.
            return RoleSpec{f.palette, s.dark ? 20.0 : 100.0, false, f.accent, k_text_curve, {}};
        }
        if (role == f.container) {
            return RoleSpec{f.palette, s.dark ? 30.0 : 90.0, true,
                            highest,   k_container_curve,    pair};
        }
        if (role == f.onContainer) {
            return RoleSpec{f.palette,   s.dark ? 90.0 : 10.0, false,
                            f.container, k_on_container_curve, {}};
        }
    }
    // Not an accent role: specOf goes on to its own switch.
    return std::nullopt;
}

RoleSpec specOf(Role role, const Scheme& s) {
    if (std::optional<RoleSpec> accent = accentSpec(role, s)) {
        return *accent;
    }
    const bool dark = s.dark;
    const double level = s.contrastLevel;
    const Role highest = dark ? Role::SurfaceBright : Role::SurfaceDim;
    auto surface = [](double tone) { return RoleSpec{Palette::Neutral, tone, true, {}, {}, {}}; };
    // Surface containers step further apart as contrast rises.
    auto tiered = [&](ContrastCurve darkCurve, ContrastCurve lightCurve) {
        // Here the curve holds tones, not ratios, and is evaluated at once. Having no background,
        // the resulting spec is not adjusted again.
        return surface((dark ? darkCurve : lightCurve).at(level));
    };
    auto onSurface = [&](Palette p, double tone, Role bg, ContrastCurve curve) {
        return RoleSpec{p, tone, false, bg, curve, {}};
    };
    switch (role) {
        case Role::Background:
        case Role::Surface:
            return surface(dark ? 6 : 98);
        case Role::SurfaceDim:
            // In a light scheme the tone falls as contrast rises: 87 at level 0, 80 at 0.5 and 75
            // at 1.
            return surface(dark ? 6 : ContrastCurve{87, 87, 80, 75}.at(level));
        case Role::SurfaceBright:
            return surface(dark ? ContrastCurve{24, 24, 29, 34}.at(level) : 98);
        case Role::SurfaceContainerLowest:
            return surface(dark ? ContrastCurve{4, 4, 2, 0}.at(level) : 100);
        case Role::SurfaceContainerLow:
            return tiered({10, 10, 11, 12}, {96, 96, 96, 95});
        case Role::SurfaceContainer:
            return tiered({12, 12, 16, 20}, {94, 94, 92, 90});
        case Role::SurfaceContainerHigh:
            return tiered({17, 17, 21, 25}, {92, 92, 88, 85});
        case Role::SurfaceContainerHighest:
            return tiered({22, 22, 26, 30}, {90, 90, 84, 80});
        case Role::OnBackground:
            return onSurface(Palette::Neutral, dark ? 90 : 10, Role::Background,
                             ContrastCurve{3, 3, 4.5, 7});
        case Role::OnSurface:
            return onSurface(Palette::Neutral, dark ? 90 : 10, highest, k_text_curve);
        case Role::SurfaceVariant:
            return RoleSpec{Palette::NeutralVariant, dark ? 30.0 : 90.0, true, {}, {}, {}};
        case Role::OnSurfaceVariant:
            return onSurface(Palette::NeutralVariant, dark ? 80 : 30, highest,
                             ContrastCurve{3, 4.5, 7, 11});
        case Role::InverseSurface:
            return RoleSpec{Palette::Neutral, dark ? 90.0 : 20.0, false, {}, {}, {}};
        case Role::InverseOnSurface:
            // Measured against the inverse surface, which is light in a dark scheme, hence the
            // dark starting tone of 20.
            return onSurface(Palette::Neutral, dark ? 20 : 95, Role::InverseSurface, k_text_curve);
        case Role::Outline:
            return onSurface(Palette::NeutralVariant, dark ? 60 : 50, highest,
                             ContrastCurve{1.5, 3, 4.5, 7});
        case Role::OutlineVariant:
            return onSurface(Palette::NeutralVariant, dark ? 30 : 80, highest, k_container_curve);
        case Role::Shadow:
        case Role::Scrim:
            return RoleSpec{Palette::Neutral, 0.0, false, {}, {}, {}};
        case Role::SurfaceTint:
            return RoleSpec{Palette::Primary, dark ? 80.0 : 40.0, true, {}, {}, {}};
        case Role::InversePrimary:
            return onSurface(Palette::Primary, dark ? 40 : 80, Role::InverseSurface,
                             k_accent_curve);
        default:
            break;
    }
    return surface(dark ? 6 : 98);
}

// Rounded first, so 59.4 counts as 59 and prefers light text, while 59.5 becomes 60 and prefers
// dark.
bool tonePrefersLightForeground(double tone) {
    return std::round(tone) < 60.0;
}

double lighterTone(double tone, double ratio);
double darkerTone(double tone, double ratio);

// The tone of a foreground that reaches `ratio` against `bgTone`, or comes
// as close as possible, on the side the background prefers.
double foregroundTone(double bgTone, double ratio) {
    const double lighterSafe = lighterTone(bgTone, ratio);
    const double darkerSafe = darkerTone(bgTone, ratio);
    // If the ratio cannot be reached on a side, that side's extreme, white or black, stands in as
    // its best attempt.
    const double lighter = lighterSafe < 0 ? 100.0 : lighterSafe;
    const double darker = darkerSafe < 0 ? 0.0 : darkerSafe;
    const double lighterRatio = contrastRatioOfTones(lighter, bgTone);
    const double darkerRatio = contrastRatioOfTones(darker, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        // When both sides fall short by nearly the same amount, the preferred lighter side wins
        // even if the darker one is marginally better.
        const bool negligibleDifference = std::abs(lighterRatio - darkerRatio) < 0.1 &&
                                          lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference
                   ? lighter
                   : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// The order of the arguments does not matter. The added 5 is WCAG's 0.05 on a 0..100 scale.
double ratioOfYs(double y1, double y2) {
    const double lighter = std::max(y1, y2);
    const double darker = std::min(y1, y2);
    return (lighter + 5.0) / (darker + 5.0);
}

// The darkest tone at least `ratio` lighter than `tone`, or -1.
double lighterTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) {
        return -1.0;
    }
    const double darkY = yFromLstar(tone);
    // The ratio formula solved for the lighter side. For tone 24 and ratio 7, Y is 4.1, so 7 * 9.1
    // - 5 gives 58.7, which is tone 81.1, or about 81.5 with the margin.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) {
        return -1.0;
    }
    // A small margin keeps the rounded colour above the ratio.
    const double result = lstarFromY(lightY) + 0.4;
    // An unreachable ratio ends here: it asks for a Y above 100 and therefore a tone above 100.
    return (result < 0.0 || result > 100.0) ? -1.0 : result;
}

// The lightest tone at least `ratio` darker than `tone`, or -1.
double darkerTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) {
        return -1.0;
    }
    const double lightY = yFromLstar(tone);
    // The same formula solved for the darker side. Tone 90 at ratio 4.5 has Y 76.3, giving 81.3 /
    // 4.5 - 5, about 13.1, and a final tone near 42.5. An unreachable ratio gives a negative Y and
    // so ends as -1.
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) {
        return -1.0;
    }
    // The margin points downwards here, again away from the given tone.
    const double result = lstarFromY(darkY) - 0.4;
    return (result < 0.0 || result > 100.0) ? -1.0 : result;
}

double toneOf(Role role, const Scheme& s);

// Container and accent: each first meets its own contrast against the
// surface, then the pair is pushed apart to `delta`, and kept out of the
// 50..59 band where neither dark nor light text reads well.
double pairedTone(Role role, const RoleSpec& spec, const Scheme& s) {
    const ToneDeltaPair& pair = *spec.pair;
    const RoleSpec nearer = specOf(pair.nearer, s);
    const RoleSpec farther = specOf(pair.farther, s);
    // Container and accent name the same background, so one tone serves both checks.
    const double bgTone = toneOf(*spec.background, s);
    // In dark schemes the accent is lighter than its container (80 and 30), in light ones darker
    // (40 and 90). Multiplying by this sign makes the wanted gap positive in both.
    const double expansion = s.dark ? 1.0 : -1.0;
    const bool decreasing = s.contrastLevel < 0;

    const double nContrast = nearer.contrast->at(s.contrastLevel);
    const double fContrast = farther.contrast->at(s.contrastLevel);
    double nTone = contrastRatioOfTones(bgTone, nearer.tone) >= nContrast
                       ? nearer.tone
                       : foregroundTone(bgTone, nContrast);
    double fTone = contrastRatioOfTones(bgTone, farther.tone) >= fContrast
                       ? farther.tone
                       : foregroundTone(bgTone, fContrast);
    // At reduced contrast the starting tones would stay too strong, so both are replaced by tones
    // that just reach the lower ratio.
    if (decreasing) {
        nTone = foregroundTone(bgTone, nContrast);
        fTone = foregroundTone(bgTone, fContrast);
    }
    // The accent moves first, and the container only if the accent hits an end of the scale. In a
    // dark scheme 72 and 76 become 72 and 82, while 95 and 97 become 90 and 100.
    if ((fTone - nTone) * expansion < pair.delta) {
        fTone = std::clamp(nTone + pair.delta * expansion, 0.0, 100.0);
        if ((fTone - nTone) * expansion < pair.delta) {
            nTone = std::clamp(fTone - pair.delta * expansion, 0.0, 100.0);
        }
    }
    // Both tones leave the band on the same side, and the accent is pushed along if needed to keep
    // the gap: 60 with at least 70 in dark schemes, 49 with at most 39 in light ones.
    if (50.0 <= nTone && nTone < 60.0) {
        if (expansion > 0) {
            nTone = 60.0;
            fTone = std::max(fTone, nTone + pair.delta * expansion);
        } else {
            nTone = 49.0;
            fTone = std::min(fTone, nTone + pair.delta * expansion);
        }
    } else if (50.0 <= fTone && fTone < 60.0) {
        // The container is already at least delta away on the other side, so moving the accent
        // outwards only widens the gap.
        fTone = expansion > 0 ? 60.0 : 49.0;
    }
    return role == pair.nearer ? nTone : fTone;
}

// Recursion follows the background and ends soon: text on an accent leads to the accent, the
// accent to a surface, and the surface names no background.
double toneOf(Role role, const Scheme& s) {
    const RoleSpec spec = specOf(role, s);
    if (spec.pair) {
        return pairedTone(role, spec, s);
    }
    double answer = spec.tone;
    if (!spec.background) {
        return answer;
    }
    const double bgTone = toneOf(*spec.background, s);
    const double desired = spec.contrast->at(s.contrastLevel);
    // The starting tone is kept if it already does well enough. Text at tone 10 on a light surface
    // of 87 has a ratio of about 12.2 and stays put when 7 is asked.
    if (contrastRatioOfTones(bgTone, answer) < desired || s.contrastLevel < 0) {
        answer = foregroundTone(bgTone, desired);
    }
    if (spec.isBackground && 50.0 <= answer && answer < 60.0) {
        answer = contrastRatioOfTones(49.0, bgTone) >= desired ? 49.0 : 60.0;
    }
    return answer;
}

Argb argbOf(Role role, const Scheme& s) {
    return s.palette(specOf(role, s).palette).tone(toneOf(role, s));
}

}  // namespace

std::string hexOf(Argb argb) {
    // Room for the hash, six digits and the terminator. Masking off alpha guarantees that six
    // digits are enough.
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(argb & 0xffffffu));
    return text;
}

// Tone 50 gives 66 / 116 cubed, or a Y of about 18.4.
double yFromLstar(double lstar) {
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y) {
    return labF(y / 100.0) * 116.0 - 16.0;
}

double lstarFromArgb(Argb argb) {
    return lstarFromY(xyzFromArgb(argb)[1]);
}

Argb argbFromLstar(double lstar) {
    // Tones below 0 or above 100 end as black or white, because delinearized clamps.
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

double contrastRatioOfTones(double toneA, double toneB) {
    toneA = std::clamp(toneA, 0.0, 100.0);
    toneB = std::clamp(toneB, 0.0, 100.0);
    return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

Cam16 Cam16::fromArgb(Argb argb) {
    const ViewingConditions& vc = defaultConditions();
    const Vec3 cone = multiply(xyzFromArgb(argb), k_xyz_to_cam16_rgb);
    Vec3 adapted{};
    for (int i = 0; i < 3; ++i) {
        const double discounted = vc.rgbD[i] * cone[i];
        // The sign is taken off before the compression and put back afterwards.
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
    // Moves atan2's -180..180 into 0..360, so -30 becomes 330.
    const double hue = atanDegrees < 0      ? atanDegrees + 360.0
                       : atanDegrees >= 360 ? atanDegrees - 360.0
                                            : atanDegrees;
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double p1 = 50000.0 / 13.0 * eccentricity(huePrime * k_pi / 180.0) * vc.nc * vc.ncb;
    const double t = p1 * std::sqrt(a * a + b * b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    const double chroma = alpha * std::sqrt(j / 100.0);

    Cam16 cam;
    cam.hue = hue;
    cam.chroma = chroma;
    cam.j = j;
    // q, m and s follow from the three values above. Cam16::fromJch repeats these formulas, so
    // both must be changed together.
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
    // Recovers the alpha that fromArgb had at hand; zero lightness is singled out because the
    // division would fail.
    const double alpha = j == 0.0 ? 0.0 : chroma / std::sqrt(j / 100.0);
    cam.s = 50.0 * std::sqrt(alpha * vc.c / (vc.aw + 4.0));
    return cam;
}

// Reads only j, chroma and hue; changing q, m or s has no effect on the colour.
Argb Cam16::toArgb() const {
    const ViewingConditions& vc = defaultConditions();
    const Vec3 adapted = adaptedConesOf(j, chroma, hue * k_pi / 180.0, vc);
    Vec3 cone{};
    for (int i = 0; i < 3; ++i) {
        // Undoes the steps of fromArgb in reverse: the compression, then the luminance scale, then
        // the discounting of the white.
        cone[i] = inverseChromaticAdaptation(adapted[i]) * 100.0 / vc.fl / vc.rgbD[i];
    }
    // Colours outside sRGB are clamped channel by channel, which can shift their hue. Hct::from
    // lowers the chroma instead.
    return argbFromXyz(multiply(cone, k_cam16_rgb_to_xyz));
}

// Hue, chroma and tone are measured from the finished 8-bit colour, so after Hct::from they can
// differ from the values asked for, chroma above all.
Hct::Hct(Argb argb) : argb_(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    hue_ = cam.hue;
    chroma_ = cam.chroma;
    // The tone is L* from luminance, not CAM16's j. This lets contrast be computed from tones
    // alone.
    tone_ = lstarFromArgb(argb);
}

Hct Hct::from(double hue, double chroma, double tone) {
    return Hct(solveToArgb(hue, chroma, tone));
}

Hct Hct::fromArgb(Argb argb) {
    return Hct(argb);
}

ColorScheme tonalSpotScheme(Argb seed, Brightness brightness, double contrastLevel) {
    // Only the hue of the seed matters; two seeds that differ just in chroma or tone give the same
    // scheme.
    const double hue = Hct::fromArgb(seed).hue();
    // Filled by position, so the palettes must follow the order in Scheme: primary, secondary,
    // tertiary, neutral, neutral variant, error. The tertiary hue is turned by 60 degrees, so 330
    // becomes 30, and the error palette does not depend on the seed.
    const Scheme s{brightness == Brightness::Dark,
                   std::clamp(contrastLevel, -1.0, 1.0),
                   TonalPalette(hue, 36.0),
                   TonalPalette(hue, 16.0),
                   TonalPalette(sanitizeDegrees(hue + 60.0), 24.0),
                   TonalPalette(hue, 6.0),
                   TonalPalette(hue, 8.0),
                   TonalPalette(25.0, 84.0)};
    // Each role is resolved on its own and nothing is cached between calls, so the order of these
    // assignments does not matter.
    ColorScheme c;
    c.brightness = brightness;
    c.primary = argbOf(Role::Primary, s);
    c.onPrimary = argbOf(Role::OnPrimary, s);
    c.primaryContainer = argbOf(Role::PrimaryContainer, s);
    c.onPrimaryContainer = argbOf(Role::OnPrimaryContainer, s);
    c.inversePrimary = argbOf(Role::InversePrimary, s);
    c.secondary = argbOf(Role::Secondary, s);
    c.onSecondary = argbOf(Role::OnSecondary, s);
    c.secondaryContainer = argbOf(Role::SecondaryContainer, s);
    c.onSecondaryContainer = argbOf(Role::OnSecondaryContainer, s);
    c.tertiary = argbOf(Role::Tertiary, s);
    c.onTertiary = argbOf(Role::OnTertiary, s);
    c.tertiaryContainer = argbOf(Role::TertiaryContainer, s);
    c.onTertiaryContainer = argbOf(Role::OnTertiaryContainer, s);
    c.error = argbOf(Role::Error, s);
    c.onError = argbOf(Role::OnError, s);
    c.errorContainer = argbOf(Role::ErrorContainer, s);
    c.onErrorContainer = argbOf(Role::OnErrorContainer, s);
    c.background = argbOf(Role::Background, s);
    c.onBackground = argbOf(Role::OnBackground, s);
    // Surface shares its spec with Background, so the two are always equal.
    c.surface = argbOf(Role::Surface, s);
    c.onSurface = argbOf(Role::OnSurface, s);
    c.surfaceVariant = argbOf(Role::SurfaceVariant, s);
    c.onSurfaceVariant = argbOf(Role::OnSurfaceVariant, s);
    c.surfaceDim = argbOf(Role::SurfaceDim, s);
    c.surfaceBright = argbOf(Role::SurfaceBright, s);
    c.surfaceContainerLowest = argbOf(Role::SurfaceContainerLowest, s);
    c.surfaceContainerLow = argbOf(Role::SurfaceContainerLow, s);
    c.surfaceContainer = argbOf(Role::SurfaceContainer, s);
    c.surfaceContainerHigh = argbOf(Role::SurfaceContainerHigh, s);
    c.surfaceContainerHighest = argbOf(Role::SurfaceContainerHighest, s);
    // Starts from the same palette and tone as Primary but has no contrast target, so the two can
    // part when the contrast level changes.
    c.surfaceTint = argbOf(Role::SurfaceTint, s);
    c.outline = argbOf(Role::Outline, s);
    c.outlineVariant = argbOf(Role::OutlineVariant, s);
    c.inverseSurface = argbOf(Role::InverseSurface, s);
    c.inverseOnSurface = argbOf(Role::InverseOnSurface, s);
    c.shadow = argbOf(Role::Shadow, s);
    c.scrim = argbOf(Role::Scrim, s);
    return c;
}

}  // namespace tavlo::ui
