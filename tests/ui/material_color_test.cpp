/*
 * Checks the colour mathematics behind the theme from the finished scheme down to single
 * conversions. Schemes built from a seed are compared with fixed reference colours and, for
 * difficult seeds, by contrast ratio. Below them the Hct and Cam16 coordinates are held against
 * known numbers and sent back to ARGB, and palettes are tested where the wanted chroma does not
 * exist in sRGB. Colours are mostly compared as hex text, so a failure prints something readable.
 * The tests share no changing state and run in any order.
 */
#include "theme/material_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavlo::ui {
namespace {

// Alpha sits in the top byte, so FF makes it opaque. The coordinate and round trip tests use this
// seed too.
constexpr Argb k_seed = 0xFF2F5F8A;

// One expected colour: the first two members choose the scheme, field picks the colour from it,
// and role only names it in a failure message.
struct RoleCase {
    Brightness brightness;
    double contrastLevel;
    const char* role;
    // A pointer to member lets one loop read a different role for each row.
    Argb ColorScheme::*field;
    // Written the way hexOf prints it: a hash and six capital digits, without alpha.
    const char* hex;
};

// Reference values of Material's tonal spot scheme for seed #2F5F8A, cross-
// checked against Material's own colour library; the error family is the same
// for every seed.
TEST(TonalSpotScheme, MatchesMaterialReferenceValues) {
    const Brightness L = Brightness::Light;
    const Brightness D = Brightness::Dark;
    // Some values cross over between the two schemes, which helps when editing rows:
    // inversePrimary in light is primary in dark (#9DCBFC), and inversePrimary in dark is primary
    // in light (#32628D).
    const std::vector<RoleCase> cases = {
        {L, 0, "primary", &ColorScheme::primary, "#32628D"},
        {L, 0, "onPrimary", &ColorScheme::onPrimary, "#FFFFFF"},
        {L, 0, "primaryContainer", &ColorScheme::primaryContainer, "#CFE5FF"},
        {L, 0, "onPrimaryContainer", &ColorScheme::onPrimaryContainer, "#001D34"},
        {L, 0, "inversePrimary", &ColorScheme::inversePrimary, "#9DCBFC"},
        {L, 0, "secondary", &ColorScheme::secondary, "#526070"},
        {L, 0, "secondaryContainer", &ColorScheme::secondaryContainer, "#D6E4F7"},
        {L, 0, "tertiary", &ColorScheme::tertiary, "#695779"},
        {L, 0, "tertiaryContainer", &ColorScheme::tertiaryContainer, "#F0DBFF"},
        {L, 0, "error", &ColorScheme::error, "#BA1A1A"},
        {L, 0, "onError", &ColorScheme::onError, "#FFFFFF"},
        {L, 0, "errorContainer", &ColorScheme::errorContainer, "#FFDAD6"},
        {L, 0, "onErrorContainer", &ColorScheme::onErrorContainer, "#410002"},
        {L, 0, "surface", &ColorScheme::surface, "#F7F9FF"},
        {L, 0, "onSurface", &ColorScheme::onSurface, "#191C20"},
        {L, 0, "surfaceVariant", &ColorScheme::surfaceVariant, "#DEE3EB"},
        {L, 0, "onSurfaceVariant", &ColorScheme::onSurfaceVariant, "#42474E"},
        {L, 0, "surfaceDim", &ColorScheme::surfaceDim, "#D8DAE0"},
        {L, 0, "surfaceContainerLow", &ColorScheme::surfaceContainerLow, "#F2F3F9"},
        {L, 0, "surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, "#E0E2E8"},
        {L, 0, "outline", &ColorScheme::outline, "#73777F"},
        {L, 0, "outlineVariant", &ColorScheme::outlineVariant, "#C2C7CF"},
        {L, 0, "inverseSurface", &ColorScheme::inverseSurface, "#2D3135"},
        {D, 0, "primary", &ColorScheme::primary, "#9DCBFC"},
        {D, 0, "onPrimary", &ColorScheme::onPrimary, "#003355"},
        {D, 0, "primaryContainer", &ColorScheme::primaryContainer, "#134A74"},
        {D, 0, "onPrimaryContainer", &ColorScheme::onPrimaryContainer, "#CFE5FF"},
        {D, 0, "secondary", &ColorScheme::secondary, "#BAC8DA"},
        {D, 0, "secondaryContainer", &ColorScheme::secondaryContainer, "#3A4857"},
        {D, 0, "tertiary", &ColorScheme::tertiary, "#D4BEE6"},
        {D, 0, "error", &ColorScheme::error, "#FFB4AB"},
        {D, 0, "onError", &ColorScheme::onError, "#690005"},
        {D, 0, "errorContainer", &ColorScheme::errorContainer, "#93000A"},
        {D, 0, "surface", &ColorScheme::surface, "#101418"},
        {D, 0, "onSurface", &ColorScheme::onSurface, "#E0E2E8"},
        {D, 0, "surfaceBright", &ColorScheme::surfaceBright, "#36393E"},
        {D, 0, "surfaceContainerLowest", &ColorScheme::surfaceContainerLowest, "#0B0E12"},
        {D, 0, "surfaceContainerLow", &ColorScheme::surfaceContainerLow, "#191C20"},
        {D, 0, "surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, "#272A2F"},
        {D, 0, "outline", &ColorScheme::outline, "#8C9199"},
        {D, 0, "inverseSurface", &ColorScheme::inverseSurface, "#E0E2E8"},
        {D, 0, "inversePrimary", &ColorScheme::inversePrimary, "#32628D"},
        // Other contrast levels move tones through the contrast curves and
        // the container/accent pairs.
        {L, 1, "primary", &ColorScheme::primary, "#002E4E"},
        {L, 1, "primaryContainer", &ColorScheme::primaryContainer, "#174C76"},
        {L, 1, "onSurface", &ColorScheme::onSurface, "#000000"},
        {L, 1, "surfaceContainerLow", &ColorScheme::surfaceContainerLow, "#EFF1F6"},
        {D, 1, "primary", &ColorScheme::primary, "#E7F1FF"},
        {D, 1, "primaryContainer", &ColorScheme::primaryContainer, "#99C7F7"},
        {L, -1, "primary", &ColorScheme::primary, "#4A78A5"},
        {L, -1, "onPrimary", &ColorScheme::onPrimary, "#FDFCFF"},
        {D, -1, "outline", &ColorScheme::outline, "#4F545B"},
        {L, 0.5, "primaryContainer", &ColorScheme::primaryContainer, "#42709D"},
    };
    for (const RoleCase& c : cases) {
        // Each row builds its own scheme, so rows stay independent and can be added or moved
        // freely.
        const ColorScheme scheme = tonalSpotScheme(k_seed, c.brightness, c.contrastLevel);
        // EXPECT rather than ASSERT, so one run lists all the roles that have moved.
        EXPECT_EQ(hexOf(scheme.*c.field), c.hex)
            << c.role << (c.brightness == Brightness::Dark ? " dark" : " light") << " contrast "
            << c.contrastLevel;
    }
}

TEST(TonalSpotScheme, OtherSeedFollowsItsOwnHue) {
    // Material's baseline purple seed.
    const ColorScheme light = tonalSpotScheme(0xFF6750A4, Brightness::Light);
    // Both calls leave out the contrast level and so rely on its default.
    const ColorScheme dark = tonalSpotScheme(0xFF6750A4, Brightness::Dark);
    // None of these equal the values for the first seed, so a scheme that ignored its seed would
    // fail here.
    EXPECT_EQ(hexOf(light.primary), "#65558F");
    EXPECT_EQ(hexOf(light.primaryContainer), "#E9DDFF");
    EXPECT_EQ(hexOf(light.surface), "#FDF7FF");
    EXPECT_EQ(hexOf(dark.primary), "#CFBDFE");
    EXPECT_EQ(hexOf(dark.surface), "#141218");
}

// Whatever the seed, text roles keep their contrast on the roles behind them.
TEST(TonalSpotScheme, ForegroundsReadOnTheirBackgrounds) {
    // Besides the usual seed these are extremes: pure red, green and yellow, a grey without colour
    // of its own, black and white. A scheme must stay readable even when the seed gives it almost
    // no chroma or no room in tone.
    const std::vector<Argb> seeds = {k_seed,     0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                                     0xFF808080, 0xFF000000, 0xFFFFFFFF, 0xFFE8B000};
    for (Argb seed : seeds) {
        for (Brightness b : {Brightness::Light, Brightness::Dark}) {
            const ColorScheme s = tonalSpotScheme(seed, b);
            // Contrast depends on luminance alone, and L* is a function of luminance, so the tones
            // suffice and hue and chroma can be left out.
            auto ratio = [](Argb fg, Argb bg) {
                return contrastRatioOfTones(lstarFromArgb(fg), lstarFromArgb(bg));
            };
            const std::string what = hexOf(seed) + (b == Brightness::Dark ? " dark" : " light");
            // 4.5 is the WCAG minimum for normal text, and 3.0, used for primary on surface, the
            // one for large text and controls.
            EXPECT_GE(ratio(s.onPrimary, s.primary), 4.5) << what;
            EXPECT_GE(ratio(s.onPrimaryContainer, s.primaryContainer), 4.5) << what;
            EXPECT_GE(ratio(s.onSecondaryContainer, s.secondaryContainer), 4.5) << what;
            EXPECT_GE(ratio(s.onError, s.error), 4.5) << what;
            EXPECT_GE(ratio(s.onSurface, s.surface), 4.5) << what;
            EXPECT_GE(ratio(s.onSurface, s.surfaceContainerHighest), 4.5) << what;
            EXPECT_GE(ratio(s.primary, s.surface), 3.0) << what;
            EXPECT_GE(ratio(s.inverseOnSurface, s.inverseSurface), 4.5) << what;
        }
    }
}

TEST(Hct, KnownColoursHaveMaterialCoordinates) {
    struct Case {
        Argb argb;
        double hue, chroma, tone;
    };
    // White is not quite neutral in this model: it keeps a chroma of 2.869 and with it a hue. Only
    // black is zero throughout, so code must not take zero chroma as the test for white.
    const std::vector<Case> cases = {
        {0xFFFF0000, 27.408, 113.358, 53.233}, {0xFF00FF00, 142.140, 108.410, 87.737},
        {0xFF0000FF, 282.788, 87.231, 32.303}, {0xFFFFFFFF, 209.492, 2.869, 100.0},
        {0xFF000000, 0.0, 0.0, 0.0},           {k_seed, 250.497, 35.920, 38.939},
    };
    for (const Case& c : cases) {
        const Hct hct = Hct::fromArgb(c.argb);
        // The expected numbers have three decimals, which is what the tolerance of 0.001 allows
        // for.
        EXPECT_NEAR(hct.hue(), c.hue, 0.001) << hexOf(c.argb);
        EXPECT_NEAR(hct.chroma(), c.chroma, 0.001) << hexOf(c.argb);
        EXPECT_NEAR(hct.tone(), c.tone, 0.001) << hexOf(c.argb);
    }
    // These values are not reachable through Hct and need their own check. They are not
    // interchangeable with tone either: red has 46.445 for j but a tone of 53.233.
    const Cam16 red = Cam16::fromArgb(0xFFFF0000);
    EXPECT_NEAR(red.j, 46.445, 0.001);
    EXPECT_NEAR(red.q, 105.989, 0.001);
    EXPECT_NEAR(red.m, 89.494, 0.001);
    EXPECT_NEAR(red.s, 91.890, 0.001);
}

TEST(Hct, RoundTripGivesTheSameColour) {
    // Holds the corners of the colour cube, neighbours of black and white such as 010101 and
    // FEFEFE, and colours from the schemes above. Near the corners a small error in the way back
    // is most likely to leave the gamut.
    const std::vector<Argb> table = {
        0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF,
        0xFFFF00FF, 0xFF808080, 0xFF010101, 0xFFFEFEFE, 0xFF2F5F8A, 0xFF32628D, 0xFF9DCBFC,
        0xFFBA1A1A, 0xFF123456, 0xFFABCDEF, 0xFF7F0000, 0xFF00017F, 0xFFE8B000, 0xFF3D2B1F,
    };
    for (Argb argb : table) {
        const Hct hct = Hct::fromArgb(argb);
        // The coordinates are real numbers but the result is rounded to eight bits per channel, so
        // the very same colour can be demanded.
        EXPECT_EQ(hexOf(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb()), hexOf(argb));
        const Cam16 cam = Cam16::fromArgb(argb);
        // The same journey through the other class, which has a way back of its own.
        EXPECT_EQ(hexOf(Cam16::fromJch(cam.j, cam.chroma, cam.hue).toArgb()), hexOf(argb));
    }
    // And a coarse walk through the whole cube.
    int mismatches = 0;
    // 255 is 15 times 17, so the steps hit both 0 and 255. That gives 16 values per channel and
    // 4096 colours.
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 17) {
                // Red 17, green 34 and blue 51 give 0xFF112233. The casts come first so that the
                // shifts are done in Argb and not in int.
                const Argb argb = 0xFF000000u | (Argb(r) << 16) | (Argb(g) << 8) | Argb(b);
                const Hct hct = Hct::fromArgb(argb);
                // The comparison adds 0 or 1. Counting keeps a broken conversion from printing
                // thousands of failures.
                mismatches += Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb() != argb;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Chroma beyond sRGB is given up, never tone or hue.
TEST(TonalPalette, KeepsToneAndHueWhenChromaIsOutOfGamut) {
    for (double hue : {0.0, 27.4, 90.0, 142.0, 209.0, 250.5, 282.8, 330.0}) {
        // 200 is far beyond sRGB, where even pure red reaches only about 113, so the palette has
        // to reduce it.
        const TonalPalette palette(hue, 200.0);
        for (int tone = 5; tone <= 95; tone += 5) {
            const Hct hct = Hct::fromArgb(palette.tone(tone));
            // Colours have eight bits per channel, so a tone is met closely but not exactly.
            EXPECT_NEAR(hct.tone(), tone, 0.5) << "hue " << hue << " tone " << tone;
            // Very dark and very light colours have a poorly defined hue.
            if (tone >= 20 && tone <= 90) {
                // Hue is a circle, so the shorter way round counts: for a wanted 0 and a found 359
                // the difference is 1, not 359.
                const double d = std::abs(hct.hue() - hue);
                EXPECT_LT(std::min(d, 360.0 - d), 5.0) << "hue " << hue << " tone " << tone;
            }
        }
        // At both ends every hue collapses to black or white, so an exact colour can be expected
        // where the loop only checks closeness.
        EXPECT_EQ(hexOf(palette.tone(0)), "#000000");
        EXPECT_EQ(hexOf(palette.tone(100)), "#FFFFFF");
    }
}

TEST(ColorMath, LstarAndLuminanceAreInverse) {
    // 12.5 is exact in binary, so the sum does reach 100 and both ends are among the nine values.
    for (double lstar = 0; lstar <= 100; lstar += 12.5) {
        EXPECT_NEAR(lstarFromY(yFromLstar(lstar)), lstar, 1e-9);
    }
    EXPECT_EQ(hexOf(argbFromLstar(50)), "#777777");
    // Tone 50 falls between two greys and is rounded to the nearest, so the way back needs a wider
    // tolerance than the pure formulas above.
    EXPECT_NEAR(lstarFromArgb(0xFF777777), 50.0, 0.3);
    // The ratio is (lighter + 5) / (darker + 5) with luminance from 0 to 100: 105 / 5 is 21, the
    // highest possible. Equal tones give 1, the lowest.
    EXPECT_NEAR(contrastRatioOfTones(0, 100), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatioOfTones(40, 40), 1.0, 1e-12);
}

}  // namespace
}  // namespace tavlo::ui
