#include "sampling/footprint.h"

namespace velora::detail {

void footprint(const UVSource& source, const Texture& texture, const Settings& settings, int32_t px, int32_t py,
               double (&dx)[2], double (&dy)[2]) {
    footprint_as<Decode::Dynamic, Decode::Dynamic>(source, texture, settings, UVMapping(texture, settings), px, py, dx,
                                                   dy);
}

}  // namespace velora::detail
