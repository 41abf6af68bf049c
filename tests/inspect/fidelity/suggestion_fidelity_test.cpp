// The fidelity bench's scenes at 128 x 72: for each scene and each way of
// storing its pass, the command inspect suggests, and its render scored
// against the truth no lower than the effect's defaults.
// Narrow a failure with --gtest_filter='SceneSuggestion.*' (or SceneLayout, SceneTruth).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fidelity/render.h"
#include "bench/fidelity/scene.h"
#include "model/params.h"

namespace velora::fidelity {
namespace {

constexpr int32_t kWidth = 128, kHeight = 72;
// Points per texel of the truth; the small scenes converge well below the
// tolerance at this density.
constexpr double kDensity = 2.0;
constexpr double kToleranceDb = 0.1;

// Everything a row needs that is costly to make, made once per program and
// per scene when first asked for (each test may run in a process of its own).
struct World {
    std::vector<Scene> scenes = make_scenes(kWidth, kHeight);
    Card card = make_card(scenes.front().texture_width, scenes.front().texture_height);
    std::map<std::string, Pass> passes;
    std::map<std::string, Truth> truths;
    std::unique_ptr<Renderer> renderer;

    World() {
        renderer = std::make_unique<Renderer>(VELORA_MODULE_PATH, 2);
        renderer->set_texture(card_image(card));
    }
    const Scene& scene(const std::string& name) const {
        for (const Scene& s : scenes)
            if (s.name == name) return s;
        throw std::runtime_error("no scene " + name);
    }
    const Pass& pass(const std::string& name) {
        auto it = passes.find(name);
        if (it == passes.end()) it = passes.emplace(name, render_pass(scene(name), 8, 2)).first;
        return it->second;
    }
    const Truth& truth(const std::string& name) {
        auto it = truths.find(name);
        if (it == truths.end()) it = truths.emplace(name, render_truth(scene(name), card, kDensity, 2)).first;
        return it->second;
    }
};

World& world() {
    static World w;
    return w;
}

// The flags beyond "UV source" (which follows from the kind of file alone).
std::vector<std::string> flags(const Assignments& sets) {
    std::vector<std::string> out;
    for (const auto& [name, value] : sets)
        if (name != param(kParamUvSource).name) out.push_back(name + "=" + value);
    return out;
}

struct Row {
    const char* scene;
    Storage storage;
    std::vector<std::string> set;
    friend void PrintTo(const Row& r, std::ostream* os) { *os << r.scene << " / " << storage_name(r.storage); }
};

// Wherever the texel footprint is known the command reads the texture with
// "Elliptical" at one sample per pixel; the scenes' own pixel filter is the
// default Blackman-Harris 1.5, which the measurement, where the screen shows
// straight edges slanted off the pixel grid, confirms.
const std::vector<std::string> kEll = {"Filter=Elliptical", "Samples per pixel=1"};
const std::vector<std::string> kStraightEll = {"UV is premultiplied=off", "Mask from=Alpha", "Filter=Elliptical",
                                               "Samples per pixel=1"};
const std::vector<std::string> kCleanEll = {"Outside the texture=Extend edge", "Filter=Elliptical",
                                            "Samples per pixel=1", "Clean UV grain=on", "Grain radius=1"};

class SceneSuggestion : public ::testing::TestWithParam<Row> {};

TEST_P(SceneSuggestion, CommandAndItsScore) {
    const Row& row = GetParam();
    World& w = world();
    const Scene& scene = w.scene(row.scene);
    const HeldPass held = hold(w.pass(row.scene), row.storage);
    const InspectReport report = inspect_pass(inspect_input(held, scene));
    EXPECT_EQ(flags(report.suggest.set), row.set);

    const Truth& truth = w.truth(row.scene);
    const double defaults = psnr(truth, w.renderer->render(held, {}));
    const double suggested = psnr(truth, w.renderer->render(held, report.suggest.set));
    EXPECT_GE(suggested, defaults - kToleranceDb) << "defaults " << defaults << " dB, suggested " << suggested;
}

// The same answer for a scene however its pass is stored, except where the
// storage itself asks for more: 8-bit steps call for cleaning (and with it
// "Extend edge" where the screen's edge meets the texture's), and straight
// U and V with the coverage in alpha for "Mask from" and "UV is
// premultiplied".
INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneSuggestion,
    ::testing::Values(Row{"flat", Storage::FloatExr, kEll}, Row{"flat", Storage::Tiff16, kEll},
                      Row{"flat", Storage::Png8, kCleanEll}, Row{"flat", Storage::StraightAlpha, kStraightEll},
                      Row{"curved", Storage::FloatExr, kEll}, Row{"curved", Storage::StraightAlpha, kStraightEll},
                      Row{"far 4x", Storage::FloatExr, kEll}, Row{"far 10x", Storage::FloatExr, kEll},
                      Row{"far 25x", Storage::FloatExr, kEll}, Row{"far 25x", Storage::Png8, kEll},
                      Row{"grazing", Storage::FloatExr, kEll}, Row{"grazing", Storage::Tiff16, kEll},
                      Row{"tiled seam", Storage::FloatExr, kEll}, Row{"occluded", Storage::FloatExr, kEll},
                      Row{"occluded", Storage::StraightAlpha, kStraightEll}, Row{"U 0.1-0.9", Storage::FloatExr, kEll},
                      Row{"U 0.1-0.9", Storage::Tiff16, kEll}, Row{"U 0.1-0.9", Storage::Png8, kCleanEll},
                      Row{"U 0.1-0.9", Storage::StraightAlpha, kStraightEll}),
    [](const auto& info) {
        std::string n = std::string(info.param.scene) + "_" + storage_name(info.param.storage);
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// A layout that uses U 0.1 to 0.9 keeps its framing in the command; filling
// the texture is offered apart, and a renderer's edge slivers and storage
// precision never make a range of their own.
TEST(SceneLayout, SubRangeOfferedApartAndStableAcrossStorage) {
    World& w = world();
    const Scene& scene = w.scene("U 0.1-0.9");
    for (Storage s : kStorages) {
        const HeldPass held = hold(w.pass(scene.name), s);
        const InspectReport r = inspect_pass(inspect_input(held, scene));
        EXPECT_EQ(r.suggest.u_min, 0.0) << storage_name(s);
        EXPECT_EQ(r.suggest.u_max, 1.0) << storage_name(s);
        ASSERT_TRUE(r.suggest.fill.any) << storage_name(s);
        EXPECT_EQ(flags(r.suggest.fill.set), (std::vector<std::string>{"U min=0.1", "U max=0.9"})) << storage_name(s);
    }
    for (const char* name : {"flat", "curved", "grazing", "far 25x"}) {
        const HeldPass held = hold(w.pass(name), Storage::Png8);
        const InspectReport r = inspect_pass(inspect_input(held, w.scene(name)));
        EXPECT_FALSE(r.suggest.fill.any) << name;
        EXPECT_TRUE(r.suggest.screen_meets_texture_edge) << name;
    }
}

// The truth is dense enough where it needs the most points (25 texels per
// pixel): doubling them moves the defaults' score by less than the bench's
// 0.05 dB.
TEST(SceneTruth, Converged) {
    World& w = world();
    for (const char* name : {"far 25x"}) {
        const Scene& scene = w.scene(name);
        const HeldPass held = hold(w.pass(name), Storage::FloatExr);
        const std::vector<float> out = w.renderer->render(held, {});
        const double here = psnr(w.truth(name), out);
        const double denser = psnr(render_truth(scene, w.card, 2.0 * kDensity, 2), out);
        EXPECT_LT(std::fabs(here - denser), 0.05) << name;
    }
}

}  // namespace
}  // namespace velora::fidelity
