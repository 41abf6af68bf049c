#include "effect/smart_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base/filter_use.h"
#include "base/numeric.h"
#include "base/settings.h"
#include "base/views.h"
#include "effect/exr_channels.h"
#include "effect/grain_rows.h"
#include "effect/param_setup.h"
#include "effect/pre_render.h"
#include "effect/render_rows.h"
#include "effect/suite_guard.h"
#include "grain/grain_cleaner.h"
#include "hostapi/suites.h"
#include "model/params.h"
#include "model/uv_source.h"
#include "sampling/mip_chain.h"

namespace velora {

namespace {

// UV-pass pixels of margin around what the output needs, so the cleaner's
// windows near the output's edge see real neighbours.
constexpr int64_t kCleanMargin = 3;

// Keeps the first error: a later one never replaces it.
inline void Record(PF_Err& err, PF_Err e) {
    if (err == PF_Err_NONE) err = e;
}

// One record per parameter index, with whether it is checked out and so
// must be checked in.
struct ParamSlots {
    PF_ParamDef def[kParamCount];
    bool checked_out[kParamCount] = {};
    const PF_ParamDef& operator[](PF_ParamIndex i) const { return def[i]; }
};

// Checks out the value parameters in the table's read order ("Outside the
// texture" follows the fine-tune controls, not its index), stopping at the
// first failure.
PF_Err CheckoutParams(PF_InData* in_data, ParamSlots& slots) {
    for (PF_ParamIndex i : kReadOrder) {
        slots.def[i] = ClearedParamDef();
        const PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, i, in_data->current_time,
                                                         in_data->time_step, in_data->time_scale, &slots.def[i]);
        if (err != PF_Err_NONE) return err;
        slots.checked_out[i] = true;
    }
    return PF_Err_NONE;
}

// Checks in every parameter checked out, in index order; all are tried, the
// first failure is returned.
PF_Err CheckinParams(PF_InData* in_data, ParamSlots& slots) {
    PF_Err first = PF_Err_NONE;
    for (PF_ParamIndex i = 0; i < kParamCount; ++i) {
        if (!slots.checked_out[i]) continue;
        slots.checked_out[i] = false;
        Record(first, in_data->inter.checkin_param(in_data->effect_ref, &slots.def[i]));
    }
    return first;
}

ParamValues ReadValues(const ParamSlots& p) {
    ParamValues v;
    v.uv_premultiplied = p[kParamUvPremultiplied].u.bd.value;
    v.mask_from = p[kParamMaskFrom].u.pd.value;
    v.mask_level = p[kParamMaskLevel].u.fs_d.value;
    v.v_up = p[kParamVUp].u.bd.value;
    v.flip_u = p[kParamFlipU].u.bd.value;
    v.u_min = p[kParamUMin].u.fs_d.value;
    v.u_max = p[kParamUMax].u.fs_d.value;
    v.v_min = p[kParamVMin].u.fs_d.value;
    v.v_max = p[kParamVMax].u.fs_d.value;
    v.move_x = p[kParamMoveX].u.fs_d.value;
    v.move_y = p[kParamMoveY].u.fs_d.value;
    v.scale_x = p[kParamScaleX].u.fs_d.value;
    v.scale_y = p[kParamScaleY].u.fs_d.value;
    v.rotation = p[kParamRotation].u.ad.value;
    v.outside = p[kParamOutside].u.pd.value;
    v.filter = p[kParamFilter].u.pd.value;
    v.samples_choice = p[kParamSamples].u.pd.value;
    v.output = p[kParamOutput].u.pd.value;
    v.mask_to_alpha = p[kParamMaskToAlpha].u.bd.value;
    v.filter_sharpness = p[kParamFilterSharpness].u.fs_d.value;
    v.pixel_filter = p[kParamPixelFilter].u.pd.value;
    v.pixel_filter_width = p[kParamPixelFilterWidth].u.fs_d.value;
    v.seams = p[kParamSeams].u.bd.value;
    v.motion_blur_length = p[kParamMotionBlurLength].u.fs_d.value;
    v.motion_blur_angle = p[kParamMotionBlurAngle].u.ad.value;
    v.defocus_radius = p[kParamDefocusRadius].u.fs_d.value;
    return v;
}

PixelDepth DepthOfFormat(PF_PixelFormat f) {
    if (f == PF_PixelFormat_ARGB128) return PixelDepth::Float32;
    if (f == PF_PixelFormat_ARGB64) return PixelDepth::Bits16;
    return PixelDepth::Bits8;
}

// A resolution factor as a number; a zero denominator means full resolution.
double Downsample(const PF_RationalScale& s) {
    return s.den != 0 ? static_cast<double>(s.num) / static_cast<double>(s.den) : 1.0;
}

// A host world as a four-channel view at a depth.
PixelView WorldView(const PF_EffectWorld& w, PixelDepth depth) {
    PixelView v;
    v.data = static_cast<const unsigned char*>(w.data);
    v.row_bytes = w.rowbytes;
    v.width = w.width;
    v.height = w.height;
    v.origin_x = w.origin_x;
    v.origin_y = w.origin_y;
    v.depth = depth;
    return v;
}

// Channel `channel` (0 = A, 1 = R, 2 = G, 3 = B) of a host world as a plane.
PlaneView WorldPlane(const PF_EffectWorld& w, PixelDepth depth, int channel) {
    return channel_plane(WorldView(w, depth), channel);
}

// A float plane over one of the cleaner's output grids.
PlaneView CleanPlane(const GrainCleaner& g, const detail::UninitBuffer<float>& values) {
    return float_plane(values.data(), g.width, g.height, g.left, g.top);
}

// What the parameters ask of this render beyond Settings.
struct FrameParams {
    Settings settings;
    UVSourceChoice uv_source = default_choice<UVSourceChoice>();
    bool clean_grain = false;
    int32_t grain_radius = 2;
    double glare_amount = 0.0;  // percent
};

// The buffers the host lent for the frame (any may be null but the output),
// how they are stored and the resolution they are at.
struct FrameBuffers {
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* texture = nullptr;
    PF_EffectWorld* glare = nullptr;
    PF_EffectWorld* output = nullptr;
    PixelDepth depth = PixelDepth::Bits8;
    double downsample_x = 1.0;
    double downsample_y = 1.0;
    const PreRenderData* pre = nullptr;  // what pre-render left, if anything
};

// Asks the kernel to back a large block that is about to be written for the
// first time with huge pages where it can: the cleaner's output is fresh
// memory every render, and faulting it in 4 KiB at a time costs more than
// cleaning it. Only advice: nothing changes if the kernel declines.
void AdviseHugePages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// The cleaner's bands, each seeding, filtering and fitting its rows, spread
// over the host's threads; a failing band (a cancel, say) ends the run with
// its code.
PF_Err RunGrainBands(PF_InData* in_data, PF_OutData* out_data, GrainCleaner& cleaner) {
    SuiteGuard<PF_Iterate8Suite2> iterate(in_data, kPFIterate8Suite, kPFIterate8SuiteVersion2, out_data);
    GrainRowContext ctx;
    ctx.in_data = in_data;
    ctx.cleaner = &cleaner;
    ctx.pass = GrainPass::Band;
    return iterate->iterate_generic(cleaner.bands, &ctx, GrainRow);
}

// One level of the mip chain being built, filled row by row on the host's
// threads.
struct MipRowContext {
    PF_InData* in_data = nullptr;
    MipChain* chain = nullptr;
    const Texture* texture = nullptr;
};

PF_Err MipRow(void* refcon, A_long thread_index, A_long row, A_long /*iterations*/) noexcept {
    const MipRowContext& ctx = *static_cast<const MipRowContext*>(refcon);
    ctx.chain->fill_rows(*ctx.texture, row, row + 1);
    if (thread_index != 0) return PF_Err_NONE;
    return ctx.in_data->inter.abort(ctx.in_data->effect_ref);
}

// Levels of fewer texels than this are filled on the calling thread: a
// fraction of a millisecond of work, less than handing the rows to the
// host's threads and waking them costs.
constexpr int64_t kSerialMipTexels = int64_t{1} << 15;

// Builds the chain level by level, each large level's rows spread over the
// host's threads and the small coarse levels filled in turn on this one; the
// first failing pass (a cancel, say) ends the build with its code. Out of
// memory propagates as std::bad_alloc.
PF_Err BuildMips(PF_InData* in_data, PF_OutData* out_data, const Texture& texture, MipChain& mips) {
    SuiteGuard<PF_Iterate8Suite2> iterate(in_data, kPFIterate8Suite, kPFIterate8SuiteVersion2, out_data);
    MipRowContext ctx;
    ctx.in_data = in_data;
    ctx.chain = &mips;
    ctx.texture = &texture;
    mips.begin(texture);
    while (mips.next_level()) {
        const int32_t rows = mips.next_level_rows();
        if (static_cast<int64_t>(mips.next_level_columns()) * rows < kSerialMipTexels) {
            mips.fill_rows(texture, 0, rows);
        } else if (const PF_Err err = iterate->iterate_generic(rows, &ctx, MipRow)) {
            return err;
        }
        mips.finish_level();
    }
    return PF_Err_NONE;
}

// The frame from the UV pass on, while the channel suite is held: the UV
// planes, the texture and its chain, the cleaning passes and the rows. The chunks in
// `slots` are checked in by the caller.
void RenderWithChannels(PF_InData* in_data, PF_OutData* out_data, const PF_ChannelSuite1& channel_suite,
                        ChannelSlots& slots, const FrameParams& fp, const FrameBuffers& b, MipChain& mips,
                        GrainCleaner& cleaner, PF_Err& err) {
    const Settings& settings = fp.settings;
    const PreRenderData* pre = b.pre;
    PF_EffectWorld* input = b.input;
    PF_EffectWorld& output = *b.output;
    const PixelDepth depth = b.depth;
    const double dsx = b.downsample_x, dsy = b.downsample_y;
    UVSource source;
    bool uv_missing = false;

    const UVSourcePlan plan = plan_uv_source(fp.uv_source, settings.mask_from);
    if (plan.named_channels) {
        const UVChannelsResult r = LoadUVChannels(in_data, channel_suite, slots, pre, dsx, dsy, source);
        Record(err, r.err);
        uv_missing = r.uv_missing;
    }
    // The roles the layer's own pixels serve; without pixels there is no pass.
    PlaneView* const planes[kRoleCount] = {&source.u, &source.v, &source.mask};
    for (int role = kRoleU; role < kRoleCount; ++role) {
        if (plan.layer_channel[role] == kLayerNone) continue;
        if (input != nullptr) *planes[role] = WorldPlane(*input, depth, plan.layer_channel[role]);
        else uv_missing = true;
    }

    // The texture's extents are its size at the current resolution, whatever
    // part of the layer the host's buffer holds.
    Texture texture;
    if (b.texture != nullptr && b.texture->data != nullptr) {
        static_cast<PixelView&>(texture) = WorldView(*b.texture, depth);
        if (pre != nullptr) {
            texture.extent_x = static_cast<double>(pre->texture_ref_width) * dsx;
            texture.extent_y = static_cast<double>(pre->texture_ref_height) * dsy;
        } else {
            texture.extent_x = b.texture->width;
            texture.extent_y = b.texture->height;
        }
    }

    // The chain is built once for the frame and read by every row thread.
    if (err == PF_Err_NONE && texture.data != nullptr && filter_use(settings, false).chain) {
        try {
            Record(err, BuildMips(in_data, out_data, texture, mips));
            if (err == PF_Err_NONE) texture.mips = &mips;
        } catch (const std::bad_alloc&) {
            Record(err, PF_Err_OUT_OF_MEMORY);
        }
    }

    if (err == PF_Err_NONE && !uv_missing && fp.clean_grain && settings.output != OutputMode::DiagnosticMask) {
        const CleanRegion r = CleaningRegion(output, source);
        if (r.right > r.left && r.bottom > r.top) {
            bool prepared = false;
            try {
                // The bands write every cell of the output, so it is not
                // cleared first here: its memory, and that of the bands'
                // scratch, is first touched by the row callbacks, on the
                // host's threads.
                cleaner.prepare_bands(source, settings, fp.grain_radius, r.left, r.top, r.right, r.bottom);
                AdviseHugePages(cleaner.clean_u.data(), cleaner.clean_u.size() * sizeof(float));
                AdviseHugePages(cleaner.clean_v.data(), cleaner.clean_v.size() * sizeof(float));
                prepared = true;
            } catch (const std::bad_alloc&) {
                Record(err, PF_Err_OUT_OF_MEMORY);
            }
            if (prepared) {
                Record(err, RunGrainBands(in_data, out_data, cleaner));
                if (err == PF_Err_NONE) {
                    source.u = CleanPlane(cleaner, cleaner.clean_u);
                    source.v = CleanPlane(cleaner, cleaner.clean_v);
                }
            }
        }
    }
    if (err != PF_Err_NONE) return;

    PixelView glare;
    if (b.glare != nullptr && b.glare->data != nullptr) glare = WorldView(*b.glare, depth);
    const float glare_amount = static_cast<float>(fp.glare_amount / 100.0);

    RenderRowContext ctx;
    ctx.in_data = in_data;
    ctx.job.output = OutputRowsOf(output, depth);
    ctx.job.source = &source;
    ctx.job.texture = &texture;
    ctx.job.settings = &settings;
    ctx.job.uv_missing = uv_missing;
    ctx.job.glare = glare_amount > 0.0f && glare.data != nullptr ? &glare : nullptr;
    ctx.job.glare_amount = glare_amount;

    SuiteGuard<PF_Iterate8Suite2> iterate(in_data, kPFIterate8Suite, kPFIterate8SuiteVersion2, out_data);
    Record(err, iterate->iterate_generic(output.height, &ctx, RenderRow));
}

// Everything between the parameter checkout and check-in. The parameters'
// error so far comes in with `err`; later errors are recorded only when none
// was.
void RenderFrame(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, const ParamSlots& params,
                 PF_Err& err) {
    FrameParams fp;
    if (err == PF_Err_NONE) {
        fp.settings = derive_settings(ReadValues(params));
        fp.uv_source = params[kParamUvSource].u.pd.value == choice_number(UVSourceChoice::ExrChannels)
                           ? UVSourceChoice::ExrChannels
                           : UVSourceChoice::LayerPixels;
        fp.clean_grain = params[kParamCleanGrain].u.bd.value != 0;
        fp.grain_radius = params[kParamGrainRadius].u.sd.value;
        fp.glare_amount = params[kParamGlareAmount].u.fs_d.value;
    }
    const bool mapped = fp.settings.output == OutputMode::MappedTexture;
    const PF_SmartRenderCallbacks& cb = *extra->cb;
    PF_ProgPtr effect = in_data->effect_ref;
    FrameBuffers b;
    b.pre = static_cast<const PreRenderData*>(extra->input->pre_render_data);

    // Only the mapped texture reads the texture and the glare; without the
    // pre-render record nobody asked for a glare layer.
    if (err == PF_Err_NONE) err = cb.checkout_layer_pixels(effect, kCheckoutInput, &b.input);
    if (err == PF_Err_NONE && mapped) err = cb.checkout_layer_pixels(effect, kCheckoutTexture, &b.texture);
    if (err == PF_Err_NONE && mapped && b.pre != nullptr && b.pre->glare_on)
        err = cb.checkout_layer_pixels(effect, kCheckoutGlare, &b.glare);

    PF_PixelFormat format = PF_PixelFormat_INVALID;
    if (err == PF_Err_NONE) {
        err = cb.checkout_output(effect, &b.output);
        if (err == PF_Err_NONE && b.output != nullptr) {
            SuiteGuard<PF_WorldSuite2> world(in_data, kPFWorldSuite, kPFWorldSuiteVersion2, out_data);
            err = world->PF_GetPixelFormat(b.output, &format);
        }
    }
    b.depth = DepthOfFormat(format);
    b.downsample_x = Downsample(in_data->downsample_x);
    b.downsample_y = Downsample(in_data->downsample_y);
    if (err != PF_Err_NONE || b.output == nullptr) return;

    // The channel suite is held around everything that may point into
    // channel chunks. The cleaner, then the chain, are freed after the
    // chunks are checked in and before the suite is released.
    SuiteGuard<PF_ChannelSuite1> channels(in_data, kPFChannelSuite1, kPFChannelSuiteVersion1, out_data);
    ChannelSlots slots;
    {
        MipChain mips;
        GrainCleaner cleaner;
        try {
            RenderWithChannels(in_data, out_data, channels.get(), slots, fp, b, mips, cleaner, err);
        } catch (...) {
            // A missing suite or an unexpected failure: the chunks go back
            // while the suite is still held; the exception's code wins.
            CheckinUVChannels(in_data, channels.get(), slots);
            throw;
        }
        Record(err, CheckinUVChannels(in_data, channels.get(), slots));
    }
}

}  // namespace

CleanRegion CleaningRegion(const PF_EffectWorld& out, const UVSource& s) {
    const PlaneView& u = s.u;
    const int64_t ox = out.origin_x, oy = out.origin_y;
    const int64_t ex = ox + out.width, ey = oy + out.height;
    const int64_t fl = detail::floor_index(static_cast<double>(ox) * s.step_x);
    const int64_t ft = detail::floor_index(static_cast<double>(oy) * s.step_y);
    const int64_t cr = detail::saturate_index(std::ceil(static_cast<double>(ex) * s.step_x));
    const int64_t cb = detail::saturate_index(std::ceil(static_cast<double>(ey) * s.step_y));
    CleanRegion r;
    r.left = detail::saturate_index(std::max(fl - kCleanMargin, static_cast<int64_t>(u.origin_x)));
    r.top = detail::saturate_index(std::max(ft - kCleanMargin, static_cast<int64_t>(u.origin_y)));
    r.right = detail::saturate_index(std::min(cr + kCleanMargin, static_cast<int64_t>(u.origin_x) + u.width));
    r.bottom = detail::saturate_index(std::min(cb + kCleanMargin, static_cast<int64_t>(u.origin_y) + u.height));
    return r;
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
    ParamSlots params;
    PF_Err err = CheckoutParams(in_data, params);
    try {
        RenderFrame(in_data, out_data, extra, params, err);
    } catch (...) {
        // Parameters are given back on every path; the exception carries the
        // command's result.
        CheckinParams(in_data, params);
        throw;
    }
    Record(err, CheckinParams(in_data, params));
    return err;
}

}  // namespace velora
