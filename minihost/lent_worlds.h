// The worlds the host lends in smart render: a layer's pixels for one
// checkout, and the output. Both are made on the host's thread pool, from the
// frame cache where it already holds them.
#pragma once

#include <memory>

#include "minihost/context.h"

namespace velora::minihost::detail {

// The world over layer pixels for one checkout: the request clipped to the
// layer at the frame's depth and downsample, RGB of zero-alpha pixels cleared
// unless the request asked to keep them. Call with ctx.mutex held.
std::unique_ptr<World> MakePixels(Context& ctx, const LayerCheckout& c, const std::shared_ptr<const Layer>& layer);

// The output world over `area` (the result rectangle, not empty), every pixel
// set to the frame's output fill. Call with ctx.mutex held.
std::unique_ptr<World> MakeOutput(Context& ctx, const Rect& area);

}  // namespace velora::minihost::detail
