#pragma once

// Material Design 3 colour: the HCT colour space (CAM16 hue and chroma with
// CIE L* as tone), tonal palettes and the "tonal spot" dynamic scheme, the
// default scheme Material derives from one seed colour. Pure computation, no
// toolkit, so every value can be checked without a display.

#include <cstdint>
#include <string>

namespace tavlo::ui {

// 0xAARRGGBB.
using Argb = std::uint32_t;

// "#RRGGBB" in upper case; the alpha byte is ignored.
std::string hexOf(Argb argb);

// CIE L* (0..100) of an sRGB colour, measured under D65.
double lstarFromArgb(Argb argb);
// Relative luminance Y (0..100) of an L*, and back.
double yFromLstar(double lstar);
double lstarFromY(double y);
// The grey of the given L*.
Argb argbFromLstar(double lstar);

// A colour in CAM16 under the default viewing conditions: sRGB D65 white,
// adapting luminance of a 50 L* grey at 200 lux, average surround.
struct Cam16 {
    double hue = 0;     // degrees, 0 <= hue < 360
    double chroma = 0;  // C
    double j = 0;       // lightness
    double q = 0;       // brightness
    double m = 0;       // colourfulness
    double s = 0;       // saturation

    static Cam16 fromArgb(Argb argb);
    // The colour of this lightness, chroma and hue.
    static Cam16 fromJch(double j, double chroma, double hue);
    // The sRGB colour nearest to this appearance (components clamped).
    Argb toArgb() const;
};

// Hue and chroma from CAM16, tone from L*. Constructing one from hue, chroma
// and tone picks the sRGB colour of exactly that hue and tone with the chroma
// closest to the requested one, because not every triple exists in sRGB.
class Hct {
  public:
    static Hct from(double hue, double chroma, double tone);
    static Hct fromArgb(Argb argb);

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    double tone() const { return tone_; }
    Argb toArgb() const { return argb_; }

  private:
    explicit Hct(Argb argb);

    double hue_ = 0;
    double chroma_ = 0;
    double tone_ = 0;
    Argb argb_ = 0;
};

// One hue and chroma at every tone from 0 (black) to 100 (white).
class TonalPalette {
  public:
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}

    Argb tone(double tone) const { return Hct::from(hue_, chroma_, tone).toArgb(); }
    double hue() const { return hue_; }
    double chroma() const { return chroma_; }

  private:
    double hue_;
    double chroma_;
};

// WCAG contrast ratio (1..21) of two tones.
double contrastRatioOfTones(double toneA, double toneB);

enum class Brightness { Light, Dark };

// Every Material 3 colour role. surfaceTint equals primary.
struct ColorScheme {
    Brightness brightness = Brightness::Light;
    Argb primary = 0;
    Argb onPrimary = 0;
    Argb primaryContainer = 0;
    Argb onPrimaryContainer = 0;
    Argb inversePrimary = 0;
    Argb secondary = 0;
    Argb onSecondary = 0;
    Argb secondaryContainer = 0;
    Argb onSecondaryContainer = 0;
    Argb tertiary = 0;
    Argb onTertiary = 0;
    Argb tertiaryContainer = 0;
    Argb onTertiaryContainer = 0;
    Argb error = 0;
    Argb onError = 0;
    Argb errorContainer = 0;
    Argb onErrorContainer = 0;
    Argb background = 0;
    Argb onBackground = 0;
    Argb surface = 0;
    Argb onSurface = 0;
    Argb surfaceVariant = 0;
    Argb onSurfaceVariant = 0;
    Argb surfaceDim = 0;
    Argb surfaceBright = 0;
    Argb surfaceContainerLowest = 0;
    Argb surfaceContainerLow = 0;
    Argb surfaceContainer = 0;
    Argb surfaceContainerHigh = 0;
    Argb surfaceContainerHighest = 0;
    Argb surfaceTint = 0;
    Argb outline = 0;
    Argb outlineVariant = 0;
    Argb inverseSurface = 0;
    Argb inverseOnSurface = 0;
    Argb shadow = 0;
    Argb scrim = 0;
};

// The tonal spot scheme of a seed colour: primary at chroma 36 of the seed's
// hue, secondary 16, tertiary 24 at the hue turned by 60 degrees, neutrals 6
// and 8, error at hue 25 chroma 84. contrastLevel runs from -1 (reduced) over
// 0 (standard) to 1 (high).
ColorScheme tonalSpotScheme(Argb seed, Brightness brightness, double contrastLevel = 0.0);

}  // namespace tavlo::ui
