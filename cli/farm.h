// `torvia farm slurm`: a sequence split across the nodes of a Slurm cluster.
// It writes an sbatch array script, one task per contiguous chunk of the
// frames, each task running `torvia render --chunk K/N` with the same
// arguments, submits it, and can wait for the array and sum up what landed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/effect_module.h"
#include "cli/frames.h"
#include "cli/render_plan.h"

namespace velora::cli {

struct FarmOptions {
    RenderOptions render;           // what every task renders of its chunk
    std::optional<int> depth_bits;  // --depth, passed on
    std::string module;             // the module the tasks load (absolute)
    std::string torvia;             // this executable (absolute)
    int threads = 0;                // per task, booked as its CPUs; 0: kDefaultTaskThreads
    std::string max_memory;         // --max-memory, passed on
    int nodes = 0;                  // tasks to split into, or
    int frames_per_task = 0;        // frames per task
    std::string partition;
    std::string time;        // Slurm's time limit per task
    int64_t mem_bytes = 0;   // memory booked per task; 0: worked out from the frames' size
    std::string job_name;    // empty: the shot's name, from the output's
    std::string log_dir;     // default: "<output's name>-logs" beside the output
    bool exclusive = false;  // each task has its node to itself, all its cores rendering
    bool requeue = false;    // Slurm may requeue a task whose node fails or that is preempted
    // A requeued task keeps the frames its earlier attempts wrote and renders
    // only the rest.
    bool resume = true;
    bool dry_run = false;
    bool wait = false;
};

// The CPUs a task books, and the threads it renders with, unless told.
constexpr int kDefaultTaskThreads = 4;

// What a submission runs: the frames as one list, the tasks, the log folder
// and the command line of every task but its chunk.
struct FarmPlan {
    std::string frames;  // --frames text of the whole list
    int64_t frame_count = 0;
    int tasks = 0;
    std::string log_dir;
    std::string job_name;
    int threads = 0;                       // per task; 0 with exclusive: every core of its node
    int64_t memory_mb = 0;                 // booked per task
    std::vector<std::string> render_args;  // after the executable, before --chunk
};

// The memory a task books: what it holds at most while it renders frames of
// a pass of `width` x `height` with `pass_channels` channels at `depth` (three
// frames on their way at once), a still texture and glare of the sizes given
// (0 x 0 without), and the process itself; in MB, rounded up to 256 MB.
int64_t task_memory_mb(int64_t width, int64_t height, int pass_channels, PixelDepth depth,
                       const std::vector<std::pair<int64_t, int64_t>>& stills);

// Checks the options for a farm (absolute paths, one of --nodes and
// --frames-per-task, a partition and time limit Slurm can take, a log folder
// its directives can name), the render's own arguments as every task will
// check them (the render plan, its assignments set on `effect`) and its
// files over the whole run, and the headers of the first and last pass
// frames as a task reads them (a part, layer, view or channels the pass
// lacks), and works out the plan. Throws UsageError or FileError, with the
// message a task would give.
FarmPlan plan_farm(Effect& effect, const FarmOptions& options);

// The sbatch array script of a plan. Every word of the task's command line
// is quoted for the shell, so no file name or value can run anything.
std::string slurm_script(const FarmOptions& options, const FarmPlan& plan);

// Submits the plan (or, with dry_run, prints its script to `out`), and with
// `wait` waits for the array and prints a summary. Returns the exit status:
// 0 when submitted (and, with wait, every frame written).
int run_farm_slurm(Effect& effect, const FarmOptions& options, std::FILE* out);

}  // namespace velora::cli
