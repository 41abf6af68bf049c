// The host's side of one command, or of the two commands of one frame: the
// in-data and out-data it hands the effect, the parameter values and layers
// the command sees, what pre-render asked for, the worlds and channels lent,
// and the ledger that counts it all. The effect's effect_ref is the address
// of this record; suite functions, which carry no effect_ref, find it through
// the thread that calls them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "minihost/callbacks.h"
#include "minihost/frame_cache.h"
#include "minihost/minihost.h"

namespace velora::minihost {

// The loaded effect module and its two entries.
struct Host::Module {
    void* handle = nullptr;
    PF_PluginDataEntryFunction2Ptr plugin_data = nullptr;
    PF_EffectMainPtr effect_main = nullptr;
    ~Module();
};

}  // namespace velora::minihost

namespace velora::minihost::detail {

// A pixel buffer the host lends: the image and the world record over it.
// A lent world: its own pixels, pixels the host keeps between frames
// (`kept`), or (when the world would be an exact copy of the layer's pixels)
// none, pointing into the layer the frame holds.
struct World {
    Image image;
    std::shared_ptr<const Image> kept;
    PF_EffectWorld world{};
};

// A checked-out channel: the chunk's handle points at `data`, so that *dataH
// is the chunk's data pointer, which points at the layer's own values (held
// by the frame for its whole life, and exactly as large as the channel).
struct ChannelLoan {
    void* data = nullptr;
};

struct Context {
    Context(ThreadPool* pool, Faults faults) : pool(pool), ledger(std::move(faults)) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    ThreadPool* pool;
    Ledger ledger;
    FrameCache* cache = nullptr;                // the host's, for frames; null for other commands
    const std::atomic<bool>* cancel = nullptr;  // the user's cancel, polled by abort

    PF_InData in_data{};
    PF_OutData out_data{};
    std::vector<PF_ParamDef> params;  // the values this command sees
    std::vector<PF_ParamDef*> param_ptrs;
    std::map<int32_t, std::shared_ptr<const Layer>> layers;

    // Parameter setup and registration record into these.
    bool in_params_setup = false;
    std::vector<PF_ParamDef> added;
    std::vector<std::shared_ptr<const std::string>> added_texts;
    Registration* registration = nullptr;

    // A frame's render settings and what pre-render asked for.
    Depth depth = Depth::Bits8;
    Scale downsample_x;
    Scale downsample_y;
    int32_t row_padding = 0;
    bool no_output = false;
    std::array<double, 4> output_fill{};
    PF_LRect result_rect{};  // the pre-render output's, once pre-render ran

    std::mutex mutex;  // guards everything below
    std::vector<LayerCheckout> checkouts;
    std::map<A_long, size_t> checkout_by_id;                    // successful checkouts, last one per id
    std::map<int32_t, std::shared_ptr<const Image>> resampled;  // per layer: at the frame's depth and downsample
    std::map<A_long, std::unique_ptr<World>> pixels;            // per checkout id
    std::map<A_long, bool> pixels_checked_in;
    std::unique_ptr<World> output;
    std::map<uintptr_t, std::unique_ptr<ChannelLoan>> channel_loans;  // by handle

    // The layer behind a parameter index (null for none).
    std::shared_ptr<const Layer> layer(int32_t index) const;
    // Fills in_data for this command (callbacks, times, downsample, sizes).
    void fill_in_data(const Time& time);
    // Sets params/param_ptrs from a parameter table.
    void take_params(const std::vector<PF_ParamDef>& table);
};

// The context of the command running on this thread (null outside one).
Context* current();

// Makes a context current on this thread for a scope.
class Scope {
public:
    explicit Scope(Context* ctx);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Context* previous_;
};

// Sends a command through the module's entry with the context current; an
// exception escaping the entry is recorded as misuse and answered as 512.
PF_Err Dispatch(Context& ctx, PF_EffectMainPtr entry, PF_Cmd cmd, void* extra);

// The pixel format of a depth.
PF_PixelFormat PixelFormatOf(Depth depth);

// A layer's bounds at a frame's downsample.
Rect ScaledBounds(const Layer& layer, Scale x, Scale y);

}  // namespace velora::minihost::detail
