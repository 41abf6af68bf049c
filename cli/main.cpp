// torvia: screen replacement on image files and sequences, through the
// Kesto Torvia effect module loaded by our own host.
#include <malloc.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>

#include "cli/demo_scene.h"
#include "cli/effect_module.h"
#include "cli/errors.h"
#include "cli/farm.h"
#include "cli/frames.h"
#include "cli/inspect_command.h"
#include "cli/interrupt.h"
#include "cli/render_job.h"
#include "cli/terminal_text.h"
#include "imageio/memory_limit.h"
#include "inspect/shell_quote.h"
#include "minihost/thread_pool.h"
#include "model/params.h"

namespace velora::cli {

using imageio::OutOfMemory;

using imageio::depth_name;

using imageio::output_format;

using imageio::write_image;

using imageio::set_memory_budget;

using imageio::set_file_threads;

using imageio::fit_process_to_limits;

using imageio::StoredType;

using imageio::OutputFormat;

using imageio::FileError;

using imageio::Alpha;
namespace {

namespace fs = std::filesystem;

struct Common {
    std::string module;
    int threads = 0;
};

void add_common(CLI::App& cmd, Common& common) {
    // TORVIA_MODULE is read after parsing, so that --module always wins.
    cmd.add_option("--module", common.module,
                   "The effect module (default: TORVIA_MODULE, else KestoTorvia.so beside torvia or, installed, in "
                   "../lib/kesto-torvia)");
    cmd.add_option("--threads", common.threads, "Threads for rendering and for file work (default: all cores)")
        ->check(CLI::Range(1, 1024));
}

// --module, else TORVIA_MODULE, else the module beside torvia.
std::string chosen_module(const Common& common) {
    std::string module = common.module;
    if (module.empty()) {
        const char* env = std::getenv("TORVIA_MODULE");
        if (env) module = env;
    }
    return module_path(module);
}

std::unique_ptr<Effect> open_effect(const Common& common) {
    auto effect = std::make_unique<Effect>(chosen_module(common));
    if (common.threads > 0) effect->set_threads(common.threads);
    // The file work gets as many threads as the render: the cores this
    // process may use unless --threads says otherwise.
    set_file_threads(common.threads > 0 ? common.threads : minihost::ThreadPool::default_threads());
    return effect;
}

// "8G", "512M", "1.5G", "100000" (bytes); K, M, G and T count in 1024s.
int64_t parse_memory_size(const std::string& text, const char* flag = "--max-memory") {
    const auto bad = [&] {
        return UsageError(std::string(flag) + " '" + text + "': expected a size such as 8G, 512M or 1.5G");
    };
    size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        throw bad();
    }
    std::string unit = text.substr(used);
    if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) unit.pop_back();
    if (unit.size() > 1) throw bad();
    double scale = 1.0;
    if (!unit.empty()) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0])));
        const char* units = "KMGT";
        const char* at = std::strchr(units, u);
        if (!at || u == 0) throw bad();
        for (const char* k = units; k <= at; ++k) scale *= 1024.0;
    }
    const double bytes = value * scale;
    if (!(bytes >= 1.0) || bytes > 9.0e18) throw bad();
    return static_cast<int64_t>(bytes);
}

void add_memory_option(CLI::App& cmd, std::string& text) {
    cmd.add_option("--max-memory", text,
                   "The most memory one picture read may take, such as 8G (default and upper bound: the physical "
                   "memory, the control group's limit and the address space ulimit -v leaves)");
}

std::optional<PixelDepth> depth_from_bits(int bits) {
    switch (bits) {
        case 8: return PixelDepth::Bits8;
        case 16: return PixelDepth::Bits16;
        case 32: return PixelDepth::Float32;
        default: return std::nullopt;
    }
}

int depth_bits(PixelDepth d) { return d == PixelDepth::Float32 ? 32 : d == PixelDepth::Bits16 ? 16 : 8; }

// --depth text: 8, 16 or 32 bits, or 16f (float, written as half floats).
std::optional<PixelDepth> depth_from_text(const std::string& text, bool& half) {
    half = text == "16f";
    if (text.empty()) return std::nullopt;
    return depth_from_bits(half ? 32 : std::stoi(text));
}

// The demo: makes the scene, writes its inputs beside the result, renders the
// result from them exactly as `torvia render` would, and shows that command.
void run_demo(const Common& common, const std::string& output, bool quiet, const std::string& self) {
    // Validate the output name first: nothing is written for a bad one. The
    // demo renders one picture, and its inputs are named after its output.
    const OutputFormat format = output_format(output, PixelDepth::Bits8);
    if (find_pattern(output))
        throw UsageError("demo -o '" + output +
                         "': the name holds a frame number field (#### or %d), which only a sequence uses; give "
                         "a plain name");
    fs::path stem(output);
    stem.replace_extension();
    const std::string uv_path = stem.string() + "-uv.exr";
    const std::string card_path = stem.string() + "-texture.png";
    // The result is as deep as its format holds: float for EXR, else 8 bits
    // (the test card itself has 8).
    const PixelDepth depth = format.stored == StoredType::Float ? PixelDepth::Float32 : PixelDepth::Bits8;

    auto effect = open_effect(common);
    // The demo makes the folder it writes to.
    std::error_code ec;
    if (stem.has_parent_path() && !fs::create_directories(stem.parent_path(), ec) && ec)
        throw FileError("cannot make the folder '" + stem.parent_path().string() + "': " + ec.message());
    const auto start = std::chrono::steady_clock::now();
    const Image pass = demo_uv_pass(960, 540);
    const Image card = demo_test_card(1024, 576);
    write_image(uv_path, pass);
    write_image(card_path, card);

    RenderOptions o;
    o.uv = uv_path;
    o.texture = card_path;
    o.output = output;
    if (depth != PixelDepth::Float32) o.depth = depth;
    o.quiet = true;
    const RenderSummary s = run_render(*effect, o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (quiet) return;

    std::string command = (self.find('/') != std::string::npos ? shell_quote(self) : "torvia") + " render --uv " +
                          shell_quote(uv_path) + " --texture " + shell_quote(card_path);
    if (o.depth) command += " --depth " + std::to_string(depth_bits(*o.depth));
    command += " -o " + shell_quote(output);
    std::printf("Kesto Torvia demo: a test card laid onto a curved screen in perspective.\n");
    std::printf("  UV pass  %s  (%dx%d, 32-bit float EXR, channels R, G, B, A; V up, premultiplied)\n",
                terminal_text(uv_path).c_str(), pass.width(), pass.height());
    std::printf("  texture  %s  (%dx%d, 8-bit)\n", terminal_text(card_path).c_str(), card.width(), card.height());
    std::printf("  result   %s  (%dx%d, %s; scene made and rendered in %.2f s)\n", terminal_text(output).c_str(),
                s.width, s.height, depth_name(s.depth), seconds);
    std::printf("Render it again from its inputs with:\n  %s\n", command.c_str());
}

// The options of a render, for `render` and for the farm's tasks alike.
const char* const kPartHelp =
    "In a multi-part EXR, read part N (from 0) alone as the pass (default: every part, the others' "
    "channels named after their part)";

const char* const kLayerHelp =
    "Take the UV pass from this layer of an EXR: its U and V (and coverage) named R/G/B/A, red/green/blue/alpha, "
    "u/v, s/t or x/y in any case (default: a UV layer such as uv, UV, st or UVMap when the file has one)";
const char* const kViewHelp =
    "The view of a multi-view EXR pass (default: the first its header lists, or Blender's left)";
const char* const kRenderViewHelp =
    "The view of a multi-view EXR pass (default: the first its header lists, or Blender's left); all: every "
    "view, into a multi-view EXR result";
const char* const kChannelsHelp =
    "Take U, V and the mask from these EXR channels, U,V,MASK; or U and V alone, U,V, with the mask off "
    "(R,G,B takes the bare channels)";

void add_render_options(CLI::App& cmd, RenderOptions& ro, std::string& depth) {
    cmd.add_option("--uv", ro.uv, "The UV pass (EXR, PNG, TIFF; a name with #### or %04d for a sequence)")->required();
    cmd.add_option("--uv-part", ro.uv_part, kPartHelp)->check(CLI::Range(0, 100000));
    cmd.add_option("--texture", ro.texture, "The texture laid onto the screen");
    cmd.add_option("--glare", ro.glare,
                   "A glare layer added over the texture (see \"" + std::string(param(kParamGlareAmount).name) + "\")");
    cmd.add_option("-o,--output", ro.output, "The result (.exr, .png, .tif, .jpg)")->required();
    cmd.add_option("--set", ro.sets,
                   "A parameter by its displayed name: \"" + std::string(param(kParamFilter).name) + "=" +
                       std::string(choice_text(Filter::Mipmap)) + "\" (repeatable)")
        ->allow_extra_args(false);
    cmd.add_option("--depth", depth,
                   "Processing depth 8, 16 or 32 (default: the UV pass's); 16f renders in float and writes an EXR "
                   "result in half floats")
        ->check(CLI::IsMember({"8", "16", "16f", "32"}));
    cmd.add_option("--compression", ro.compression,
                   "The result's compression: for EXR none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab "
                   "(default zip); for TIFF none, lzw, zip, packbits")
        // An empty name would silently mean the default.
        ->check(CLI::Validator(
            [](std::string& name) {
                return name.empty() ? std::string("'' names no compression (leave the option out for the default)")
                                    : std::string();
            },
            ""));
    cmd.add_flag("--no-metadata", ro.no_metadata,
                 "Write no header attributes of the UV pass (timecode, frame rate, camera, the renderer's) into an "
                 "EXR result");
    cmd.add_option("--frames", ro.frames,
                   "The frames of a sequence: FIRST-LAST, FIRST-LASTxSTEP, or a list of these and "
                   "single frames, such as 1001,1005,1010-1020 (default: the files found)");
    cmd.add_option("--texture-frame-offset", ro.texture_frame_offset,
                   "The texture's frame is the shot's frame plus N (default 0)");
    cmd.add_option("--alpha", ro.alpha,
                   "How texture, glare and result files hold alpha: straight or premultiplied "
                   "(default: each format's own; EXR premultiplied, PNG straight, TIFF by its tag, "
                   "JPEG over black)")
        ->transform(CLI::Validator(
            [](std::string& text) -> std::string {
                std::string word = text;
                for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                for (const auto& [name, alpha] :
                     {std::pair{"straight", Alpha::Straight}, std::pair{"premultiplied", Alpha::Premultiplied}})
                    if (word == name) {
                        text = std::to_string(static_cast<int>(alpha));
                        return {};
                    }
                return "'" + text + "' is neither straight nor premultiplied";
            },
            ""))
        ->type_name("straight|premultiplied");
    cmd.add_option("--uv-layer", ro.uv_layer, kLayerHelp);
    cmd.add_option("--uv-channels", ro.uv_channels, kChannelsHelp);
    cmd.add_option("--view", ro.view, kRenderViewHelp);
    cmd.add_flag("--keep-channels", ro.keep_channels,
                 "Copy the UV pass's other channels (all but R, G, B, A) into the EXR result");
    cmd.add_option("--texture-colorspace", ro.texture_colorspace,
                   "The texture's colour space, converted to the working space (linear), e.g. sRGB");
    cmd.add_option("--glare-colorspace", ro.glare_colorspace, "The glare's colour space, as for the texture");
    cmd.add_option("--output-colorspace", ro.output_colorspace,
                   "The colour space results are written in, converted from the working space");
    cmd.add_option("--colorconfig", ro.colorconfig,
                   "An OpenColorIO config naming the colour spaces (default: $OCIO, else built-in names "
                   "linear, sRGB, Rec709)");
    cmd.add_option("--chunk", ro.chunk,
                   "Only the K-th of N even, contiguous chunks of the frames, K/N counted from 1 "
                   "(a farm task: --chunk \"$SLURM_ARRAY_TASK_ID/N\" with --array=1-N)");
    cmd.add_flag("--skip-existing", ro.skip_existing, "Leave frames whose output exists as they are");
    if (cmd.get_name() == "render")
        cmd.add_option("--resume-after", ro.resume_after,
                       "Leave frames whose output was written after FILE was, and render the rest (how a requeued "
                       "farm task goes on)")
            ->type_name("FILE");
    cmd.add_flag("--continue-on-error", ro.continue_on_error,
                 "Render every frame that can be rendered, list the failed ones at the end, and exit "
                 "non-zero");
    cmd.add_flag("-q,--quiet", ro.quiet, "No progress bar and no summary");
}

int run(int argc, char** argv) {
    CLI::App app{"Screen replacement through a rendered UV pass, with the Kesto Torvia effect."};
    app.name("torvia");
    app.require_subcommand(1);
    app.set_version_flag("--version", "torvia " TORVIA_VERSION);

    Common common;
    RenderOptions ro;
    std::string depth;
    CLI::App* render = app.add_subcommand("render", "Lay a texture onto the screen of a UV pass, frame by frame");
    add_render_options(*render, ro, depth);
    add_common(*render, common);
    std::string max_memory;
    add_memory_option(*render, max_memory);
    bool render_json = false;
    render->add_flag("--json", render_json,
                     "Print one JSON summary of the run on standard output instead of the closing line: frames "
                     "written, skipped and failed, the channels taken, warnings, time and peak memory");

    FarmOptions fo;
    std::string farm_depth;
    CLI::App* farm = app.add_subcommand("farm", "Render a sequence on a render farm");
    farm->require_subcommand(1);
    CLI::App* slurm = farm->add_subcommand(
        "slurm", "Split a sequence into chunks, one Slurm array task each, and submit it with sbatch");
    add_render_options(*slurm, fo.render, farm_depth);
    slurm->add_option("--nodes", fo.nodes, "Split the frames into N tasks (at most one per frame)")
        ->check(CLI::Range(1, 1000000));
    slurm->add_option("--frames-per-task", fo.frames_per_task, "Or: K frames per task")
        ->check(CLI::Range(1, 1000000000));
    slurm->add_option("--partition", fo.partition, "The Slurm partition to run in (default: the cluster's)");
    slurm->add_option("--time", fo.time, "The time limit of each task, as Slurm takes it (such as 2:00:00)");
    slurm->add_option("--log-dir", fo.log_dir,
                      "Where the tasks' logs go (default: OUTPUT-logs beside the output, shared by the nodes)");
    std::string task_memory;
    slurm->add_option("--mem", task_memory,
                      "The memory each task books, such as 4G (default: what its frames take, from the first and "
                      "last frame's size)");
    slurm->add_flag("--exclusive", fo.exclusive,
                    "Book each task a node of its own, rendering on all its cores unless --threads says otherwise");
    slurm->add_flag("--requeue", fo.requeue, "Let Slurm requeue a task whose node fails or that is preempted");
    slurm->add_flag("!--no-resume", fo.resume,
                    "Render a requeued task's whole chunk again (default: keep the frames its earlier attempts "
                    "wrote)");
    slurm->add_option("--job-name", fo.job_name, "The job's name (default: the shot's, from the output's name)");
    slurm->add_flag("--dry-run", fo.dry_run, "Print the sbatch script instead of submitting it");
    slurm->add_flag("--wait", fo.wait, "Wait for every task, then sum up the frames written and failed");
    add_common(*slurm, common);
    slurm->get_option("--threads")
        ->description("Threads each task renders with, booked as its CPUs (default: " +
                      std::to_string(kDefaultTaskThreads) + ", or with --exclusive all its node's cores)");
    add_memory_option(*slurm, max_memory);

    CLI::App* params = app.add_subcommand("params", "List the effect's parameters as the module declares them");
    add_common(*params, common);
    bool params_assignments = false;
    params->add_flag("--assignments", params_assignments,
                     "List what --set takes instead, one to a line: NAME= for each parameter, NAME=CHOICE for each "
                     "choice (what the shell completion offers)");

    std::string demo_output = "torvia-demo.png";
    bool demo_quiet = false;
    CLI::App* demo = app.add_subcommand("demo", "Render a built-in scene, and write its inputs beside it");
    demo->add_option("-o,--output", demo_output, "The result (default: torvia-demo.png)");
    demo->add_flag("-q,--quiet", demo_quiet, "Print nothing");
    add_common(*demo, common);

    velora::cli::InspectOptions io;
    CLI::App* inspect = app.add_subcommand("inspect", "Tell what a UV pass is and how to set the effect for it");
    inspect->add_option("pass", io.pass, "The UV pass (one frame: EXR, PNG, TIFF)")->required();
    inspect->add_option("--uv-part", io.uv_part, kPartHelp)->check(CLI::Range(0, 100000));
    inspect->add_option("--uv-layer", io.uv_layer, kLayerHelp);
    inspect->add_option("--uv-channels", io.uv_channels, kChannelsHelp);
    inspect->add_option("--view", io.view, kViewHelp);
    inspect->add_option("--frame", io.frame,
                        "The frame to read from a pass name with #### or %04d (default: the first one found)");
    inspect->add_option("--texture", io.texture, "The texture, to measure texels per pixel");
    inspect->add_flag("--json", io.json, "Print the report as one JSON object");
    inspect->add_flag("--verbose", io.verbose, "Add the measurements' own numbers to the text report");
    inspect->add_option("--heatmap", io.heatmap, "Write a picture of minification and anisotropy (needs --texture)");
    add_memory_option(*inspect, max_memory);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "torvia: %s (see torvia --help)\n", terminal_text(e.what()).c_str());
        return kExitUsage;
    }

    if (!max_memory.empty()) set_memory_budget(parse_memory_size(max_memory));
    if (*render) {
        ro.depth = depth_from_text(depth, ro.half);
        auto effect = open_effect(common);
        // From here a first Ctrl-C cancels the frame through the effect.
        const CancelScope cancel_scope;
        ro.cancel = &cancel_requested();
        effect->set_cancel(ro.cancel);
        RenderSummary s;
        try {
            s = run_render(*effect, ro);
        } catch (const std::exception& e) {
            // A wrapping pipeline reads the outcome on standard output too.
            if (render_json) std::fputs(error_json(e.what()).c_str(), stdout);
            throw;
        }
        if (render_json) {
            std::fputs(summary_json(s, ro, s.failed.empty() ? 0 : s.failure_status).c_str(), stdout);
        } else if (!ro.quiet) {
            const std::string skipped =
                s.skipped ? " (" + std::to_string(s.skipped) + " skipped: their output exists)" : "";
            if (s.frames == 0) {
                std::printf("Wrote nothing%s\n", skipped.c_str());
            } else {
                const std::string what =
                    s.frames == 1 ? s.first_output : std::to_string(s.frames) + " frames of " + ro.output;
                std::printf("Wrote %s (%dx%d, rendered at %s) in %.2f s, peak memory %.0f MB%s\n",
                            terminal_text(what).c_str(), s.width, s.height, depth_name(s.depth), s.seconds,
                            s.peak_bytes / 1048576.0, skipped.c_str());
            }
        }
        if (!s.failed.empty()) return s.failure_status;
    } else if (*farm) {
        fo.render.depth = depth_from_text(farm_depth, fo.render.half);
        fo.depth_bits = fo.render.depth ? std::optional<int>(depth_bits(*fo.render.depth)) : std::nullopt;
        fo.threads = common.threads;
        fo.module = chosen_module(common);
        fo.max_memory = max_memory;
        if (!task_memory.empty()) fo.mem_bytes = parse_memory_size(task_memory, "--mem");
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (ec) throw FileError("cannot find the torvia executable's own path: " + ec.message());
        fo.torvia = self.string();
        auto effect = open_effect(common);
        if (const int status = run_farm_slurm(*effect, fo, stdout); status != 0) return status;
    } else if (*params) {
        auto effect = open_effect(common);
        if (params_assignments) {
            for (const ParamInfo& p : effect->params()) {
                if (!is_settable(p.kind) || p.kind == ParamKind::Layer) continue;
                if (p.kind == ParamKind::Checkbox) {
                    std::printf("%s=on\n%s=off\n", p.name.c_str(), p.name.c_str());
                } else if (p.kind == ParamKind::Popup) {
                    for (const std::string& c : p.choices) std::printf("%s=%s\n", p.name.c_str(), c.c_str());
                } else {
                    std::printf("%s=\n", p.name.c_str());
                }
            }
        } else {
            std::fputs(describe_params(effect->params()).c_str(), stdout);
            std::printf("\nSet any of them with --set \"NAME=VALUE\"; names and choices ignore case.\n");
        }
    } else if (*demo) {
        run_demo(common, demo_output, demo_quiet, argv[0]);
    } else if (*inspect) {
        velora::cli::run_inspect(io, stdout, stderr);
    }
    // What went to standard output must have arrived (a full disk, a closed
    // pipe): a run whose report was lost has failed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw FileError(std::string("cannot write standard output: ") + std::strerror(errno));
    return 0;
}

}  // namespace
}  // namespace velora::cli

int main(int argc, char** argv) {
    using namespace velora::cli;
    // Frame-sized buffers are kept between the frames of a sequence
    // (minihost/frame_memory.h). What else is large is mapped on its own and
    // handed back to the system when freed, so freed buffers cannot pile up
    // in the per-thread arenas of the threads that read and write files. The
    // arenas keep what they free below that, up to a bound: the compression
    // libraries allocate and free their state for every block of a file, and
    // trimming an arena each time would fault the same pages in again and
    // again.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    fit_process_to_limits();
    install_interrupt_handlers();
    try {
        return run(argc, argv);
    } catch (const Interrupted& e) {
        std::fprintf(stderr, "torvia: %s\n", terminal_text(e.what()).c_str());
        // As the shell reports a process ended by the signal.
        return 128 + interrupt_signal();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "torvia: %s\n", terminal_text(e.what()).c_str());
        return kExitUsage;
    } catch (const velora::imageio::UnknownName& e) {  // a choice named on the command line
        std::fprintf(stderr, "torvia: %s\n", terminal_text(e.what()).c_str());
        return kExitUsage;
    } catch (const FileError& e) {
        std::fprintf(stderr, "torvia: %s\n", terminal_text(e.what()).c_str());
        return kExitFile;
    } catch (const EffectError& e) {
        std::fprintf(stderr, "torvia: %s\n", terminal_text(e.what()).c_str());
        return kExitEffect;
    } catch (const OutOfMemory& e) {
        std::fprintf(stderr, "torvia: %s\n", terminal_text(e.what()).c_str());
        return kExitMemory;
    } catch (const FarmError& e) {
        std::fprintf(stderr, "torvia: %s\n", terminal_text(e.what()).c_str());
        return kExitFarm;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "torvia: out of memory\n");
        return kExitMemory;
    } catch (const std::system_error& e) {
        // A thread the system could not start: no address space or tasks left.
        if (e.code() != std::errc::resource_unavailable_try_again) {
            std::fprintf(stderr, "torvia: %s\n", terminal_text(e.what()).c_str());
            return 1;
        }
        std::fprintf(stderr, "torvia: out of memory: cannot start a thread (%s)\n", e.what());
        return kExitMemory;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "torvia: %s\n", terminal_text(e.what()).c_str());
        return 1;
    }
}
