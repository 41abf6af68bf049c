// The frame driver: pre-render then smart render with the pre-render record
// handed across and freed through the effect's delete function, the output
// returned, and several frames rendering at once through one host.
// Narrow a failure with --gtest_filter='Frames.*'.
#include <atomic>
#include <cstring>
#include <thread>

#include "probe_fixture.h"

namespace velora::minihost {
namespace {

using testing::Labelled;
using testing::Probe;

// Drives a small copy effect through the host and checks what the frame driver does around it.
// Pre-render checks out layer 0, sets the result rectangle and hands over a heap record; smart
// render insists on that record and copies rows through the iterate suite. Input pixels carry
// their own coordinates, so a result shows where each of its pixels came from. g_deleted counts
// the records freed, and it is atomic because several frames may be freed at once.
std::atomic<int> g_deleted{0};

// Must match the new int in CopyEffect's pre-render branch, since the host hands the record back
// as a bare void pointer.
void DeleteRecord(void* p) {
    delete static_cast<int*>(p);
    ++g_deleted;
}

// A small copy effect: pre-render asks for the input under the output
// request and hands over a record; smart render copies the input's pixels
// into the output row by row on the host's threads, polling abort on thread 0.
struct CopyRows {
    const PF_EffectWorld* in;
    PF_EffectWorld* out;
    PF_InData* in_data;
};

PF_Err CopyRow(void* refcon, A_long thread, A_long y, A_long) {
    auto* c = static_cast<CopyRows*>(refcon);
    for (A_long x = 0; x < c->out->width; ++x) {
        // Both worlds place their pixels by origin, so the position goes through shared
        // coordinates: with an output origin of 10 and an input origin of 0, output column 0 reads
        // input column 10.
        const A_long sx = c->out->origin_x + x - c->in->origin_x;
        const A_long sy = c->out->origin_y + y - c->in->origin_y;
        auto* dst = static_cast<unsigned char*>(c->out->data) + y * c->out->rowbytes + x * 4;
        // Output pixels that fall outside the input are left as the host filled them.
        if (sx >= 0 && sy >= 0 && sx < c->in->width && sy < c->in->height)
            std::memcpy(dst, static_cast<const unsigned char*>(c->in->data) + sy * c->in->rowbytes + sx * 4, 4);
    }
    // The poll comes after the copy, so the row that sees a cancel is already complete. With one
    // thread each row polls exactly once, which the cancel tests count on.
    return thread == 0 ? c->in_data->inter.abort(c->in_data->effect_ref) : PF_Err_NONE;
}

PF_Err CopyEffect(PF_Cmd cmd, PF_InData* in, PF_OutData*, void* extra) {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) {
        auto* pre = static_cast<PF_PreRenderExtra*>(extra);
        PF_CheckoutResult r{};
        // The second 0 is the checkout id; smart render must name the same id to get this layer's
        // pixels.
        if (PF_Err err = pre->cb->checkout_layer(in->effect_ref, 0, 0, &pre->input->output_request, in->current_time,
                                                 in->time_step, in->time_scale, &r))
            return err;
        const PF_LRect& q = pre->input->output_request.rect;
        // Intersects the request with what the layer can supply: {10, 5, 80, 25} against {0, 0,
        // 64, 40} gives {10, 5, 64, 25}.
        pre->output->result_rect = {std::max(q.left, r.max_result_rect.left), std::max(q.top, r.max_result_rect.top),
                                    std::min(q.right, r.max_result_rect.right),
                                    std::min(q.bottom, r.max_result_rect.bottom)};
        pre->output->max_result_rect = r.max_result_rect;
        // Ownership passes to the host together with the delete function. The value 42 lets smart
        // render tell that it received this very record.
        pre->output->pre_render_data = new int(42);
        pre->output->delete_pre_render_data_func = &DeleteRecord;
        return PF_Err_NONE;
    }
    if (cmd == PF_Cmd_SMART_RENDER) {
        auto* sr = static_cast<PF_SmartRenderExtra*>(extra);
        if (!sr->input->pre_render_data || *static_cast<int*>(sr->input->pre_render_data) != 42) return 1;
        PF_EffectWorld* input = nullptr;
        PF_EffectWorld* output = nullptr;
        if (PF_Err err = sr->cb->checkout_layer_pixels(in->effect_ref, 0, &input)) return err;
        if (PF_Err err = sr->cb->checkout_output(in->effect_ref, &output)) return err;
        // A missing world means there is nothing to copy, which is not an error.
        if (!input || !output) return PF_Err_NONE;
        const void* s = nullptr;
        if (PF_Err err = in->pica_basicP->AcquireSuite(kPFIterate8Suite, 2, &s)) return err;
        CopyRows rows{input, output, in};
        // The error is kept rather than returned at once, so the suite is released even when a row
        // fails or cancels; otherwise the frame's accounting would not balance.
        const PF_Err err = static_cast<const PF_Iterate8Suite2*>(s)->iterate_generic(output->height, &rows, &CopyRow);
        in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 2);
        return err;
    }
    return kProbeUnhandled;
}

class Frames : public Probe {
protected:
    void SetUp() override {
        Probe::SetUp();
        host.set_layer(0, Layer{Labelled(64, 40), {}});
        on(&CopyEffect);
        // The counter is global and outlives each test, so it has to start again from 0 here.
        g_deleted = 0;
    }

    // Whether every pixel of a result is the labelled input pixel beneath it.
    static bool IsCopyOfInput(const FrameResult& r) {
        // Component 1 holds the input column, 2 the row and 3 the constant 7. A result without
        // pixels also passes, so the region test checks the size itself.
        for (int32_t y = 0; y < r.output.height(); ++y)
            for (int32_t x = 0; x < r.output.width(); ++x)
                if (r.output.get(x, y, 1) != r.origin_x + x || r.output.get(x, y, 2) != r.origin_y + y ||
                    r.output.get(x, y, 3) != 7)
                    return false;
        return true;
    }
};

TEST_F(Frames, RendersARegionAndFreesThePreRenderRecord) {
    FrameRequest request;
    request.region = Rect{10, 5, 80, 25};  // past the input's right edge
    const FrameResult r = host.render(request);
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(r.rendered);
    EXPECT_EQ(r.result_rect, (Rect{10, 5, 64, 25}));
    EXPECT_EQ(r.max_result_rect, (Rect{0, 0, 64, 40}));
    ASSERT_TRUE(r.had_output);
    // 64 - 10 = 54 columns and 25 - 5 = 20 rows: the output has the clipped size, not the
    // requested one.
    EXPECT_EQ(r.output.width(), 54);
    EXPECT_EQ(r.output.height(), 20);
    EXPECT_TRUE(IsCopyOfInput(r));
    EXPECT_TRUE(r.pre_render_data_made);
    EXPECT_TRUE(r.pre_render_data_deleted);
    EXPECT_EQ(g_deleted.load(), 1);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    ASSERT_EQ(r.checkouts.size(), 1u);
    // The checkout log keeps the rectangle the effect asked for.
    EXPECT_EQ(r.checkouts[0].request.rect.left, 10);
}

TEST_F(Frames, TheWholeFrameByDefault) {
    const FrameResult r = host.render({});
    EXPECT_EQ(r.result_rect, (Rect{0, 0, 64, 40}));
    EXPECT_TRUE(IsCopyOfInput(r));
}

TEST_F(Frames, CommandByCommand) {
    FrameRequest request;
    // Different factors per axis would expose a mix-up: the 64 x 40 frame becomes 64 / 2 = 32 wide
    // and 40 / 4 = 10 high, while the layer's reference width stays 64.
    request.downsample_x = {1, 2};
    request.downsample_y = {1, 4};
    request.time = {48, 2, 24};
    Frame f = host.frame(request);
    EXPECT_EQ(f.in_data().downsample_x.den, 2u);
    EXPECT_EQ(f.in_data().downsample_y.den, 4u);
    EXPECT_EQ(f.in_data().current_time, 48);
    EXPECT_EQ(f.in_data().width, 32);
    EXPECT_EQ(f.in_data().height, 10);
    EXPECT_EQ(f.in_data().num_params, 10);
    EXPECT_EQ(f.pre_render().error, 0);
    ASSERT_NE(f.checkout(0), nullptr);
    EXPECT_EQ(f.checkout(0)->result.ref_width, 64);
    EXPECT_EQ(f.checkout(0)->time.current_time, 48);
    ASSERT_NE(f.pre_render_data(), nullptr);
    // The output world appears only with smart render.
    EXPECT_EQ(f.output_world(), nullptr);
    EXPECT_EQ(f.smart_render().error, 0);
    ASSERT_NE(f.output_world(), nullptr);
    EXPECT_EQ(f.output_world()->width, 32);
    // Driven by hand, the record outlives smart render until it is deleted explicitly, and the
    // second delete must do nothing.
    EXPECT_EQ(g_deleted.load(), 0);
    f.delete_pre_render_data();
    f.delete_pre_render_data();
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST_F(Frames, AnUnusableDownsampleReachesTheEffectAsGiven) {
    FrameRequest request;
    request.downsample_x = {1, 0};
    request.downsample_y = {0, 3};
    Frame f = host.frame(request);
    EXPECT_EQ(f.in_data().downsample_x.den, 0u);
    EXPECT_EQ(f.in_data().downsample_y.num, 0);
    EXPECT_EQ(f.pre_render().error, 0);
    EXPECT_EQ(f.checkout(0)->result.max_result_rect.right, 64) << "layers stay at full resolution";
}

TEST_F(Frames, APreRenderFailureSendsNoSmartRender) {
    FrameRequest request;
    // CopyEffect returns on this failure before it allocates its record, so there is nothing to
    // free.
    request.faults.fail(Call::CheckoutLayer, 1, 71);
    const FrameResult r = host.render(request);
    EXPECT_EQ(r.error, 71);
    EXPECT_EQ(r.pre_render_error, 71);
    EXPECT_FALSE(r.rendered);
    EXPECT_FALSE(r.had_output);
    EXPECT_TRUE(r.balanced());
}

TEST_F(Frames, ACancelDuringTheRowsIsTheFramesError) {
    host.set_threads(1);
    FrameRequest request;
    // Five polls answer 0 and the sixth cancels. Rows count from 0, so that is row 5, and six
    // polls are expected in all.
    request.faults.cancel_after(5);
    const FrameResult r = host.render(request);
    EXPECT_EQ(r.error, PF_Interrupt_CANCEL);
    EXPECT_EQ(r.render_error, PF_Interrupt_CANCEL);
    EXPECT_EQ(r.accounting.count(Call::Abort), 6) << "one thread stops after the failing row";
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    // Rows 0 to 5 were copied, the rest are as the host filled them.
    EXPECT_EQ(r.output.get(3, 5, 1), 3);
    EXPECT_EQ(r.output.get(3, 6, 0), 0);
}

// The user's cancel reaches the effect through the same abort poll: the
// frame stops after the row that saw it, and clearing it renders again.
TEST_F(Frames, TheUsersCancelIsAnsweredByAbort) {
    host.set_threads(1);
    std::atomic<bool> cancel{true};
    FrameRequest request;
    // The request holds a pointer to the flag, so clearing the flag is enough for the same request
    // to render in full later.
    request.cancel = &cancel;
    const FrameResult r = host.render(request);
    EXPECT_EQ(r.error, PF_Interrupt_CANCEL);
    EXPECT_EQ(r.accounting.count(Call::Abort), 1) << "one thread stops after its first row";
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();

    cancel = false;
    EXPECT_EQ(host.render(request).error, PF_Err_NONE);
}

TEST_F(Frames, ARecordWithoutADeleteFunctionIsMisuse) {
    on([](PF_Cmd cmd, PF_InData*, PF_OutData*, void* extra) -> PF_Err {
        if (cmd == PF_Cmd_SMART_PRE_RENDER) {
            // Static, so the address stays valid after the callback returns and nothing leaks.
            static int record = 0;
            static_cast<PF_PreRenderExtra*>(extra)->output->pre_render_data = &record;
            return PF_Err_NONE;
        }
        return cmd == PF_Cmd_SMART_RENDER ? PF_Err{PF_Err_NONE} : PF_Err{kProbeUnhandled};
    });
    const FrameResult r = host.render({});
    EXPECT_FALSE(r.balanced());
    EXPECT_EQ(r.accounting.misuse.size(), 1u);
}

// Frames of different regions through one host from several threads at
// once, on a shared pool: each gets its own pixels and its own accounting.
TEST_F(Frames, SeveralFramesRenderAtOnce) {
    host.set_threads(4);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                FrameRequest request;
                // Each frame gets its own origin, so pixels swapped between frames would show. The
                // furthest region, {5, 7, 45, 37}, still lies inside the 64 x 40 input, so none is
                // clipped.
                request.region = Rect{t, i, 40 + t, 30 + i};
                const FrameResult r = host.render(request);
                if (r.error != 0 || !r.balanced() || !IsCopyOfInput(r) || r.origin_x != t || r.origin_y != i ||
                    r.accounting.count(Call::CheckoutLayer) != 1)
                    ++wrong;
            }
        });
    // Joining comes first because the threads use wrong and host by reference and the totals are
    // final only afterwards.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // 6 threads times 8 frames, one record each.
    EXPECT_EQ(g_deleted.load(), 48);
}

TEST_F(Frames, OneThreadAndManyGiveTheSamePixels) {
    host.set_threads(1);
    const FrameResult one = host.render({});
    host.set_threads(ThreadPool::default_threads());
    const FrameResult many = host.render({});
    EXPECT_TRUE(one.output.same_pixels(many.output));
}

}  // namespace
}  // namespace velora::minihost
