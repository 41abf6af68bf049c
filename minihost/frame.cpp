// The frame driver: one frame (or a region of it) through smart pre-render
// and smart render, as a host renders it, with the pre-render record handed
// across and freed through the effect's delete function.
#include <cstring>

#include "minihost/context.h"

namespace velora::minihost {

using detail::Context;

// Everything one frame carries across its two commands. It lives on the heap behind Frame's
// unique_ptr because pre_extra and render_extra hold pointers to its own members; moving a Frame
// moves only the owner, so those pointers stay good. The host is held by reference and its pool
// and cache by raw pointer, so the host must outlive the frame.
struct FrameState {
    FrameState(Host& host, const FrameRequest& request)
        : host(host), request(request), ctx(host.pool_.get(), request.faults) {
        // Only the pointer is taken, so the caller's flag must live as long as the frame.
        ctx.cancel = request.cancel;
        ctx.cache = host.cache_.get();
    }

    Host& host;
    FrameRequest request;
    Context ctx;
    PF_PreRenderInput pre_in{};
    PF_PreRenderOutput pre_out{};
    PF_PreRenderExtra pre_extra{};
    PF_SmartRenderInput render_in{};
    PF_SmartRenderExtra render_extra{};
    PF_Err pre_error = 0;
    PF_Err render_error = 0;
    bool pre_sent = false;
    bool render_sent = false;
    bool data_made = false;
    bool data_deleted = false;
    bool balanced_pre = false;
    bool balanced_render = false;
    CommandResult last;

    // Runs one command and snapshots its outcome. The out-data is cleared first so that a message
    // from pre-render cannot show up as smart render's, while the ledger is not reset, so the
    // accounting adds up over the frame. Without a module nothing is dispatched and the error is
    // PF_Err_BAD_CALLBACK_PARAM.
    CommandResult send(PF_Cmd cmd, void* extra) {
        ctx.out_data = PF_OutData{};
        CommandResult r;
        r.error =
            host.module_ ? detail::Dispatch(ctx, host.module_->effect_main, cmd, extra) : PF_Err_BAD_CALLBACK_PARAM;
        r.out = ctx.out_data;
        // The length is bounded by the array, since an effect may fill it without a terminator.
        r.message.assign(ctx.out_data.return_msg, strnlen(ctx.out_data.return_msg, sizeof ctx.out_data.return_msg));
        r.accounting = ctx.ledger.snapshot();
        last = r;
        return r;
    }
};

namespace {

A_short BitDepth(Depth d) { return static_cast<A_short>(bits_per_channel(d)); }

PF_LRect ToLRect(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

Rect FromLRect(const PF_LRect& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

// Prepares a frame but sends no command; the caller then runs pre_render, smart_render and
// delete_pre_render_data in that order.
Frame Host::frame(const FrameRequest& request) {
    auto s = std::make_unique<FrameState>(*this, request);
    Context& ctx = s->ctx;
    {
        std::lock_guard lock(mutex_);
        ctx.take_params(params_);
        // Sharing ownership keeps each layer alive for this frame even if the host's table changes
        // once the lock is released.
        for (const auto& [index, layer] : layers_) ctx.layers[index] = layer;
    }
    // The host lays out layers at full resolution for a factor it cannot
    // use (zero or negative), but hands the effect the factor as asked, so
    // that an effect's handling of such records can be tested.
    ctx.downsample_x = request.downsample_x.valid() ? request.downsample_x : Scale{};
    ctx.downsample_y = request.downsample_y.valid() ? request.downsample_y : Scale{};
    ctx.depth = request.depth;
    ctx.row_padding = request.row_padding;
    ctx.no_output = request.no_output;
    ctx.output_fill = request.output_fill;
    ctx.fill_in_data(request.time);
    // Must follow fill_in_data, which writes the downsample too. With a request of 0/1, layout
    // uses the default Scale while the effect reads 0/1 here.
    ctx.in_data.downsample_x = {request.downsample_x.num, request.downsample_x.den};
    ctx.in_data.downsample_y = {request.downsample_y.num, request.downsample_y.den};

    Rect region;
    // An explicit region wins; otherwise the whole of layer 0 at the frame's downsample, and with
    // no such layer the default Rect stays.
    if (request.region) region = *request.region;
    else if (auto input = ctx.layer(0)) region = detail::ScaledBounds(*input, ctx.downsample_x, ctx.downsample_y);
    PF_RenderRequest& req = s->pre_in.output_request;
    req.rect = ToLRect(region);
    req.field = request.field;
    req.channel_mask = request.channel_mask;
    req.preserve_rgb_of_zero_alpha = request.preserve_rgb_of_zero_alpha;
    s->pre_in.bitdepth = BitDepth(request.depth);
    // Seeds the output rectangles, so an effect that leaves them unwritten reports these values.
    s->pre_out.result_rect = ToLRect(request.initial_result_rect);
    s->pre_out.max_result_rect = ToLRect(request.initial_max_result_rect);
    s->pre_extra = {&s->pre_in, &s->pre_out, detail::PreRenderCallbacks()};
    // Copied only once req is complete, so both commands see the same request.
    s->render_in.output_request = req;
    s->render_in.bitdepth = s->pre_in.bitdepth;
    s->render_extra = {&s->render_in, detail::SmartRenderCallbacks()};
    return Frame(std::move(s));
}

Frame::Frame(std::unique_ptr<FrameState> state) : state_(std::move(state)) {}
Frame::Frame(Frame&&) noexcept = default;
Frame& Frame::operator=(Frame&& other) noexcept {
    if (this != &other) {
        // The old frame's record must go while its state, which holds the delete function and
        // context, still exists.
        if (state_) delete_pre_render_data();
        state_ = std::move(other.state_);
    }
    return *this;
}

Frame::~Frame() {
    if (state_) delete_pre_render_data();
}

CommandResult Frame::pre_render() {
    FrameState& s = *state_;
    CommandResult r = s.send(PF_Cmd_SMART_PRE_RENDER, &s.pre_extra);
    s.pre_sent = true;
    s.pre_error = r.error;
    s.balanced_pre = r.balanced();
    // Taken over even when the command failed.
    s.ctx.result_rect = s.pre_out.result_rect;
    if (s.pre_out.pre_render_data) {
        s.data_made = true;
        // Noted after r was snapshotted, so it appears in later accounting but not in r's.
        if (!s.pre_out.delete_pre_render_data_func)
            s.ctx.ledger.misuse("pre-render left a record without a function to delete it");
    }
    return r;
}

// Does not look at pre-render's error; whether to go on is the caller's choice. The record is
// passed here because it is known only after pre-render, and as null once deleted.
CommandResult Frame::smart_render() {
    FrameState& s = *state_;
    s.render_in.pre_render_data = s.data_deleted ? nullptr : s.pre_out.pre_render_data;
    CommandResult r = s.send(PF_Cmd_SMART_RENDER, &s.render_extra);
    s.render_sent = true;
    s.render_error = r.error;
    s.balanced_render = r.balanced();
    return r;
}

// Safe to repeat: render, the destructor and move assignment all call it, and data_deleted stops a
// second delete. Without a delete function the flag stays false, so the result counts as
// unbalanced.
void Frame::delete_pre_render_data() {
    FrameState& s = *state_;
    if (s.data_deleted || !s.pre_out.pre_render_data) return;
    if (s.pre_out.delete_pre_render_data_func) {
        // Suite functions called while deleting find their context through the thread.
        detail::Scope scope(&s.ctx);
        s.pre_out.delete_pre_render_data_func(s.pre_out.pre_render_data);
        s.data_deleted = true;
    }
}

const PF_PreRenderOutput& Frame::pre_render_output() const { return state_->pre_out; }

void* Frame::pre_render_data() const { return state_->data_deleted ? nullptr : state_->pre_out.pre_render_data; }

const std::vector<LayerCheckout>& Frame::checkouts() const { return state_->ctx.checkouts; }

// The pointer leads into the checkouts vector, so growth of that vector invalidates it.
const LayerCheckout* Frame::checkout(A_long id) const {
    const auto& by_id = state_->ctx.checkout_by_id;
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &state_->ctx.checkouts[it->second];
}

const PF_InData& Frame::in_data() const { return state_->ctx.in_data; }

const PF_EffectWorld* Frame::output_world() const { return state_->ctx.output ? &state_->ctx.output->world : nullptr; }

const Image* Frame::output() const { return state_->ctx.output ? &state_->ctx.output->image : nullptr; }

Accounting Frame::accounting() const { return state_->ctx.ledger.snapshot(); }

// Copies the pixels, leaving the frame usable afterwards.
FrameResult Frame::result() const {
    FrameResult r = gather();
    if (state_->ctx.output) r.output = state_->ctx.output->image;
    return r;
}

// Collects everything except the output pixels, which the callers copy or move themselves.
FrameResult Frame::gather() const {
    const FrameState& s = *state_;
    FrameResult r;
    r.pre_render_error = s.pre_error;
    r.render_error = s.render_error;
    // Pre-render's error comes first: 0 then 512 gives 512, but 512 from pre-render hides whatever
    // render returned.
    r.error = s.pre_error != 0 ? s.pre_error : s.render_error;
    r.rendered = s.render_sent;
    r.message = s.last.message;
    r.out = s.last.out;
    if (s.ctx.output) {
        r.had_output = true;
        r.origin_x = s.ctx.output->world.origin_x;
        r.origin_y = s.ctx.output->world.origin_y;
    }
    r.result_rect = FromLRect(s.pre_out.result_rect);
    r.max_result_rect = FromLRect(s.pre_out.max_result_rect);
    r.checkouts = s.ctx.checkouts;
    r.pre_render_data_made = s.data_made;
    r.pre_render_data_deleted = s.data_deleted;
    r.balanced_after_pre_render = s.balanced_pre;
    // A render never sent counts as balanced, since balanced_render starts out false.
    r.balanced_after_render = s.render_sent ? s.balanced_render : true;
    r.accounting = s.ctx.ledger.snapshot();
    return r;
}

// Equal flags pass, so a frame that made no record is fine, while a result taken before the record
// is deleted is not balanced.
bool FrameResult::balanced() const {
    return balanced_after_pre_render && balanced_after_render && accounting.balanced() &&
           pre_render_data_made == pre_render_data_deleted;
}

FrameResult Host::render(const FrameRequest& request) {
    Frame f = frame(request);
    if (f.pre_render().error == PF_Err_NONE) f.smart_render();
    // Runs after a failed pre-render too, and before gather, so that the deletion is part of the
    // flags and accounting.
    f.delete_pre_render_data();
    // The frame ends here, so its output moves out rather than being copied.
    FrameResult r = f.gather();
    if (f.state_->ctx.output) r.output = std::move(f.state_->ctx.output->image);
    return r;
}

}  // namespace velora::minihost
