// A host with the probe effect loaded, and a way to run a test's own code
// inside any command the host sends, as the effect.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>

#include "minihost/minihost.h"
#include "probe_api.h"

namespace velora::minihost::testing {

// A command number no effect handles: tests send it to run code in a command.
inline constexpr PF_Cmd kProbeCmd = 1000;

using Hook = std::function<PF_Err(PF_Cmd, PF_InData*, PF_OutData*, void*)>;

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host.open(MINIHOST_PROBE_PATH), "");
        handle_ = dlopen(MINIHOST_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle_, nullptr);
        set_hook_ = reinterpret_cast<ProbeSetHookPtr>(dlsym(handle_, "ProbeSetHook"));
        ASSERT_NE(set_hook_, nullptr);
        set_hook_(&Run, this);
    }
    void TearDown() override {
        if (set_hook_) set_hook_(nullptr, nullptr);
        if (handle_) dlclose(handle_);
    }

    // Runs `f` as the effect's handling of every command (return
    // kProbeUnhandled for the probe's own handling).
    void on(Hook f) { hook_ = std::move(f); }

    // Sends kProbeCmd with `f` as the effect's code.
    CommandResult inside(const std::function<void(PF_InData*, PF_OutData*)>& f, const Faults& faults = {}) {
        on([&](PF_Cmd cmd, PF_InData* in, PF_OutData* out, void*) -> PF_Err {
            if (cmd != kProbeCmd) return kProbeUnhandled;
            f(in, out);
            return PF_Err_NONE;
        });
        CommandOptions options;
        options.faults = faults;
        CommandResult r = host.send(kProbeCmd, options);
        hook_ = nullptr;
        return r;
    }

    Host host;

private:
    static PF_Err Run(void* self, PF_Cmd cmd, PF_InData* in, PF_OutData* out, void* extra) {
        auto* p = static_cast<Probe*>(self);
        return p->hook_ ? p->hook_(cmd, in, out, extra) : kProbeUnhandled;
    }
    void* handle_ = nullptr;
    ProbeSetHookPtr set_hook_ = nullptr;
    Hook hook_;
};

// The probe's parameter indices.
enum ProbeParam : int32_t {
    kMode = 1,
    kEnabled = 2,
    kAmount = 3,
    kRadius = 4,
    kTurn = 5,
    kTextureLayer = 6,
    kGroupStart = 7,
    kGroupEnd = 8,
    kGlareLayer = 9,
};

// An 8-bit image whose pixel (x, y) stores A = 255, R = x, G = y, B = 7, so
// that a pixel names where it came from.
inline Image Labelled(int32_t w, int32_t h, Depth depth = Depth::Bits8) {
    Image img(w, h, depth);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) img.set_pixel(x, y, 255, x, y, 7);
    return img;
}

}  // namespace velora::minihost::testing
