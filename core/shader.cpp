/*
 * Shades one pixel through a temporary shader whose three decodes are all dynamic, so no depth is
 * fixed at compile time.
 */
#include "core/shader.h"

#include "core/pixel_shader.h"

namespace velora {

Rgba shade_pixel(const UVSource& source, const Texture& texture, const Settings& settings, int32_t x, int32_t y) {
    return detail::PixelShader<Decode::Dynamic, Decode::Dynamic, Decode::Dynamic>(source, texture, settings)
        .shade(x, y);
}

}  // namespace velora
