// The mipmapped texture lookup: trilinear reads of the mip chain, with up to
// 16 probes along the major axis of an anisotropic footprint.
#pragma once

#include <cstdint>

#include "core/settings.h"
#include "core/views.h"
#include "sampling/mip_chain.h"

namespace velora {

// The texture averaged over a sample's footprint, premultiplied. (u, v) is the
// sample's UV; ddx = (ddx_x, ddx_y) and ddy = (ddy_x, ddy_y) are the offsets
// in level-0 texels to the neighbouring samples along output x and y.
//
// A footprint whose longer axis is at most 1.001 texels (or NaN), or a texture
// without a chain, falls back to the direct bilinear lookup, whatever the
// settings' filter. Otherwise N = min(ceil(Lmax / max(Lmin, 1e-6)), 16) probes
// sit at the centres of N equal segments of the major axis around the sample;
// each is read at level of detail log2(Lmax / N), clamped to the chain, by
// blending bilinear reads of the two levels around it. Under Black a probe
// beyond the texture's extent adds nothing but still counts, so a footprint
// that straddles the border fades toward transparent black. Pure; allocates
// nothing.
Rgba sample_texture_mip(const Texture& texture, const Settings& settings, double u, double v, double ddx_x,
                        double ddx_y, double ddy_x, double ddy_y);

namespace detail {

// Bilinear read of one level at (x, y) in that level's texels, centres at
// integer + 0.5: level 0 reads the texture's view (premultiplying on the fly,
// transparent black where the view does not reach), level k >= 1 the stored
// floats of chain.levels[k - 1]. Indices fold with the level's own size by
// `mode` (Repeat wraps, Mirror reflects, the rest clamp); there is no outside
// test here. `level` must lie in 0..chain.levels.size(). An empty level or a
// non-finite position gives transparent black.
Rgba bilinear_level(const Texture& texture, const MipChain& chain, Outside mode, int32_t level, double x, double y);

}  // namespace detail
}  // namespace velora
