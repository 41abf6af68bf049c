// What a render's "Filter" choice does, decided once for the effect, the
// pixel shader, the lane shaders and the row renderer: whether the render
// builds the mip chain, which lookup serves its samples, whether its output
// is the texture looked up at all, and which pixels the lanes leave to the
// pixel shader. A new filter is a new Lookup, a case here and its sampler.
#pragma once

#include <algorithm>

#include "base/settings.h"

namespace velora {

// The lookup that serves a render's samples. Direct is the nearest or the
// bilinear lookup (settings.filter tells which); Mipmap and Elliptical read
// the mip chain, and without one are the direct bilinear lookup.
enum class Lookup { Direct, Mipmap, Elliptical };

struct FilterUse {
    // The render builds the mip chain: Mipmap or Elliptical, with the output
    // "Mapped texture".
    bool chain = false;
    // The lookup, given whether the chain is there.
    Lookup lookup = Lookup::Direct;
    // The output is the texture looked up: every output but the clean UV and
    // the two diagnostics (an unlisted one included, shaded as the mapped
    // texture).
    bool maps_texture = true;
    // The lanes hand the screen's partly covered pixels (partly_covered) to
    // the pixel shader: the elliptical lookup of such a pixel reads the
    // covered share of its pixel filter beside its centre, which the pixel
    // shader alone works out.
    bool edges_to_shader = false;
    // The lanes hand the pixels the pass blends across a UV seam to the
    // pixel shader, which draws them as both sides: the elliptical lookup at
    // one sample with "Draw seams as both sides" on (see sampling/seam.h).
    bool seams_to_shader = false;
};

// `has_chain`: whether the texture carries a mip chain for the render.
inline FilterUse filter_use(const Settings& s, bool has_chain) {
    FilterUse use;
    const bool filtered = s.filter == Filter::Mipmap || s.filter == Filter::Elliptical;
    use.chain = filtered && s.output == OutputMode::MappedTexture;
    if (has_chain && s.filter == Filter::Mipmap) use.lookup = Lookup::Mipmap;
    if (has_chain && s.filter == Filter::Elliptical) use.lookup = Lookup::Elliptical;
    use.maps_texture = s.output != OutputMode::CleanUV && s.output != OutputMode::DiagnosticUV &&
                       s.output != OutputMode::DiagnosticMask;
    use.edges_to_shader = use.lookup == Lookup::Elliptical && use.maps_texture;
    use.seams_to_shader = use.edges_to_shader && s.seams && s.samples < 2;
    return use;
}

// The share of an output pixel the screen covers, from the mask at its
// centre and the mask level (already raised to its floor): 1 from the level
// up.
inline float screen_coverage(float mask, float level) { return std::min(1.0f, mask / level); }

// Whether the screen covers the pixel in part: it shows (a mask above zero;
// NaN does not) and covers less than all of it.
inline bool partly_covered(float mask, float level) { return mask > 0.0f && screen_coverage(mask, level) < 1.0f; }

}  // namespace velora
