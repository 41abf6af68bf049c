// minihost: our host for the effect API. It loads an effect module by path
// with dlopen, registers it, sends it commands and serves every callback and
// suite the effect uses: parameters with current values, layers with pixels
// and named float channels, layer checkouts at a downsample, the world,
// channel and iterate suites (a persistent thread pool behind
// iterate_generic), with every call counted, every loan accounted and any
// call failable on purpose. Frame renders pre-render and smart render of one
// frame or region; several frames may render at once through one Host.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostapi/effect_api.h"
#include "hostapi/smart_render_api.h"
#include "hostapi/suites.h"
#include "minihost/image.h"
#include "minihost/ledger.h"
#include "minihost/thread_pool.h"

namespace velora::minihost {

// One auxiliary channel of a layer (an EXR file's own channel): `dimension`
// values per pixel, rows packed. Channels are always handed out at full
// resolution, whatever the downsample. `data_type` is what the channel's
// description and its checked-out chunk report; the values are handed out as
// stored (floats), so a test can present a channel of another type. No values
// make a chunk with a null data pointer.
struct Channel {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t dimension = 1;
    PF_DataType data_type = PF_DataType_FLOAT;
    PF_ChannelType channel_type = PF_ChannelType_UNKNOWN;
    FrameFloats values;  // width × height × dimension, row by row

    // A zero-filled single-value float channel.
    static Channel make(std::string name, int32_t width, int32_t height);
    float& at(int32_t x, int32_t y, int32_t k = 0);
    float at(int32_t x, int32_t y, int32_t k = 0) const;
};

// A layer at full resolution: its pixels (any depth; the host converts them
// to the frame's depth) and its channels. The pixels are lent, not copied:
// the host shares the picture with whoever made it (a still texture set once
// for a whole sequence stays one picture), and lends it to the effect as it
// is when it already is at the frame's depth and resolution.
struct Layer {
    Layer() = default;
    // Takes the picture over.
    Layer(Image pixels, std::vector<Channel> channels = {});
    // Shares the picture; null stands for an empty one.
    Layer(std::shared_ptr<const Image> pixels, std::vector<Channel> channels = {});

    const Image& pixels() const { return *image; }

    std::shared_ptr<const Image> image;  // never null
    std::vector<Channel> channels;
};

// What the registration callback was told.
struct Registration {
    int calls = 0;
    std::string name;
    std::string match_name;
    std::string category;
    std::string entry_point;
    A_long kind = 0;
    A_long api_major = 0;
    A_long api_minor = 0;
    A_long reserved_info = 0;
    std::string support_url;
};

// What a command returned and left in its out-data.
struct CommandResult {
    PF_Err error = 0;
    PF_OutData out{};
    std::string message;    // out.return_msg as text
    Accounting accounting;  // of the command (of the whole frame so far, for a frame's commands)
    bool balanced() const { return accounting.balanced(); }
};

// The in-data's time fields.
struct Time {
    A_long current_time = 0;
    A_long time_step = 1;
    A_u_long time_scale = 24;
};

// How a plain command is sent.
struct CommandOptions {
    PF_OutData out{};  // the out-data as handed in (bits already set, say)
    void* extra = nullptr;
    Faults faults;
    Time time;
};

// One frame to render (or a region of it).
struct FrameRequest {
    Depth depth = Depth::Bits8;
    // The in-data's downsample factors. Layers are laid out at num / den; a
    // factor with num ≤ 0 or den 0 reaches the effect as it is while layers
    // stay at full resolution.
    Scale downsample_x;
    Scale downsample_y;
    // The output request in layer coordinates at the current downsample;
    // by default the input layer's whole bounds at that downsample.
    std::optional<Rect> region;
    PF_Field field = 0;
    PF_ChannelMask channel_mask = PF_ChannelMask_ARGB;
    bool preserve_rgb_of_zero_alpha = false;
    // The pre-render output's rectangles as the host hands them in.
    Rect initial_result_rect;
    Rect initial_max_result_rect;
    Time time;
    Faults faults;
    // The stored A, R, G, B numbers the host fills its output world with
    // before smart render (so unwritten pixels show).
    std::array<double, 4> output_fill{};
    // checkout_output answers a null world.
    bool no_output = false;
    // Slack pixels at the end of every row of every world the host lends.
    int32_t row_padding = 0;
    // A cancel the user asked for: while it holds true, abort answers
    // PF_Interrupt_CANCEL, as a host does once its user stops a render. It
    // may be set from any thread or a signal handler while the frame renders.
    const std::atomic<bool>* cancel = nullptr;
};

// What pre-render asked for under one checkout id, and what the host answered.
struct LayerCheckout {
    PF_ParamIndex index = 0;
    A_long id = 0;
    PF_RenderRequest request{};
    Time time;
    PF_CheckoutResult result{};
    PF_Err error = 0;
};

struct FrameResult {
    PF_Err error = 0;  // pre-render's error, else smart render's
    PF_Err pre_render_error = 0;
    PF_Err render_error = 0;
    bool rendered = false;  // smart render was sent (pre-render succeeded)
    std::string message;    // return_msg of the last command sent
    PF_OutData out{};       // the out-data of the last command sent
    Image output;           // the output world's pixels; empty when there was none
    bool had_output = false;
    int32_t origin_x = 0;  // the output world's origin (layer coordinates)
    int32_t origin_y = 0;
    Rect result_rect;  // as pre-render left them
    Rect max_result_rect;
    std::vector<LayerCheckout> checkouts;  // pre-render's, in call order
    bool pre_render_data_made = false;
    bool pre_render_data_deleted = false;
    bool balanced_after_pre_render = false;
    bool balanced_after_render = false;
    Accounting accounting;  // the whole frame
    // Balanced after each command sent, and the pre-render record freed.
    bool balanced() const;
};

class Host;
struct FrameState;
namespace detail {
struct FrameCache;
}

// One frame in flight: pre-render, then smart render, command by command. Its
// destructor frees the effect's pre-render record through the effect's
// delete function and everything the host lent for the frame.
class Frame {
public:
    Frame(Frame&&) noexcept;
    Frame& operator=(Frame&&) noexcept;
    ~Frame();

    CommandResult pre_render();
    // Sends smart render with what pre-render left (whatever it returned).
    CommandResult smart_render();
    // Frees the pre-render record now (the destructor does it otherwise).
    void delete_pre_render_data();

    const PF_PreRenderOutput& pre_render_output() const;
    void* pre_render_data() const;
    const std::vector<LayerCheckout>& checkouts() const;
    const LayerCheckout* checkout(A_long id) const;  // the last under that id
    const PF_InData& in_data() const;
    // The output world lent in smart render (null before, or when none).
    const PF_EffectWorld* output_world() const;
    const Image* output() const;
    Accounting accounting() const;
    FrameResult result() const;

private:
    friend class Host;
    explicit Frame(std::unique_ptr<FrameState> state);
    FrameResult gather() const;  // everything but the output's pixels
    std::unique_ptr<FrameState> state_;
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- the module -------------------------------------------------------
    // dlopen the module by its path (a bare name is a file of the working
    // directory, never searched for) and find its two entries; "" on
    // success, else why not.
    std::string load(const std::string& path);
    bool loaded() const;
    // The registration call; records what the callback was told.
    CommandResult register_effect(const Faults& faults = {});
    // Global setup; records version and flags from its out-data.
    CommandResult global_setup(const CommandOptions& options = {});
    // Parameter setup; records every definition added, in order (also those
    // added before a failure), after the implicit input layer at index 0.
    CommandResult params_setup(const CommandOptions& options = {});
    CommandResult about(const CommandOptions& options = {});
    // load, register, global setup, parameter setup: "" or why it failed.
    std::string open(const std::string& path);
    // Any command. Pre-render and smart render need the extra a Frame builds.
    CommandResult send(PF_Cmd cmd, const CommandOptions& options = {});

    const Registration& registration() const { return registration_; }
    A_u_long my_version() const { return my_version_; }
    PF_OutFlags out_flags() const { return out_flags_; }
    PF_OutFlags2 out_flags2() const { return out_flags2_; }
    A_long declared_num_params() const { return declared_num_params_; }  // from parameter setup's out-data

    // ---- parameters -------------------------------------------------------
    // Index 0 is the input layer; the effect's definitions follow.
    int32_t param_count() const;
    // The definition as added (value fields at the default).
    PF_ParamDef definition(int32_t index) const;
    // The definition with its current value, as checkout_param hands it out.
    PF_ParamDef current(int32_t index) const;
    std::string param_name(int32_t index) const;
    // The index of a displayed name, compared without regard to case; −1 if none.
    int32_t find_param(std::string_view name) const;
    // A popup's choices, in order (choice 1 first).
    std::vector<std::string> choices(int32_t index) const;
    // Sets a value parameter: slider (integer), float slider, angle (degrees,
    // stored as 16.16), checkbox (0 or 1), popup (choice number). With
    // check_range the value must lie in the declared valid range (popups: 1
    // to the number of choices; integer types: whole numbers), as the host's
    // own controls enforce; without, any number is stored (for tests).
    // Returns 0, PF_Err_INVALID_INDEX for an index or name that does not
    // exist, or PF_Err_BAD_CALLBACK_PARAM for a parameter without a value or
    // a value refused.
    PF_Err set_value(int32_t index, double value, bool check_range = true);
    PF_Err set_value(std::string_view name, double value, bool check_range = true);
    // Sets a popup by its choice text, compared without regard to case.
    PF_Err set_choice(int32_t index, std::string_view choice);
    // The current value as a number (the units set_value takes).
    double value(int32_t index) const;
    void reset_values();

    // ---- layers -----------------------------------------------------------
    // The layer of the input (index 0) or of a layer parameter; none until set.
    void set_layer(int32_t index, Layer layer);
    void set_layer_none(int32_t index);
    std::shared_ptr<const Layer> layer(int32_t index) const;

    // ---- threads ----------------------------------------------------------
    // Threads of iterate_generic (the calling thread counts as one); default
    // the machine's cores. Not while a frame renders.
    void set_threads(int threads);
    int threads() const;

    // ---- frames -----------------------------------------------------------
    // A frame over the current parameter values and layers (copied now, so
    // later changes do not reach it).
    Frame frame(const FrameRequest& request);
    // Pre-render, then (if it succeeded) smart render, the pre-render record
    // freed, and everything gathered. Safe to call from several threads.
    FrameResult render(const FrameRequest& request);
    // Hands a frame's output image back once the caller is done with it, so
    // that a later frame of the same size and depth writes into its memory
    // instead of a fresh allocation. Optional; safe from several threads.
    void recycle(Image&& image);

    // Used by the host's own units.
    struct Impl;

private:
    friend struct FrameState;
    struct Module;
    std::unique_ptr<Module> module_;
    std::unique_ptr<ThreadPool> pool_;
    std::unique_ptr<detail::FrameCache> cache_;  // layer pixels and output images kept between frames
    Registration registration_;
    A_u_long my_version_ = 0;
    PF_OutFlags out_flags_ = 0;
    PF_OutFlags2 out_flags2_ = 0;
    A_long declared_num_params_ = 0;

    mutable std::mutex mutex_;  // guards the parameters and layers
    std::vector<PF_ParamDef> defaults_;
    std::vector<PF_ParamDef> params_;
    std::vector<std::shared_ptr<const std::string>> texts_;  // popup and checkbox texts, kept by the host
    std::map<int32_t, std::shared_ptr<const Layer>> layers_;
};

}  // namespace velora::minihost
