// The pixel shader: the colour of one output pixel from the UV pass and the
// texture, in each output mode, with supersampling.
#pragma once

#include <cstdint>

#include "base/settings.h"
#include "base/views.h"

namespace velora {

// Shades output pixel (x, y), in the buffer coordinates of the views' origins.
// Returns straight (not premultiplied) colour. Pure; never fails: an
// uncovered pixel or invalid pass data gives the mode's empty result.
Rgba shade_pixel(const UVSource& source, const Texture& texture, const Settings& settings, int32_t x, int32_t y);

}  // namespace velora
