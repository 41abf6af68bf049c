/*
 * Non-template entry points to the header's templated lookups, both fixed to Decode::Dynamic,
 * which picks the pixel decoding from the view's depth.
 */
#include "sampling/mip_lookup.h"

namespace velora {

namespace detail {

Rgba bilinear_level(const Texture& texture, const MipChain& chain, Outside mode, int32_t level, double x, double y) {
    return bilinear_level_as<Decode::Dynamic>(texture, chain, mode, level, x, y);
}

}  // namespace detail

Rgba sample_texture_mip(const Texture& texture, const Settings& settings, double u, double v, double ddx_x,
                        double ddx_y, double ddy_x, double ddy_y) {
    // The sampler, with its UV mapping and grid size, is rebuilt on every call; a loop over many
    // samples can keep one MipSampler instead.
    return detail::MipSampler<Decode::Dynamic>(texture, settings).sample(u, v, ddx_x, ddx_y, ddy_x, ddy_y);
}

}  // namespace velora
