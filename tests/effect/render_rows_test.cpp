// The host's row callback: the rows of a host world, and the cancellation poll after a row; narrow with
// --gtest_filter='*RenderRowCallback*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "effect/render_rows.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

constexpr unsigned char kUntouched = 0xAB;

// The host's abort callback, counting its calls; answers `abort_code`.
struct AbortHost {
    static inline int calls = 0;
    static inline PF_Err abort_code = PF_Err_NONE;
    static PF_Err Abort(PF_ProgPtr) {
        ++calls;
        return abort_code;
    }
    PF_InData in_data{};
    AbortHost() {
        calls = 0;
        abort_code = PF_Err_NONE;
        in_data.inter.abort = &Abort;
    }
};

// An 8-bit host world of w x h pixels, rows padded and every byte preset,
// over a float pass shown as "Diagnostic: mask" (every pixel opaque).
struct Scene {
    AbortHost host;
    TestImage pass;
    UVSource source;
    Texture texture;
    Settings settings;
    RenderRowContext ctx;
    std::vector<unsigned char> bytes;
    PF_EffectWorld world{};

    Scene(A_long w, A_long h) : pass(std::max<A_long>(w, 1), h, PixelDepth::Float32) {
        source = pass.uv_source();
        settings.output = OutputMode::DiagnosticMask;
        ctx.in_data = &host.in_data;
        ctx.job.source = &source;
        ctx.job.texture = &texture;
        ctx.job.settings = &settings;
        world.width = w;
        world.height = h;
        world.rowbytes = 4 * w + 8;
        bytes.assign(static_cast<size_t>(world.rowbytes) * h, kUntouched);
        world.data = bytes.data();
        ctx.job.output = OutputRowsOf(world, PixelDepth::Bits8);
    }

    PF_Err render(A_long row, A_long thread) { return RenderRow(&ctx, thread, row, world.height); }

    bool row_untouched(A_long row) const {
        for (A_long i = 0; i < world.rowbytes; ++i)
            if (bytes[static_cast<size_t>(row * world.rowbytes + i)] != kUntouched) return false;
        return true;
    }
};

// The rows of a host world are its pixels, row pitch, width, origin and the
// depth given.
TEST(RenderRowCallback, OutputRowsOfAWorld) {
    unsigned char pixels[64];
    PF_EffectWorld w{};
    w.data = pixels;
    w.rowbytes = 40;
    w.width = 3;
    w.height = 1;
    w.origin_x = -2;
    w.origin_y = 5;
    const OutputRows r = OutputRowsOf(w, PixelDepth::Bits16);
    EXPECT_EQ(r.data, pixels);
    EXPECT_EQ(r.row_bytes, 40);
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.origin_x, -2);
    EXPECT_EQ(r.origin_y, 5);
    EXPECT_EQ(r.depth, PixelDepth::Bits16);
}

TEST(RenderRowCallback, OnlyThreadZeroPollsAfterItsRow) {
    Scene scene(2, 2);
    AbortHost::abort_code = PF_Interrupt_CANCEL;
    // Another thread neither asks nor reports, even while a cancel is pending.
    EXPECT_EQ(scene.render(0, 1), PF_Err_NONE);
    EXPECT_EQ(AbortHost::calls, 0);
    // Thread 0 finishes its row, then asks once and passes the answer on.
    EXPECT_EQ(scene.render(1, 0), PF_Interrupt_CANCEL);
    EXPECT_EQ(AbortHost::calls, 1);
    EXPECT_EQ(scene.bytes[static_cast<size_t>(scene.world.rowbytes + 4)], 255);  // alpha of pixel (1, 1)
    AbortHost::abort_code = PF_Err_NONE;
    EXPECT_EQ(scene.render(0, 0), PF_Err_NONE);
    EXPECT_EQ(AbortHost::calls, 2);
}

TEST(RenderRowCallback, ZeroWidthWritesNothingButStillPolls) {
    Scene scene(0, 1);
    scene.bytes.assign(16, kUntouched);  // a row of padding only
    scene.world.data = scene.bytes.data();
    scene.world.rowbytes = 16;
    scene.ctx.job.output = OutputRowsOf(scene.world, PixelDepth::Float32);
    EXPECT_EQ(scene.render(0, 0), PF_Err_NONE);
    EXPECT_EQ(AbortHost::calls, 1);
    EXPECT_TRUE(scene.row_untouched(0));
}

}  // namespace
}  // namespace velora
