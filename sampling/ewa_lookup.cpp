/*
 * Serves one-off elliptical lookups by building a fresh sampler for each call.
 */
#include "sampling/ewa_lookup.h"

namespace velora {

Rgba sample_texture_ewa(const Texture& texture, const Settings& settings, double u, double v, double ddx_x,
                        double ddx_y, double ddy_x, double ddy_y, EwaStats* stats) {
    // The temporary sampler keeps a pointer to `texture`, needed only until this statement ends.
    return detail::EwaSampler<Decode::Dynamic>(texture, settings).sample(u, v, ddx_x, ddx_y, ddy_x, ddy_y, stats);
}

}  // namespace velora
