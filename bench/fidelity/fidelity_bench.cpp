// torvia_fidelity_bench: how close the effect's render comes to the truth.
// For every scene, the UV pass is rendered as a renderer would, held as each
// kind of file, and rendered by the module through our host with each row of
// filter and sample settings, with the effect's defaults, with the command
// `torvia inspect` suggests for that file, and with that command's filter
// replaced by the elliptical one at each sharpness of a sweep; each render
// is scored by PSNR over the covered pixels against the texture integrated
// through the scene's exact mapping with the same pixel filter, over the
// whole frame, over each region of scale and the coverage edges, and over
// the screen's parts: its seams, its partly covered edge pixels and its
// interior. Every render is told the pixel filter the truth used.
//
// With --cycles=DIR the truth is Blender Cycles' instead: each scene of
// DIR/scenes.json is a multilayer EXR whose Combined pass is the truth and
// whose UV pass the effect reads, as `torvia render` would read that file,
// beside the renders of the peers a compositor would otherwise use (kPeers).
//
//   torvia_fidelity_bench [--size=WxH] [--density=D] [--threads=N]
//                         [--scene=TEXT] [--module=PATH] [--quick]
//                         [--pixel-filter=SHAPE] [--pixel-filter-width=W]
//                         [--sharpness=A,B,...] [--cycles=DIR]
//   torvia_fidelity_bench --write-card=PATH [--size=WxH]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fidelity/cycles.h"
#include "bench/fidelity/render.h"
#include "bench/fidelity/scene.h"
#include "bench/options.h"
#include "imageio/image_file.h"
#include "model/params.h"

namespace velora::fidelity {
namespace {

struct Options {
    int32_t width = 512, height = 288;
    double density = 2.0;
    unsigned threads = 0;
    std::string scene;  // only scenes whose name holds this
    std::string module;
    PixelFilterSpec filter;
    std::vector<double> sweep{0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5};
    std::string write_card;
    std::string cycles;
};

// Truth at a density and at twice it; doubled again while the PSNR of the
// reference render moves by 0.05 dB or more between the two.
struct Converged {
    Truth truth;
    // The finer of the two densities last compared, which is the one truth was rendered at.
    double density = 0;
    double change_db = 0;
};

constexpr double kConvergedDb = 0.05;
// How far inspect's command may score below the best of the sweep.
constexpr double kSweepGoalDb = 0.5;

Converged converge(const Scene& scene, const Card& card, const std::vector<float>& reference, const Options& o) {
    Converged c;
    double d = o.density;
    Truth coarse = render_truth(scene, card, d, o.threads, o.filter);
    for (int round = 0;; ++round) {
        Truth fine = render_truth(scene, card, 2.0 * d, o.threads, o.filter);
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

// NaN and infinities become fixed words before any formatting; other values get two decimals, so
// 41.237 prints as 41.24.
std::string db(double v) {
    char buf[32];
    if (std::isnan(v)) return "n/a";
    if (std::isinf(v)) return "inf";
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string assignment_text(const Assignments& sets) {
    std::string line;
    for (const auto& [name, value] : sets) line += (line.empty() ? "" : ", ") + name + "=" + value;
    return line;
}

// The settings that tell the effect the pixel filter.
Assignments pixel_filter_sets(const PixelFilterSpec& f) {
    char width[32];
    std::snprintf(width, sizeof width, "%g", f.width);
    return {{param(kParamPixelFilter).name, std::string(choice_text(f.shape))},
            {param(kParamPixelFilterWidth).name, width}};
}

// Reads the options into `o`; returns -1 to go on, else the status to exit
// with.
int parse(int argc, char** argv, Options& o) {
    CLI::App app{"How close the effect's render comes to the truth, per scene, stored pass and setting."};
    std::string size, shape = "blackman-harris";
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
    CLI::Option* shape_option =
        app.add_option("--pixel-filter", shape, "The truth's pixel filter: blackman-harris, gaussian or box")
            ->check(CLI::IsMember({"blackman-harris", "gaussian", "box"}, CLI::ignore_case));
    CLI::Option* width_option =
        app.add_option("--pixel-filter-width", o.filter.width,
                       "Its width as a renderer's settings state it, in pixels (default 1.5)")
            ->check(CLI::Range(param(kParamPixelFilterWidth).valid_min, param(kParamPixelFilterWidth).valid_max));
    app.add_option("--sharpness", o.sweep, "The sweep's \"Filter sharpness\" values, comma separated")
        ->delimiter(',')
        ->check(CLI::Range(param(kParamFilterSharpness).valid_min, param(kParamFilterSharpness).valid_max));
    CLI::Option* card_option =
        app.add_option("--write-card", o.write_card,
                       "Write the test card for a frame of --size (2W x 2H, float EXR, linear, opaque) and exit");
    // The renders state their own frame and pixel filter.
    app.add_option("--cycles", o.cycles,
                   "Score against the Cycles renders of DIR/scenes.json instead (its own size and pixel filter)")
        ->excludes(shape_option)
        ->excludes(width_option)
        ->excludes(card_option);
    if (const int status = bench::parse_options(app, argc, argv); status >= 0) return status;
    if (!size.empty()) std::sscanf(size.c_str(), "%dx%d", &o.width, &o.height);
    else if (quick) o.width = 256, o.height = 144;
    for (char& c : shape) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    o.filter.shape = shape == "gaussian" ? PixelFilter::Gaussian
                     : shape == "box"    ? PixelFilter::Box
                                         : PixelFilter::BlackmanHarris;
    if (o.sweep.empty()) o.sweep = {1.0};
    return -1;
}

// The width of the scene column: 11, or the longest name of a run.
int scene_column(const std::vector<std::string>& names) {
    size_t w = 11;
    for (const std::string& n : names) w = std::max(w, n.size());
    return static_cast<int>(w);
}

// One pass of one scene, ready to score: the pass as held, what inspect
// reads of it, its truth, and the regions of its frame (empty: not scored
// per region).
struct Case {
    const std::string* scene;
    const HeldPass* held;
    InspectInput inspect;
    const Truth* truth;
    const std::vector<Region>* regions = nullptr;
    const std::vector<Part>* parts = nullptr;  // with `regions`
    // The peers' renders, one per kPeers, empty where absent; null: the
    // table has no peers' columns.
    const std::vector<std::vector<float>>* peers = nullptr;
};

// The scores of one case per region: pixels, then each row's PSNR, the
// defaults', inspect's, the sweep's best and each peer's.
struct RegionScores {
    std::string scene;
    int64_t pixels[std::size(kRegions)] = {};
    std::vector<double> db[std::size(kRegions)];
    // The same per part, after the whole frame; and each part's share of
    // the squared error of inspect's command.
    int64_t part_pixels[1 + std::size(kParts)] = {};
    std::vector<double> part_db[1 + std::size(kParts)];
    double part_error_share[1 + std::size(kParts)] = {};
};

struct Suggested {
    std::string scene, pass;
    Assignments sets;
    Assignments fill;  // the range that would fill the texture, offered apart
    double fill_db = 0;
};

// Everything the run prints after the main table.
struct Tally {
    std::vector<RegionScores> regions;
    std::vector<Suggested> suggested;
    double worst_change = INFINITY;
    double worst_gap = INFINITY;  // inspect minus the sweep's best
    int within_goal = 0, cases = 0;
    int at_end = 0;  // cases whose best sharpness is the sweep's least or greatest
    // Scenes with seams are quoted apart in the margin over the peers: their
    // UV passes jump (from 1 to 0, or from one island to the next), which
    // no lookup in the pass alone can tell from a real edge of the texture.
    struct Margin {
        std::string scene;
        double db;  // inspect minus the better peer
        bool seams = false;
    };
    std::vector<Margin> margins;  // cases with a peer's render
};

void print_header(Renderer& renderer, const std::vector<Config>& rows, int names, bool peers) {
    std::printf("%-*s %-14s", names, "scene", "pass");
    for (const Config& c : rows) std::printf(" %12s", renderer.label(c).c_str());
    std::printf(" %9s %9s %7s %9s %5s %9s", "defaults", "inspect", "change", "best swp", "s", "insp-best");
    if (peers)
        for (const Peer& p : kPeers) std::printf(" %10s", p.label);
    std::printf("\n");
}

void score(Renderer& renderer, const std::vector<Config>& rows, const std::vector<Config>& sweep,
           const std::vector<double>& sweep_values, const Case& c, Tally& tally, int names) {
    const Truth& truth = *c.truth;
    std::vector<std::vector<float>> renders;  // kept for the regions: rows, defaults, inspect, best
    const auto scored = [&](const Assignments& sets) {
        std::vector<float> out = renderer.render(*c.held, sets);
        const double v = psnr(truth, out);
        if (c.regions) renders.push_back(std::move(out));
        return v;
    };
    std::printf("%-*s %-14s", names, c.scene->c_str(), storage_name(c.held->storage));
    for (const Config& r : rows) std::printf(" %12s", db(scored(renderer.assignments(r))).c_str());
    const double base = scored({});
    const InspectReport report = inspect_pass(c.inspect);
    // Inspect's command as a user runs it: from the effect's defaults, so a
    // pixel filter it leaves out is the default one, not the truth's that
    // the rows take.
    Assignments sets = pixel_filter_sets(PixelFilterSpec{});
    sets.insert(sets.end(), report.suggest.set.begin(), report.suggest.set.end());
    const double advised = scored(sets);
    size_t best = 0;
    double best_db = -INFINITY;
    std::vector<float> best_render;
    for (size_t k = 0; k < sweep.size(); ++k) {
        // On top of inspect's command, so that the sweep keeps what it says
        // about the file (the coverage's channel, cleaning) and tunes only
        // the filter.
        Assignments swept = sets;
        const Assignments filter = renderer.assignments(sweep[k]);
        swept.insert(swept.end(), filter.begin(), filter.end());
        std::vector<float> out = renderer.render(*c.held, swept);
        const double v = psnr(truth, out);
        if (v > best_db) {
            best_db = v;
            best = k;
            best_render = std::move(out);
        }
    }
    if (c.regions) renders.push_back(std::move(best_render));
    const double gap = advised - best_db;
    tally.worst_change = std::min(tally.worst_change, advised - base);
    tally.worst_gap = std::min(tally.worst_gap, gap);
    tally.within_goal += gap >= -kSweepGoalDb ? 1 : 0;
    tally.cases += 1;
    const auto [least, greatest] = std::minmax_element(sweep_values.begin(), sweep_values.end());
    tally.at_end += sweep_values.size() > 1 && (sweep_values[best] == *least || sweep_values[best] == *greatest);
    std::printf(" %9s %9s %+7.2f %9s %5.2f %+9.2f", db(base).c_str(), db(advised).c_str(), advised - base,
                db(best_db).c_str(), sweep_values[best], gap);
    if (c.peers) {
        double better = -INFINITY;
        for (const std::vector<float>& p : *c.peers) {
            const double v = p.empty() ? NAN : psnr(truth, p);
            if (v > better) better = v;
            std::printf(" %10s", db(v).c_str());
        }
        const bool seams = c.parts && std::find(c.parts->begin(), c.parts->end(), Part::Seam) != c.parts->end();
        if (better > -INFINITY) tally.margins.push_back({*c.scene, advised - better, seams});
    }
    std::printf("\n");
    std::fflush(stdout);

    Suggested entry{*c.scene, storage_name(c.held->storage), report.suggest.set, report.suggest.fill.set, 0.0};
    if (report.suggest.fill.any) {
        Assignments filled = sets;
        filled.insert(filled.end(), entry.fill.begin(), entry.fill.end());
        entry.fill_db = psnr(truth, renderer.render(*c.held, filled));
    }
    tally.suggested.push_back(std::move(entry));

    if (!c.regions) return;
    RegionScores r;
    r.scene = *c.scene;
    for (size_t k = 0; k < std::size(kRegions); ++k) {
        r.pixels[k] = std::count(c.regions->begin(), c.regions->end(), kRegions[k]);
        for (const std::vector<float>& out : renders) r.db[k].push_back(psnr(truth, out, *c.regions, kRegions[k]));
        if (c.peers)
            for (const std::vector<float>& p : *c.peers)
                r.db[k].push_back(p.empty() ? NAN : psnr(truth, p, *c.regions, kRegions[k]));
    }
    if (c.parts) {
        const std::vector<float>& insp = renders[rows.size() + 1];
        const double total = squared_error(truth, insp);
        // The whole frame first, as the main table scores it.
        r.part_pixels[0] = std::count_if(c.parts->begin(), c.parts->end(), [](Part p) { return p != Part::None; });
        for (const std::vector<float>& out : renders) r.part_db[0].push_back(psnr(truth, out));
        if (c.peers)
            for (const std::vector<float>& p : *c.peers) r.part_db[0].push_back(p.empty() ? NAN : psnr(truth, p));
        r.part_error_share[0] = total > 0.0 ? 1.0 : NAN;
        for (size_t k = 0; k < std::size(kParts); ++k) {
            const Part part = kParts[k];
            r.part_pixels[k + 1] = std::count(c.parts->begin(), c.parts->end(), part);
            for (const std::vector<float>& out : renders) r.part_db[k + 1].push_back(psnr(truth, out, *c.parts, part));
            if (c.peers)
                for (const std::vector<float>& p : *c.peers)
                    r.part_db[k + 1].push_back(p.empty() ? NAN : psnr(truth, p, *c.parts, part));
            r.part_error_share[k + 1] = total > 0.0 ? squared_error(truth, insp, *c.parts, part) / total : NAN;
        }
    }
    tally.regions.push_back(std::move(r));
}

void print_tally(Renderer& renderer, const std::vector<Config>& rows, const Tally& tally, const char* pass, int names,
                 bool peers) {
    std::printf(
        "\nPer region (%s pass): PSNR in dB over the pixels of each region, every pixel of it counted;\n"
        "regions by texels per pixel along the longer axis, and the coverage edges (coverage strictly between\n"
        "0 and 1 in the truth, and the pixels next to them), which take their pixels from the others\n\n",
        pass);
    std::printf("%-*s %-14s %7s", names, "scene", "region", "pixels");
    for (const Config& c : rows) std::printf(" %12s", renderer.label(c).c_str());
    std::printf(" %9s %9s %9s", "defaults", "inspect", "best swp");
    if (peers)
        for (const Peer& p : kPeers) std::printf(" %10s", p.label);
    std::printf("\n");
    for (const RegionScores& r : tally.regions) {
        for (size_t k = 0; k < std::size(kRegions); ++k) {
            std::printf("%-*s %-14s %7lld", names, r.scene.c_str(), region_name(kRegions[k]),
                        static_cast<long long>(r.pixels[k]));
            const std::vector<double>& v = r.db[k];
            // The rows, then the defaults, inspect and the sweep's best,
            // then the peers.
            for (size_t i = 0; i < v.size(); ++i)
                std::printf(i < rows.size() ? " %12s" : i < rows.size() + 3 ? " %9s" : " %10s", db(v[i]).c_str());
            std::printf("\n");
        }
    }

    std::printf(
        "\nPer part (%s pass): PSNR in dB over the whole frame (as above) and over each part of the screen:\n"
        "seams (pixels within 2 px of a jump in the pass's UV, found from the pass), edge pixels (partly covered\n"
        "in the truth, seams aside) and the interior (fully covered, seams aside); \"cov %%\" the part's share\n"
        "of the covered pixels, \"err %%\" its share of the squared error of inspect's command\n\n",
        pass);
    std::printf("%-*s %-14s %7s %6s %6s", names, "scene", "part", "pixels", "cov %", "err %");
    for (const Config& c : rows) std::printf(" %12s", renderer.label(c).c_str());
    std::printf(" %9s %9s %9s", "defaults", "inspect", "best swp");
    if (peers)
        for (const Peer& p : kPeers) std::printf(" %10s", p.label);
    std::printf("\n");
    for (const RegionScores& r : tally.regions) {
        if (r.part_db[0].empty()) continue;
        for (size_t k = 0; k <= std::size(kParts); ++k) {
            const double cov = r.part_pixels[0] > 0 ? 100.0 * r.part_pixels[k] / r.part_pixels[0] : NAN;
            std::printf("%-*s %-14s %7lld %6.1f %6.1f", names, r.scene.c_str(),
                        k == 0 ? "whole frame" : part_name(kParts[k - 1]), static_cast<long long>(r.part_pixels[k]),
                        cov, 100.0 * r.part_error_share[k]);
            const std::vector<double>& v = r.part_db[k];
            for (size_t i = 0; i < v.size(); ++i)
                std::printf(i < rows.size() ? " %12s" : i < rows.size() + 3 ? " %9s" : " %10s", db(v[i]).c_str());
            std::printf("\n");
        }
    }

    std::printf("\nCommands inspect suggests (--set, beyond the file's UV source and the pixel filter)\n");
    for (const Suggested& s : tally.suggested) {
        std::string line;
        for (const auto& [name, value] : s.sets) {
            if (name == param(kParamUvSource).name) continue;
            line += (line.empty() ? "" : ", ") + name + "=" + value;
        }
        std::printf("  %-*s %-14s %s\n", names, s.scene.c_str(), s.pass.c_str(),
                    line.empty() ? "(defaults)" : line.c_str());
        if (s.fill.empty()) continue;
        std::printf("  %-*s alternative offered apart, to fill the texture: %s (would score %s dB)\n", names + 15, "",
                    assignment_text(s.fill).c_str(), db(s.fill_db).c_str());
    }
}

void print_sweep_line(const Options& o) {
    std::string values;
    for (double v : o.sweep) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        values += (values.empty() ? "" : ", ") + std::string(buf);
    }
    std::printf(
        "\"best swp\": inspect's command with Elliptical 1 at the best \"%s\" of %s, \"s\" that sharpness;\n"
        "\"insp-best\": inspect minus it (goal: above -%.1f dB)\n\n",
        param(kParamFilterSharpness).name, values.c_str(), kSweepGoalDb);
}

std::string module_path(const Options& o) {
    if (!o.module.empty()) return o.module;
    const char* env = std::getenv("TORVIA_MODULE");
    return env ? env : VELORA_FIDELITY_MODULE_PATH;
}

// "inspect minus the better peer: worst +4.10 dB (tiled seam), on every
// scene without seams +5.20 dB (flat)", or empty without peers' renders.
std::string margin_text(const Tally& tally) {
    const Tally::Margin* worst = nullptr;
    const Tally::Margin* worst_seamless = nullptr;
    for (const Tally::Margin& m : tally.margins) {
        if (!worst || m.db < worst->db) worst = &m;
        if (!m.seams && (!worst_seamless || m.db < worst_seamless->db)) worst_seamless = &m;
    }
    if (!worst) return "";
    char buf[256];
    std::snprintf(buf, sizeof buf, "; inspect minus the better peer: worst %+.2f dB (%s)", worst->db,
                  worst->scene.c_str());
    std::string line = buf;
    if (worst_seamless) {
        std::snprintf(buf, sizeof buf, ", on every scene without seams %+.2f dB (%s)", worst_seamless->db,
                      worst_seamless->scene.c_str());
        line += buf;
    }
    return line;
}

void print_footer(const Tally& tally, std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "\nworst change from the defaults: %+.2f dB; inspect within %.1f dB of the sweep's best on %d of %d "
        "(worst %+.2f dB)%s; %.0f s\n",
        tally.worst_change, kSweepGoalDb, tally.within_goal, tally.cases, tally.worst_gap, margin_text(tally).c_str(),
        seconds);
    if (tally.at_end > 0)
        std::printf("the sweep's best is at an end of its range on %d of %d: --sharpness can reach further\n",
                    tally.at_end, tally.cases);
}

int run_synthetic(const Options& o) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<Scene> scenes = make_scenes(o.width, o.height);
    const Card card = make_card(scenes.front().texture_width, scenes.front().texture_height);
    Renderer renderer(module_path(o), o.threads);
    renderer.set_texture(card_image(card));
    renderer.set_always(pixel_filter_sets(o.filter));
    const std::vector<Config>& rows = configs();
    const std::vector<Config> sweep = sharpness_sweep(o.sweep);

    std::printf("Fidelity: PSNR in dB over covered pixels against the truth, premultiplied colour\n");
    std::printf("frame %d x %d, texture %d x %d test card, pixel filter %s\n", o.width, o.height, card.width,
                card.height, describe(o.filter).c_str());
    std::printf(
        "renders at float depth, every one told the pixel filter (%s); \"defaults\" is the effect as it comes\n"
        "(\"%s\" = %s for files without named channels); \"inspect\" is the command `torvia inspect` suggests\n",
        assignment_text(pixel_filter_sets(o.filter)).c_str(), param(kParamUvSource).name,
        std::string(choice_text(UVSourceChoice::LayerPixels)).c_str());
    print_sweep_line(o);
    std::vector<std::string> names;
    for (const Scene& scene : scenes) names.push_back(scene.name);
    const int width = scene_column(names);
    print_header(renderer, rows, width, false);

    struct Check {
        std::string scene;
        double density, change;
    };
    std::vector<Check> checks;
    Tally tally;
    for (const Scene& scene : scenes) {
        if (!o.scene.empty() && scene.name.find(o.scene) == std::string::npos) continue;
        const Pass pass = render_pass(scene, 16, o.threads, o.filter);
        std::vector<HeldPass> held;
        for (Storage s : kStorages) held.push_back(hold(pass, s));
        const std::vector<float> reference = renderer.render(held.front(), {});
        const Converged truth = converge(scene, card, reference, o);
        checks.push_back({scene.name, truth.density, truth.change_db});
        std::vector<double> scale(static_cast<size_t>(scene.width) * scene.height);
        for_rows(scene.height, o.threads, [&](int32_t y) {
            for (int32_t x = 0; x < scene.width; ++x)
                scale[static_cast<size_t>(y) * scene.width + x] = texels_per_pixel(scene, x, y);
        });
        const std::vector<Region> regions = classify_regions(scene.width, scene.height, truth.truth.coverage, scale);
        const std::vector<Part> parts = classify_parts(scene.width, scene.height, truth.truth.coverage,
                                                       seam_pixels(pass, scene.texture_width, scene.texture_height));
        for (const HeldPass& h : held) {
            Case c{&scene.name, &h, inspect_input(h, scene), &truth.truth};
            if (h.storage == Storage::FloatExr) c.regions = &regions, c.parts = &parts;
            score(renderer, rows, sweep, o.sweep, c, tally, width);
        }
    }
    print_tally(renderer, rows, tally, storage_name(Storage::FloatExr), width, false);

    std::printf(
        "\nTruth density: jittered points per texel along each axis of a pixel's footprint, and how much\n"
        "the PSNR of the defaults on the float EXR moves when it is halved (must be under %.2f dB)\n",
        kConvergedDb);
    for (const Check& c : checks)
        std::printf("  %-11s %4.1f points per texel, change %.3f dB%s\n", c.scene.c_str(), c.density, c.change,
                    c.change < kConvergedDb ? "" : "  (NOT CONVERGED)");
    print_footer(tally, start);
    return 0;
}

int run_cycles(const Options& o) {
    const auto start = std::chrono::steady_clock::now();
    const CyclesSet set = read_cycles_set(o.cycles);
    const minihost::Image card = read_card(set);
    Renderer renderer(module_path(o), o.threads);
    renderer.set_texture(card);
    const std::vector<Config>& rows = configs();
    const std::vector<Config> sweep = sharpness_sweep(o.sweep);

    std::printf("Fidelity against Cycles: PSNR in dB over covered pixels against the Combined pass, premultiplied\n");
    std::printf("truth %s (Blender %s, %lld samples, seed %lld), frame %d x %d, texture %d x %d (%s)\n",
                o.cycles.c_str(), set.blender.empty() ? "?" : set.blender.c_str(), static_cast<long long>(set.samples),
                static_cast<long long>(set.seed), set.width, set.height, card.width(), card.height(), set.card.c_str());
    std::printf("pixel filter %s as scenes.json states it\n", describe(set.filter).c_str());
    std::printf(
        "renders at float depth of the UV pass as `torvia render` reads the file, every one told the pixel filter\n"
        "(%s); \"defaults\" is the effect as it comes; \"inspect\" is the command `torvia inspect` suggests\n",
        assignment_text(pixel_filter_sets(set.filter)).c_str());
    std::printf(
        "peers, each the card warped by the UV pass (straight U and V) and composited with its coverage, read\n"
        "from beside each scene's render (n/a where absent): \"%s\" oiiotool --st_warp with its gaussian filter,\n"
        "\"%s\" with its default filter, \"%s\" Blender's compositor Map UV node\n",
        kPeers[0].label, kPeers[1].label, kPeers[2].label);
    print_sweep_line(o);
    std::vector<std::string> names;
    for (const CyclesEntry& e : set.scenes) names.push_back(e.name);
    const int width = scene_column(names);
    print_header(renderer, rows, width, true);

    Tally tally;
    std::vector<std::string> notes;
    for (const CyclesEntry& e : set.scenes) {
        if (!o.scene.empty() && e.name.find(o.scene) == std::string::npos) continue;
        const CyclesScene s = read_cycles_scene(set, e, card.width(), card.height());
        Assignments always = pixel_filter_sets(set.filter);
        always.insert(always.end(), s.always.begin(), s.always.end());
        renderer.set_always(always);
        const std::vector<double> scale = texels_per_pixel(s.pass, card.width(), card.height());
        const std::vector<Region> regions = classify_regions(s.scene.width, s.scene.height, s.truth.coverage, scale);
        std::vector<std::vector<float>> peers;
        for (const Peer& p : kPeers) peers.push_back(read_peer(peer_path(set, e, p), s.scene.width, s.scene.height));
        const std::vector<Part> parts = classify_parts(s.scene.width, s.scene.height, s.truth.coverage,
                                                       seam_pixels(s.pass, card.width(), card.height()));
        Case c{&s.scene.name, &s.held, inspect_input(s), &s.truth, &regions, &parts, &peers};
        score(renderer, rows, sweep, o.sweep, c, tally, width);
        std::string note = e.name + ": " + (e.notes.empty() ? "" : e.notes + "; ") +
                           (s.channel_line.empty() ? "channels as they are" : s.channel_line);
        if (!(s.taken == UVChannelNames{e.uv[0], e.uv[1], e.uv[2]}))
            note += "; NOTE: scenes.json names the UV pass " + e.uv[0] + ", " + e.uv[1] + ", " + e.uv[2];
        notes.push_back(std::move(note));
    }
    print_tally(renderer, rows, tally, storage_name(Storage::FileAsRead), width, true);
    std::printf("\nScenes\n");
    for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
    print_footer(tally, start);
    return 0;
}

int write_card(const Options& o) {
    const Card card = make_card(2 * o.width, 2 * o.height);
    imageio::WriteOptions w;
    w.colorspace = "linear";
    imageio::write_image(o.write_card, card_image(card), w);
    std::fprintf(stderr, "fidelity: wrote the %d x %d test card to %s\n", card.width, card.height,
                 o.write_card.c_str());
    return 0;
}

}  // namespace
}  // namespace velora::fidelity

int main(int argc, char** argv) {
    velora::fidelity::Options o;
    if (const int status = velora::fidelity::parse(argc, argv, o); status >= 0) return status;
    try {
        if (!o.write_card.empty()) return velora::fidelity::write_card(o);
        if (!o.cycles.empty()) return velora::fidelity::run_cycles(o);
        return velora::fidelity::run_synthetic(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fidelity: %s\n", e.what());
        return 1;
    }
}
