// torvia_fidelity_bench: how close the effect's render comes to the truth.
// For every scene, the UV pass is rendered as a renderer would, held as each
// kind of file, and rendered by the module through our host with each row of
// filter and sample settings, with the effect's defaults, and with the command
// `torvia inspect` suggests for that file; each render is scored by PSNR over
// the covered pixels against the texture integrated through the scene's exact
// mapping with the same pixel filter.
//
//   torvia_fidelity_bench [--size=WxH] [--density=D] [--threads=N]
//                         [--scene=TEXT] [--module=PATH] [--quick]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/fidelity/render.h"
#include "bench/fidelity/scene.h"
#include "bench/options.h"
#include "model/params.h"

namespace velora::fidelity {
namespace {

struct Options {
    int32_t width = 512, height = 288;
    double density = 2.0;
    unsigned threads = 0;
    std::string scene;  // only scenes whose name holds this
    std::string module;
};

// Truth at a density and at twice it; doubled again while the PSNR of the
// reference render moves by 0.05 dB or more between the two.
struct Converged {
    Truth truth;
    double density = 0;
    double change_db = 0;
};

constexpr double kConvergedDb = 0.05;

Converged converge(const Scene& scene, const Card& card, const std::vector<float>& reference, const Options& o) {
    Converged c;
    double d = o.density;
    Truth coarse = render_truth(scene, card, d, o.threads);
    for (int round = 0;; ++round) {
        Truth fine = render_truth(scene, card, 2.0 * d, o.threads);
        c.change_db = std::fabs(psnr(fine, reference) - psnr(coarse, reference));
        c.density = 2.0 * d;
        if (c.change_db < kConvergedDb || round == 2) {
            c.truth = std::move(fine);
            return c;
        }
        coarse = std::move(fine);
        d *= 2.0;
    }
}

std::string db(double v) {
    char buf[32];
    if (std::isnan(v)) return "n/a";
    if (std::isinf(v)) return "inf";
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Reads the options into `o`; returns -1 to go on, else the status to exit
// with.
int parse(int argc, char** argv, Options& o) {
    CLI::App app{"How close the effect's render comes to the truth, per scene, stored pass and setting."};
    std::string size;
    bool quick = false;
    app.add_option("--size", size, "Frame size, WxH, each 16 to 8192 (default 512x288)")
        ->check([](const std::string& v) {
            int32_t w = 0, h = 0;
            if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192)
                return std::string("--size wants WxH, each 16 to 8192");
            return std::string();
        });
    app.add_option("--density", o.density, "Truth points per texel")->check(CLI::Range(0.5, 16.0));
    app.add_option("--threads", o.threads, "Threads (default: every core the process may use)");
    app.add_option("--scene", o.scene, "Only the scenes whose name holds this");
    app.add_option("--module", o.module, "The effect module (else TORVIA_MODULE, else the build's)");
    app.add_flag("--quick", quick, "Frames of 256x144, unless --size says otherwise");
    if (const int status = bench::parse_options(app, argc, argv); status >= 0) return status;
    if (!size.empty()) std::sscanf(size.c_str(), "%dx%d", &o.width, &o.height);
    else if (quick) o.width = 256, o.height = 144;
    return -1;
}

int run(const Options& o) {
    std::string module = o.module;
    if (module.empty()) {
        const char* env = std::getenv("TORVIA_MODULE");
        module = env ? env : VELORA_FIDELITY_MODULE_PATH;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Scene> scenes = make_scenes(o.width, o.height);
    const Card card = make_card(scenes.front().texture_width, scenes.front().texture_height);
    Renderer renderer(module, o.threads);
    renderer.set_texture(card_image(card));

    const std::vector<Config>& rows = configs();
    std::printf("Fidelity: PSNR in dB over covered pixels against the truth, premultiplied colour\n");
    std::printf("frame %d x %d, texture %d x %d test card, pixel filter Blackman-Harris 1.5 px\n", o.width, o.height,
                card.width, card.height);
    std::printf(
        "renders at float depth; \"defaults\" is the effect as it comes (\"%s\" = %s for files without "
        "named channels);\n\"inspect\" is the command `torvia inspect` suggests for that file\n\n",
        param(kParamUvSource).name,
        std::string(choice_text(param(kParamUvSource), static_cast<int32_t>(UVSourceChoice::LayerPixels))).c_str());
    std::printf("%-11s %-14s", "scene", "pass");
    for (const Config& c : rows) std::printf(" %12s", renderer.label(c).c_str());
    std::printf(" %9s %9s %7s\n", "defaults", "inspect", "change");

    struct Suggested {
        std::string scene, pass;
        Assignments sets;
        Assignments fill;  // the range that would fill the texture, offered apart
        double fill_db = 0;
    };
    std::vector<Suggested> suggested;
    struct Check {
        std::string scene;
        double density, change;
    };
    std::vector<Check> checks;
    double worst = INFINITY;
    for (const Scene& scene : scenes) {
        if (!o.scene.empty() && scene.name.find(o.scene) == std::string::npos) continue;
        const Pass pass = render_pass(scene, 16, o.threads);
        std::vector<HeldPass> held;
        for (Storage s : kStorages) held.push_back(hold(pass, s));
        const std::vector<float> reference = renderer.render(held.front(), {});
        const Converged truth = converge(scene, card, reference, o);
        checks.push_back({scene.name, truth.density, truth.change_db});
        for (const HeldPass& h : held) {
            std::printf("%-11s %-14s", scene.name.c_str(), storage_name(h.storage));
            for (const Config& c : rows)
                std::printf(" %12s", db(psnr(truth.truth, renderer.render(h, renderer.assignments(c)))).c_str());
            const double base = psnr(truth.truth, renderer.render(h, {}));
            const InspectReport report = inspect_pass(inspect_input(h, scene));
            const Assignments& sets = report.suggest.set;
            const double advised = psnr(truth.truth, renderer.render(h, sets));
            worst = std::min(worst, advised - base);
            std::printf(" %9s %9s %+7.2f\n", db(base).c_str(), db(advised).c_str(), advised - base);
            std::fflush(stdout);
            Suggested entry{scene.name, storage_name(h.storage), sets, report.suggest.fill.set, 0.0};
            if (report.suggest.fill.any) {
                Assignments filled = sets;
                filled.insert(filled.end(), entry.fill.begin(), entry.fill.end());
                entry.fill_db = psnr(truth.truth, renderer.render(h, filled));
            }
            suggested.push_back(std::move(entry));
        }
    }

    std::printf(
        "\nTruth density: jittered points per texel along each axis of a pixel's footprint, and how much\n"
        "the PSNR of the defaults on the float EXR moves when it is halved (must be under %.2f dB)\n",
        kConvergedDb);
    for (const Check& c : checks)
        std::printf("  %-11s %4.1f points per texel, change %.3f dB%s\n", c.scene.c_str(), c.density, c.change,
                    c.change < kConvergedDb ? "" : "  (NOT CONVERGED)");

    std::printf("\nCommands inspect suggests (--set, beyond the file's UV source)\n");
    for (const Suggested& s : suggested) {
        std::string line;
        for (const auto& [name, value] : s.sets) {
            if (name == param(kParamUvSource).name) continue;
            line += (line.empty() ? "" : ", ") + name + "=" + value;
        }
        std::printf("  %-11s %-14s %s\n", s.scene.c_str(), s.pass.c_str(), line.empty() ? "(defaults)" : line.c_str());
        if (s.fill.empty()) continue;
        std::string fill;
        for (const auto& [name, value] : s.fill) fill += (fill.empty() ? "" : ", ") + name + "=" + value;
        std::printf("  %-26s alternative offered apart, to fill the texture: %s (would score %s dB)\n", "",
                    fill.c_str(), db(s.fill_db).c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\nworst change from the defaults: %+.2f dB; %.0f s\n", worst, seconds);
    return 0;
}

}  // namespace
}  // namespace velora::fidelity

int main(int argc, char** argv) {
    velora::fidelity::Options o;
    if (const int status = velora::fidelity::parse(argc, argv, o); status >= 0) return status;
    try {
        return velora::fidelity::run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fidelity: %s\n", e.what());
        return 1;
    }
}
