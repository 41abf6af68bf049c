// One run of `torvia render`: the frames of a single picture or a sequence,
// each read, rendered through the effect and written, with warnings for what
// would otherwise go wrong silently.
#pragma once

#include <cstdio>

#include "cli/effect_module.h"
#include "cli/frame_pipeline.h"
#include "cli/render_plan.h"

namespace velora::cli {

// Checks the whole command line (parameters, frame patterns and list,
// output format) before any file is read, then renders every frame in order.
// Warnings go to `log`, and, when `log` is not a terminal, one line per frame
// (its number, its output file and the milliseconds it took). Errors are
// thrown (UsageError, FileError, EffectError) and stop the run, leaving the
// frames already written; with continue_on_error a frame's FileError or
// EffectError is logged and the run goes on. A cancel throws Interrupted
// saying how many frames were written.
RenderSummary run_render(Effect& effect, const RenderOptions& options, std::FILE* log = stderr);

// Checks one frame's UV pass from its header alone (read_image_header) as
// the render checks the frame's file: the layer, view or channels chosen
// must be there, and the channels offered to the effect must hold U, V and
// mask. Throws FileError with the render's own message; sets the effect's
// UV source as a render of the frame would.
void check_pass_header(Effect& effect, const RenderPlan& plan, const imageio::FileImage& header);

// `render --json`: the run as one JSON object on one line: the output, the
// exit status, the frames written, skipped and failed (with why), the
// result's size and depth, the channels taken as U, V and mask, the
// warnings, the time and the peak memory.
std::string summary_json(const RenderSummary& summary, const RenderOptions& options, int exit_status);

// For a run that stopped with an error: {"error": MESSAGE}; the exit status
// says which kind.
std::string error_json(const std::string& message);

}  // namespace velora::cli
