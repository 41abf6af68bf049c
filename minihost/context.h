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

// What the host keeps from frame to frame, as a real host keeps its layer
// caches and buffer pools: the pixels made from a layer for a frame (the
// layer at the frame's depth and resolution, the crop handed to the effect
// with its zero-alpha colour cleared), kept while that layer stays set and
// nothing about the frame that shaped them changes; and output images handed
// back, so that the next frame's output reuses their memory instead of
// touching fresh pages.
struct FrameCache {
    // How a layer's pixels were made for a frame.
    struct Key {
        enum class Kind { Full, HasClearable, Crop } kind = Kind::Full;
        Depth depth = Depth::Bits8;
        Scale downsample_x, downsample_y;
        Rect area;                // Crop: the part of the full image
        int32_t row_padding = 0;  // Crop
        bool keep_rgb = false;    // Crop: the colour of zero-alpha pixels kept
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Entry {
        std::weak_ptr<const Layer> layer;
        const Layer* address = nullptr;
        Key key;
        std::shared_ptr<const Image> image;
        bool flag = false;  // HasClearable: the answer
    };

    // A copy of the entry of a live layer, if there is one.
    std::optional<Entry> find(const std::shared_ptr<const Layer>& layer, const Key& key);
    void keep(const std::shared_ptr<const Layer>& layer, const Key& key, std::shared_ptr<const Image> image,
              bool flag = false);
    // Forgets entries whose layer is gone.
    void prune();

    // An image handed back with these dimensions, or an empty one.
    Image take_spare(int32_t width, int32_t height, Depth depth, int32_t row_padding);
    void give_back(Image image);

    std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<Image> spares;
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

// The host's function tables.
SPBasicSuite* BasicSuite();
PF_PluginDataCB2 RegistrationCallback();
PF_PreRenderCallbacks* PreRenderCallbacks();
PF_SmartRenderCallbacks* SmartRenderCallbacks();

// The pixel format of a depth.
PF_PixelFormat PixelFormatOf(Depth depth);

// A layer's bounds at a frame's downsample.
Rect ScaledBounds(const Layer& layer, Scale x, Scale y);

}  // namespace velora::minihost::detail
