#include "theme/material_color.h"

// Hue, chroma and tone: a colour from the three, solved inside the sRGB cube.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "theme/color_space.h"

namespace tavlo::ui {
namespace {

using namespace colorspace;

// ---- Solving hue, chroma and tone to sRGB ----
//
// For a fixed tone (so a fixed Y) the sRGB cube cuts a plane into a polygon.
// The requested hue is first tried at the requested chroma by Newton's method
// on CAM16 lightness; when that colour lies outside the cube, the answer is
// the polygon's edge point of that hue, found by bisection.

double sanitizeRadians(double angle) {
    return std::fmod(angle + k_pi * 8.0, k_pi * 2.0);
}

double hueOfLinrgb(const Vec3& linrgb) {
    const Vec3 scaled = multiply(linrgb, k_scaled_discount_from_linrgb);
    const double rA = chromaticAdaptation(scaled[0]);
    const double gA = chromaticAdaptation(scaled[1]);
    const double bA = chromaticAdaptation(scaled[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

bool areInCyclicOrder(double a, double b, double c) {
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

Vec3 lerpPoint(const Vec3& source, double t, const Vec3& target) {
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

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
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double r = (y - coordA * k_g - coordB * k_b) / k_r;
        return isBounded(r) ? std::optional<Vec3>(Vec3{r, coordA, coordB}) : std::nullopt;
    }
    if (n < 8) {
        const double g = (y - coordB * k_r - coordA * k_b) / k_g;
        return isBounded(g) ? std::optional<Vec3>(Vec3{coordB, g, coordA}) : std::nullopt;
    }
    const double b = (y - coordA * k_r - coordB * k_g) / k_b;
    return isBounded(b) ? std::optional<Vec3>(Vec3{coordA, coordB, b}) : std::nullopt;
}

std::pair<Vec3, Vec3> bisectToSegment(double y, double targetHue) {
    Vec3 left{-1.0, -1.0, -1.0};
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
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
    static const std::array<double, 255> planes = [] {
        std::array<double, 255> result{};
        for (int i = 0; i < 255; ++i) {
            result[i] = linearized(i + 0.5);
        }
        return result;
    }();
    return planes;
}

int criticalPlaneBelow(double x) {
    return static_cast<int>(std::floor(x - 0.5));
}
int criticalPlaneAbove(double x) {
    return static_cast<int>(std::ceil(x - 0.5));
}

Vec3 bisectToLimit(double y, double targetHue) {
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOfLinrgb(left);
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis]) {
            continue;
        }
        int lPlane = -1;
        int rPlane = 255;
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        for (int i = 0; i < 8 && std::abs(rPlane - lPlane) > 1; ++i) {
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = setCoordinate(left, criticalPlanes()[mPlane], right, axis);
            const double midHue = hueOfLinrgb(mid);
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
    return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

// The colour of this hue and chroma whose luminance is y, when it lies in the
// sRGB cube.
std::optional<Argb> findResultByJ(double hueRadians, double chroma, double y) {
    const ViewingConditions& vc = defaultConditions();
    double j = std::sqrt(y) * 11.0;  // a close first guess
    for (int round = 0; round < 5; ++round) {
        const Vec3 adapted = adaptedConesOf(j, chroma, hueRadians, vc);
        const Vec3 scaled{inverseChromaticAdaptation(adapted[0]),
                          inverseChromaticAdaptation(adapted[1]),
                          inverseChromaticAdaptation(adapted[2])};
        const Vec3 linrgb = multiply(scaled, k_linrgb_from_scaled_discount);
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0) {
            return std::nullopt;
        }
        const double fnj = k_y_from_linrgb[0] * linrgb[0] + k_y_from_linrgb[1] * linrgb[1] +
                           k_y_from_linrgb[2] * linrgb[2];
        if (fnj <= 0) {
            return std::nullopt;
        }
        if (round == 4 || std::abs(fnj - y) < 0.002) {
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

Argb solveToArgb(double hueDegrees, double chroma, double lstar) {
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

}  // namespace

Hct::Hct(Argb argb) : argb_(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    hue_ = cam.hue;
    chroma_ = cam.chroma;
    tone_ = lstarFromArgb(argb);
}

Hct Hct::from(double hue, double chroma, double tone) {
    return Hct(solveToArgb(hue, chroma, tone));
}

Hct Hct::fromArgb(Argb argb) {
    return Hct(argb);
}

}  // namespace tavlo::ui
