/*
 * Works out the colours of a light or dark scheme from one seed colour. tonalSpotScheme builds the
 * palettes and then asks argbOf for one role after another. specOf describes a role by its
 * palette, preferred tone and background; toneOf resolves that background first, by recursion, and
 * shifts the tone when the contrast falls short, while an accent and its container are settled
 * together in pairedTone. The Scheme is passed by const reference and no tone is cached, so the
 * roles can be resolved in any order.
 */
#include "theme/material_color.h"

// The colour roles of a scheme from its seed: tones per role that keep their
// contrast against the surfaces they sit on.

#include <algorithm>
#include <cmath>
#include <optional>

#include "theme/color_space.h"

namespace tavlo::ui {
namespace {

using colorspace::lerp;
using colorspace::sanitizeDegrees;

// ---- Dynamic colours ----

struct ContrastCurve {
    // Values at contrast levels -1, 0, 0.5 and 1. They serve as contrast ratios for foregrounds
    // and, in specOf's surface roles, directly as tones.
    double low, normal, medium, high;

    // Interpolates linearly between those points and holds the end values outside -1..1:
    // k_text_curve gives 5.75 at -0.5 and 9 at 0.25.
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

// A new role needs a case in specOf or a place in accentSpec's table, or it silently gets the
// plain surface tone; it also needs an assignment in tonalSpotScheme to reach the caller.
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
    double delta;
};

// `tone` is the preferred tone, kept while it has enough contrast. `background` and `contrast`
// must be set together, and a `pair` needs both on each of its two roles, since toneOf and
// pairedTone dereference them without testing.
struct RoleSpec {
    Palette palette;
    double tone;
    bool isBackground = false;
    std::optional<Role> background;
    std::optional<ContrastCurve> contrast;
    std::optional<ToneDeltaPair> pair;
};

struct Scheme {
    bool dark;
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

constexpr ContrastCurve k_text_curve{4.5, 7, 11, 21};
constexpr ContrastCurve k_accent_curve{3, 4.5, 7, 7};
// A ratio of 1 is met by any tone, so at the normal level containers and outline variants keep
// their preferred tone.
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
    // The surface tier nearest in tone to the accents, thus the hardest to contrast with: at the
    // normal level SurfaceDim is 87 in a light scheme against 90 for SurfaceContainerHighest. An
    // accent that contrasts enough here does so on the other tiers too.
    const Role highest = s.dark ? Role::SurfaceBright : Role::SurfaceDim;
    for (const Family& f : k_families) {
        // Accent and container carry the same pair, so whichever one is asked for, pairedTone
        // computes the same two tones.
        const ToneDeltaPair pair{f.container, f.accent, 10.0};
        if (role == f.accent) {
            return RoleSpec{f.palette, s.dark ? 80.0 : 40.0, true, highest, k_accent_curve, pair};
        }
        if (role == f.onAccent) {
            // toneOf measures against the accent's resolved tone, not its preferred one, so the
            // text follows when contrast shifts the accent.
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
    return std::nullopt;
}

RoleSpec specOf(Role role, const Scheme& s) {
    if (std::optional<RoleSpec> accent = accentSpec(role, s)) {
        return *accent;
    }
    const bool dark = s.dark;
    const double level = s.contrastLevel;
    const Role highest = dark ? Role::SurfaceBright : Role::SurfaceDim;
    // Having no background, a surface keeps the tone given here; contrast acts on it only through
    // the curves that some cases evaluate first.
    auto surface = [](double tone) { return RoleSpec{Palette::Neutral, tone, true, {}, {}, {}}; };
    // Surface containers step further apart as contrast rises.
    auto tiered = [&](ContrastCurve darkCurve, ContrastCurve lightCurve) {
        // The curve yields tones here, not ratios: a light SurfaceContainerHigh goes from 92 to 90
        // at level 0.25 and 88 at 0.5.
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
            // On the light scheme's 20, tone 95 has a ratio of about 11.6, enough for the 7 of the
            // normal level. At level 1 the curve asks for 21, which no tone reaches on 20, so
            // foregroundTone settles for 100 with about 13.1.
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

// Rounds first, so the switch lies at 59.5 rather than 60.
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
    // -1 means the ratio is out of reach on that side, so the extreme tone stands in as the best
    // attempt.
    const double lighter = lighterSafe < 0 ? 100.0 : lighterSafe;
    const double darker = darkerSafe < 0 ? 0.0 : darkerSafe;
    const double lighterRatio = contrastRatioOfTones(lighter, bgTone);
    const double darkerRatio = contrastRatioOfTones(darker, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        // When both sides miss the ratio and differ by less than 0.1, the light side wins even if
        // it is slightly worse.
        const bool negligibleDifference = std::abs(lighterRatio - darkerRatio) < 0.1 &&
                                          lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference
                   ? lighter
                   : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// The 5 is the 0.05 of the WCAG contrast formula on a 0..100 scale. Argument order does not
// matter; Y values within 0..100 give 1 to 21, equal ones 1.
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
    // Solves ratioOfYs for the lighter Y, which may pass 100: tone 50 at ratio 7 gives Y 158.9,
    // and the range check on the result turns that into -1.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) {
        return -1.0;
    }
    // A small margin keeps the rounded colour above the ratio.
    const double result = lstarFromY(lightY) + 0.4;
    return (result < 0.0 || result > 100.0) ? -1.0 : result;
}

// The lightest tone at least `ratio` darker than `tone`, or -1.
double darkerTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) {
        return -1.0;
    }
    const double lightY = yFromLstar(tone);
    // Solved for the darker Y: tone 87 at ratio 4.5 gives 11.67, which is L* 40.7, and 40.3 after
    // the margin. A negative Y gives a negative L*, which ends as -1.
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) {
        return -1.0;
    }
    const double result = lstarFromY(darkY) - 0.4;
    return (result < 0.0 || result > 100.0) ? -1.0 : result;
}

// Declared early because pairedTone and toneOf call each other. The recursion ends at roles
// without a background: OnPrimary leads to Primary, that to SurfaceBright or SurfaceDim, and there
// it stops.
double toneOf(Role role, const Scheme& s);

// Container and accent: each first meets its own contrast against the
// surface, then the pair is pushed apart to `delta`, and kept out of the
// 50..59 band where neither dark nor light text reads well.
double pairedTone(Role role, const RoleSpec& spec, const Scheme& s) {
    const ToneDeltaPair& pair = *spec.pair;
    const RoleSpec nearer = specOf(pair.nearer, s);
    const RoleSpec farther = specOf(pair.farther, s);
    const double bgTone = toneOf(*spec.background, s);
    // Direction from container to accent: lighter in a dark scheme, darker in a light one.
    // Multiplying by it lets one comparison serve both.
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
    // Below the normal level the preferred tones are dropped even when they pass, as keeping them
    // would leave the contrast higher than asked for.
    if (decreasing) {
        nTone = foregroundTone(bgTone, nContrast);
        fTone = foregroundTone(bgTone, fContrast);
    }
    // The accent moves first: in a light scheme a container at 46 and an accent at 40 are 6 apart,
    // so the accent goes to 36. Only when the clamp stops it does the container give way: with the
    // container at 4 the accent ends at 0 and the container at 10.
    if ((fTone - nTone) * expansion < pair.delta) {
        fTone = std::clamp(nTone + pair.delta * expansion, 0.0, 100.0);
        if ((fTone - nTone) * expansion < pair.delta) {
            nTone = std::clamp(fTone - pair.delta * expansion, 0.0, 100.0);
        }
    }
    if (50.0 <= nTone && nTone < 60.0) {
        // The container leaves the band towards the accent, which eats into the gap, so the accent
        // is pushed again: with the container at 49 it ends at 39 or darker.
        if (expansion > 0) {
            nTone = 60.0;
            fTone = std::max(fTone, nTone + pair.delta * expansion);
        } else {
            nTone = 49.0;
            fTone = std::min(fTone, nTone + pair.delta * expansion);
        }
    } else if (50.0 <= fTone && fTone < 60.0) {
        // Moving the accent this way widens the gap, so `delta` still holds. A light scheme at
        // level -1 gets here: ratio 3 against 87 gives 51.4, which becomes 49.
        fTone = expansion > 0 ? 60.0 : 49.0;
    }
    return role == pair.nearer ? nTone : fTone;
}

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
    // A tone that passes is kept, except below the normal level, where it is recomputed to bring
    // the contrast down.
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

// Clamps first, so tones outside 0..100 count as black or white; the order of the two does not
// matter.
double contrastRatioOfTones(double toneA, double toneB) {
    toneA = std::clamp(toneA, 0.0, 100.0);
    toneB = std::clamp(toneB, 0.0, 100.0);
    return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

ColorScheme tonalSpotScheme(Argb seed, Brightness brightness, double contrastLevel) {
    // Only the seed's hue goes on from here; its chroma and tone have no effect.
    const double hue = Hct::fromArgb(seed).hue();
    // Filled by position: primary, secondary, tertiary, neutral, neutral variant, error. The
    // palettes share a type, so a swap would compile. The tertiary hue lies 60 degrees on,
    // wrapped, so 330 gives 30, and the error palette does not depend on the seed.
    const Scheme s{brightness == Brightness::Dark,
                   std::clamp(contrastLevel, -1.0, 1.0),
                   TonalPalette(hue, 36.0),
                   TonalPalette(hue, 16.0),
                   TonalPalette(sanitizeDegrees(hue + 60.0), 24.0),
                   TonalPalette(hue, 6.0),
                   TonalPalette(hue, 8.0),
                   TonalPalette(25.0, 84.0)};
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
