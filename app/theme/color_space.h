#pragma once

// The colour spaces under the theme's colours, shared by the files of this
// library only: sRGB and linear light, XYZ, L* and the CAM16 model under the
// viewing conditions every colour here is seen in. Not part of the library's
// interface (that is material_color.h).

#include <array>
#include <numbers>

#include "theme/material_color.h"

namespace tavlo::ui::colorspace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

inline constexpr double k_pi = std::numbers::pi;

// The solver works directly between linear sRGB and the cone responses after
// discounting (sRGB→XYZ→CAM16 RGB, times the default conditions' rgbD and
// FL/100), and back. Written out as Material's colour library has them, so
// that tones round to the same 8-bit colours as everywhere else.
inline constexpr Mat3 k_scaled_discount_from_linrgb{{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};
inline constexpr Mat3 k_linrgb_from_scaled_discount{{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};
inline constexpr Vec3 k_y_from_linrgb{0.2126, 0.7152, 0.0722};

Vec3 multiply(const Vec3& row, const Mat3& m);
double signum(double x);
double sanitizeDegrees(double degrees);
double lerp(double from, double to, double t);

Argb argbFromRgb(int r, int g, int b);
// 8-bit sRGB component to linear light 0..100.
double linearized(double component);
// Linear light 0..100 to an unrounded 8-bit component.
double trueDelinearized(double linear);
int delinearized(double linear);
Argb argbFromLinrgb(const Vec3& linrgb);
Argb argbFromXyz(const Vec3& xyz);
Vec3 xyzFromArgb(Argb argb);

struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;
};

// The conditions of every colour here: D65, a mid-grey background, an
// average surround.
const ViewingConditions& defaultConditions();
double chromaticAdaptation(double component);
double inverseChromaticAdaptation(double adapted);
// Post-adaptation cone responses of the colour with this lightness, chroma
// and hue (the inverse CAM16 model up to the cones).
Vec3 adaptedConesOf(double j, double chroma, double hueRadians, const ViewingConditions& vc);

}  // namespace tavlo::ui::colorspace
