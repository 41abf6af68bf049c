// The texture's mip chain: ever smaller box-filtered copies of the texture,
// stored as premultiplied floats, that the mipmapped lookup reads. The
// texture itself is level 0 and is not copied.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/views.h"

namespace velora {

// Built once per render, before any row is shaded, then only read (by any
// number of threads at once). Level k >= 1 is levels[k - 1]; each level is
// half the size of the one before, rounded up, down to 1 x 1.
class MipChain {
public:
    // One stored level: width x height texels, row-major and packed, four
    // floats a texel in the order r, g, b, a, colour premultiplied by alpha.
    struct Level {
        int32_t width = 0;
        int32_t height = 0;
        // Not zeroed when allocated: every texel is written by fill_rows()
        // before the level joins the chain.
        detail::UninitBuffer<float> pixels;

        Level() = default;
        Level(Level&&) noexcept = default;
        Level& operator=(Level&&) noexcept = default;
        // Levels hold megabytes: they change hands, never get copied.
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    };

    detail::Buffer<Level> levels;  // finest first
    int32_t width = 0;             // the texture's texel grid at build time: level 0's size
    int32_t height = 0;

    MipChain() = default;
    MipChain(const MipChain&) = delete;
    MipChain& operator=(const MipChain&) = delete;
    ~MipChain();

    // Replaces the contents with the chain of `texture`: its texel grid
    // ceil(extent - 1e-6) on each axis, then every level down to 1 x 1 (none
    // for a 1 x 1 or empty grid). Level 1 averages texels read from the
    // texture's view, premultiplied, with texels the view does not cover
    // entering as transparent black; each later level averages the stored
    // floats of the one before. At an odd size the last column or row is
    // averaged with itself (the edge repeats). `mips` is not read.
    //
    // Out of memory propagates as std::bad_alloc; the level being built is
    // freed, the levels already appended stay in the chain and are freed by
    // the destructor or the next build.
    void build(const Texture& texture);

    // The same build in steps, so that a caller can spread the rows of each
    // level over threads: begin() empties the chain and takes the texture's
    // grid; while next_level() allocates a new level (false once the last
    // level is 1 x 1), fill_rows() computes rows [first, last) of it, from
    // any number of threads at once as long as each row is filled once, and
    // finish_level() appends it. A level begun but not finished is freed by
    // the next step, the next build or the destructor. next_level() and
    // finish_level() throw std::bad_alloc as build() does.
    void begin(const Texture& texture);
    bool next_level();
    int32_t next_level_rows() const { return pending_.height; }
    int32_t next_level_columns() const { return pending_.width; }
    void fill_rows(const Texture& texture, int32_t first, int32_t last);
    void finish_level();

private:
    Level pending_;  // the level next_level() made, until finish_level()

    // Frees the levels last to first; the array keeps its capacity.
    void release_levels() noexcept;
};

}  // namespace velora
