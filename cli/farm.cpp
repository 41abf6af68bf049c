#include "cli/farm.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "cli/render_job.h"
#include "inspect/shell_quote.h"

extern char** environ;

namespace velora::cli {

using imageio::FileError;

using imageio::Alpha;
namespace {

namespace fs = std::filesystem;

// A word for a bash script: always single-quoted, so that nothing in it
// (spaces, quotes, $, backquotes, newlines, a leading #) means anything to
// the shell.
std::string script_word(const std::string& word) { return shell_quote(word, Quoting::Always); }

bool only(const std::string& text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

constexpr const char* kNameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-";

// The name of the output without its frame field and extension:
// "/shots/comp.####.exr" gives "comp".
std::string output_stem(const std::string& output) {
    std::string name = fs::path(output).filename().string();
    if (const auto p = find_pattern(name)) name = p->prefix + p->suffix;
    name = fs::path(name).replace_extension().string();
    while (!name.empty() && (name.back() == '.' || name.back() == '_' || name.back() == '-')) name.pop_back();
    return name.empty() ? "frames" : name;
}

std::string alpha_word(Alpha a) {
    switch (a) {
        case Alpha::Straight: return "straight";
        case Alpha::Premultiplied: return "premultiplied";
        default: return "";
    }
}

// A program run without a shell, its standard output captured.
struct Ran {
    int status = -1;  // exit status; -1 when it could not run or was killed
    std::string out;
};

Ran run_program(const std::vector<std::string>& args) {
    int pipe_fd[2];
    Ran r;
    if (::pipe2(pipe_fd, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fd[1]);
    if (rc == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            r.out.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(pipe_fd[0]);
    if (rc != 0) return r;
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    return r;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string join_frames(const std::vector<int>& frames) {
    std::string out;
    for (size_t i = 0; i < frames.size(); ++i) out += (i ? ", " : "") + std::to_string(frames[i]);
    return out;
}

// What one task left behind: the status line its script writes at the end
// ("exit STATUS ms MILLISECONDS"), absent when the task never got there.
struct TaskStatus {
    bool ended = false;
    int exit_status = 0;
    long long ms = 0;
};

TaskStatus read_status(const std::string& path) {
    TaskStatus t;
    std::ifstream in(path);
    std::string word_exit, word_ms;
    if (in >> word_exit >> t.exit_status >> word_ms >> t.ms && word_exit == "exit" && word_ms == "ms") t.ended = true;
    return t;
}

std::string status_path(const FarmPlan& plan, const std::string& job, int task) {
    return (fs::path(plan.log_dir) / (job + "-task-" + std::to_string(task) + ".status")).string();
}

std::string log_path(const FarmPlan& plan, const std::string& job, int task) {
    return (fs::path(plan.log_dir) / (job + "-task-" + std::to_string(task) + ".log")).string();
}

// The frames a task's log says it wrote: torvia logs a line for each.
int64_t frames_logged(const std::string& path) {
    std::ifstream in(path);
    int64_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("torvia: frame ") && line.find(": wrote ") != std::string::npos) ++n;
    return n;
}

// Waits until no task of the job is pending or running.
void wait_for(const std::string& job) {
    int failures = 0;
    for (;;) {
        const Ran q = run_program({"squeue", "--noheader", "--array", "--jobs=" + job, "--format=%i"});
        if (q.status == 0 && trimmed(q.out).empty()) return;
        // squeue fails for a job the controller no longer knows, which has
        // ended; a controller that does not answer for a while is taken the
        // same way rather than waited for without end.
        failures = q.status == 0 ? 0 : failures + 1;
        if (failures >= 30) return;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// The summary of a finished array; returns 0 when every frame is written.
int summarise(const FarmOptions& o, const FarmPlan& plan, const std::string& job, double seconds, std::FILE* out) {
    const FrameList frames = parse_frames(plan.frames);
    int64_t written = 0;
    long long task_ms = 0;
    int64_t rendered = 0;  // this run, as the tasks' logs say
    std::vector<std::string> problems;
    for (int k = 1; k <= plan.tasks; ++k) {
        const FrameList chunk = chunk_frames(frames, {k, plan.tasks});
        std::vector<int> missing;
        for (std::optional<int> at = chunk.first(); at; at = chunk.after(*at)) {
            const int f = *at;
            std::error_code ec;
            if (fs::exists(name_for_frame(o.render.output, f), ec)) ++written;
            else missing.push_back(f);
        }
        const TaskStatus t = read_status(status_path(plan, job, k));
        if (t.ended) task_ms += t.ms;
        rendered += frames_logged(log_path(plan, job, k));
        if (missing.empty() && (!t.ended || t.exit_status == 0)) continue;
        std::string why;
        if (!t.ended) why = "ended without finishing (cancelled, out of time, or its node lost)";
        else if (t.exit_status >= 128) why = "stopped by signal " + std::to_string(t.exit_status - 128);
        else why = "exit status " + std::to_string(t.exit_status);
        const std::string range = chunk.empty() ? "no frames"
                                                : "frames " + std::to_string(*chunk.first()) + "-" +
                                                      std::to_string(*chunk.at(chunk.count() - 1));
        problems.push_back("  task " + std::to_string(k) + " (" + range + "): " + why + "; " +
                           (missing.empty() ? std::string("all its frames are written")
                                            : std::to_string(missing.size()) + " missing: " + join_frames(missing)) +
                           "\n    log: " + log_path(plan, job, k));
    }
    std::fprintf(out, "Job %s: %lld of %lld frames of %s written, in %.1f s", job.c_str(),
                 static_cast<long long>(written), static_cast<long long>(plan.frame_count), o.render.output.c_str(),
                 seconds);
    if (rendered > 0 && task_ms > 0)
        std::fprintf(out, "; %lld rendered, %.2f s of task time a frame", static_cast<long long>(rendered),
                     task_ms / 1000.0 / static_cast<double>(rendered));
    std::fprintf(out, "\n");
    for (const std::string& p : problems) std::fprintf(out, "%s\n", p.c_str());
    if (written == plan.frame_count) return problems.empty() ? 0 : kExitFarm;
    std::fprintf(out, "%lld frames failed. Submit the same command with --skip-existing to render only those.\n",
                 static_cast<long long>(plan.frame_count - written));
    return kExitFarm;
}

// The log folder: one made here, or an existing folder of this user's that
// no one else may write to, so that nobody can plant a name in it for the
// script, the tasks' logs or their status files to be written through.
void prepare_log_folder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const fs::path dir(path);
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) throw FileError("cannot make the log folder '" + path + "': " + ec.message());
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw FileError("cannot make the log folder '" + path + "': " + std::strerror(errno));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw FileError("cannot use the log folder '" + path + "': " + std::strerror(errno));
    const std::string other = "; choose a folder of your own with --log-dir";
    if (S_ISLNK(st.st_mode)) throw FileError("the log folder '" + path + "' is a symbolic link" + other);
    if (!S_ISDIR(st.st_mode)) throw FileError("the log folder '" + path + "' is not a folder" + other);
    if (st.st_uid != ::geteuid()) throw FileError("the log folder '" + path + "' belongs to another user" + other);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        throw FileError("the log folder '" + path + "' may be written by other users" + other);
}

// Writes the script under a fresh name in the log folder (made with
// O_EXCL, so never through a link); returns its path.
std::string write_script(const FarmPlan& plan, const std::string& script) {
    std::string path = (fs::path(plan.log_dir) / (plan.job_name + ".XXXXXX.sbatch")).string();
    const int fd = ::mkostemps(path.data(), 7, O_CLOEXEC);
    if (fd < 0) throw FileError("cannot write a script in '" + plan.log_dir + "': " + std::strerror(errno));
    size_t done = 0;
    while (done < script.size()) {
        const ssize_t n = ::write(fd, script.data() + done, script.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            throw FileError("cannot write '" + path + "': " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw FileError("cannot write '" + path + "': " + std::strerror(error));
    }
    return path;
}

}  // namespace

int64_t task_memory_mb(int64_t width, int64_t height, int pass_channels, PixelDepth depth,
                       const std::vector<std::pair<int64_t, int64_t>>& stills) {
    const double sample = depth == PixelDepth::Float32 ? 4 : depth == PixelDepth::Bits16 ? 2 : 1;
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    // A frame on its way: the pass's pixels, the result and the picture
    // written, the pass's channels as floats, and a band of the file.
    const double frame = pixels * (3 * 4 * sample + 4.0 * std::max(pass_channels, 3)) + (32 << 20);
    double bytes = 3 * frame + (256 << 20);
    for (const auto& [w, h] : stills) bytes += static_cast<double>(w) * static_cast<double>(h) * 4 * sample * 2;
    const double quantum = 256 << 20;
    return static_cast<int64_t>(std::ceil(bytes / quantum)) * 256;
}

FarmPlan plan_farm(Effect& effect, const FarmOptions& o) {
    const RenderOptions& r = o.render;
    // The nodes see the files through a shared folder, never this machine's
    // working directory.
    for (const auto& [flag, path] :
         {std::pair{"--uv", &r.uv}, std::pair{"--texture", &r.texture}, std::pair{"--glare", &r.glare},
          std::pair{"-o", &r.output}, std::pair{"--colorconfig", &r.colorconfig}, std::pair{"--log-dir", &o.log_dir},
          std::pair{"--module", &o.module}}) {
        if (!path->empty() && !fs::path(*path).is_absolute())
            throw UsageError(std::string(flag) + " '" + *path +
                             "' is a relative path; the farm's nodes need absolute paths to files they share "
                             "(such as '" +
                             (fs::current_path() / *path).lexically_normal().string() + "')");
    }
    if (!r.chunk.empty()) throw UsageError("--chunk is for one task; the farm gives every task its chunk");
    if ((o.nodes > 0) == (o.frames_per_task > 0)) throw UsageError("give either --nodes N or --frames-per-task K");
    if (!o.partition.empty() &&
        !only(o.partition, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.,-"))
        throw UsageError("--partition '" + o.partition + "': a partition name has letters, digits and _ . , -");
    if (!o.time.empty() && !only(o.time, "0123456789:-") && o.time != "UNLIMITED" && o.time != "INFINITE")
        throw UsageError("--time '" + o.time +
                         "': give minutes, MM:SS, HH:MM:SS, D-HH, D-HH:MM, D-HH:MM:SS or UNLIMITED");

    // The render's own arguments are checked here, before anything is
    // submitted, as each task would check them, and its files over the
    // whole run: a task sees only its chunk, so it could not tell that its
    // output is a file another task reads.
    const RenderPlan render = plan_render(effect, r, InputFiles::Check, [](const std::string& text) {
        std::fprintf(stderr, "torvia: warning: %s\n", text.c_str());
    });
    const FrameList& frames = render.frames;
    if (frames.empty())
        throw UsageError("a farm renders a sequence: give --frames, or a UV pass name with a frame pattern");

    // The first and the last frame's pass, headers only, as the tasks will
    // read them: a part, layer, view or channels the pass lacks is refused
    // here, with the message every task would fail with. Their sizes and the
    // still layers' give the memory a task books.
    int64_t width = 0, height = 0;
    int pass_channels = 0;
    PixelDepth depth = r.depth.value_or(PixelDepth::Bits8);
    // Frames whose output --skip-existing keeps are not read by any task.
    std::vector<int> checked;
    const auto rendered = [&](int64_t i) { return !output_kept(r, frame_name(r.output, *frames.at(i))); };
    for (int64_t i = 0; i < frames.count(); ++i)
        if (rendered(i)) {
            checked.push_back(*frames.at(i));
            break;
        }
    for (int64_t i = frames.count() - 1; i >= 0 && !checked.empty(); --i)
        if (rendered(i)) {
            if (*frames.at(i) != checked.front()) checked.push_back(*frames.at(i));
            break;
        }
    for (const int frame : checked) {
        const std::string name = frame_name(r.uv, frame);
        std::error_code ec;
        // A frame that is not there fails alone under --continue-on-error.
        if (r.continue_on_error && !fs::exists(name, ec)) continue;
        const imageio::FileImage header = imageio::read_image_header(name, "UV pass", r.uv_part);
        check_pass_header(effect, render, header);
        width = std::max<int64_t>(width, header.width);
        height = std::max<int64_t>(height, header.height);
        pass_channels = std::max(pass_channels, static_cast<int>(header.channels.size()));
        // The deepest of the two, when the pass's own depth is rendered at.
        const auto bytes = [](PixelDepth d) { return d == PixelDepth::Float32 ? 4 : d == PixelDepth::Bits16 ? 2 : 1; };
        if (!r.depth && bytes(header.natural_depth()) > bytes(depth)) depth = header.natural_depth();
    }
    std::vector<std::pair<int64_t, int64_t>> stills;
    for (const auto& [role, path, frame] : {std::tuple{"texture", &r.texture, render.texture_frame(frames.first())},
                                            std::tuple{"glare", &r.glare, frames.first()}}) {
        if (path->empty()) continue;
        const std::string name = frame_name(*path, frame);
        std::error_code ec;
        if (!fs::exists(name, ec)) continue;
        const imageio::FileImage header = imageio::read_image_header(name, role);
        stills.emplace_back(header.width, header.height);
    }

    FarmPlan plan;
    plan.frames = frames_text(frames);
    plan.frame_count = frames.count();
    const int64_t tasks = o.nodes > 0 ? o.nodes : (plan.frame_count + o.frames_per_task - 1) / o.frames_per_task;
    plan.tasks = static_cast<int>(std::min<int64_t>(tasks, plan.frame_count));
    const std::string stem = output_stem(r.output);
    plan.log_dir = o.log_dir.empty() ? (fs::path(r.output).parent_path() / (stem + "-logs")).string() : o.log_dir;
    // Slurm reads the log path from a directive and expands % in it.
    for (char c : plan.log_dir)
        if (c == '"' || c == '\\' || c == '%' || static_cast<unsigned char>(c) < 0x20)
            throw UsageError("the log folder '" + plan.log_dir +
                             "' holds a character Slurm cannot take in a log path (\", \\, % or a control "
                             "character); choose another with --log-dir");
    // The job is named after the shot, as the output names it: the name
    // squeue and the accounting show.
    for (char c : o.job_name.empty() ? stem : o.job_name) plan.job_name += std::strchr(kNameChars, c) && c ? c : '_';
    if (plan.job_name.empty() || plan.job_name.front() == '-' || plan.job_name.front() == '.')
        plan.job_name.insert(0, "torvia-");
    plan.threads = o.threads > 0 ? o.threads : o.exclusive ? 0 : kDefaultTaskThreads;
    plan.memory_mb = o.mem_bytes > 0 ? (o.mem_bytes + (1 << 20) - 1) >> 20
                                     : task_memory_mb(width, height, pass_channels, depth, stills);

    std::vector<std::string>& a = plan.render_args;
    a = {"render", "--module", o.module, "--uv", r.uv};
    if (r.uv_part >= 0) a.insert(a.end(), {"--uv-part", std::to_string(r.uv_part)});
    if (!r.texture.empty()) a.insert(a.end(), {"--texture", r.texture});
    if (!r.glare.empty()) a.insert(a.end(), {"--glare", r.glare});
    a.insert(a.end(), {"-o", r.output, "--frames", plan.frames});
    for (const std::string& s : r.sets) a.insert(a.end(), {"--set", s});
    if (o.depth_bits) a.insert(a.end(), {"--depth", r.half ? std::string("16f") : std::to_string(*o.depth_bits)});
    if (!r.compression.empty()) a.insert(a.end(), {"--compression", r.compression});
    if (r.no_metadata) a.push_back("--no-metadata");
    if (r.texture_frame_offset != 0)
        a.insert(a.end(), {"--texture-frame-offset", std::to_string(r.texture_frame_offset)});
    if (!alpha_word(r.alpha).empty()) a.insert(a.end(), {"--alpha", alpha_word(r.alpha)});
    for (const auto& [option, value] :
         {std::pair{"--texture-colorspace", &r.texture_colorspace},
          std::pair{"--glare-colorspace", &r.glare_colorspace}, std::pair{"--output-colorspace", &r.output_colorspace},
          std::pair{"--colorconfig", &r.colorconfig}, std::pair{"--uv-layer", &r.uv_layer},
          std::pair{"--uv-channels", &r.uv_channels}, std::pair{"--view", &r.view}})
        if (!value->empty()) a.insert(a.end(), {option, *value});
    if (r.keep_channels) a.push_back("--keep-channels");
    if (r.skip_existing) a.push_back("--skip-existing");
    if (r.continue_on_error) a.push_back("--continue-on-error");
    if (plan.threads > 0) a.insert(a.end(), {"--threads", std::to_string(plan.threads)});
    if (!o.max_memory.empty()) a.insert(a.end(), {"--max-memory", o.max_memory});
    return plan;
}

std::string slurm_script(const FarmOptions& o, const FarmPlan& plan) {
    std::ostringstream s;
    s << "#!/bin/bash\n";
    // A comment ends at a line break, whatever quotes it holds.
    std::string shown = o.render.output;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    s << "# " << plan.frame_count << " frames of " << shown << " in " << plan.tasks
      << " tasks, one chunk of the frames each.\n";
    s << "#SBATCH --job-name=" << plan.job_name << "\n";
    s << "#SBATCH --array=1-" << plan.tasks << "\n";
    s << "#SBATCH --output=\"" << (fs::path(plan.log_dir) / "%A-task-%a.log").string() << "\"\n";
    if (!o.partition.empty()) s << "#SBATCH --partition=" << o.partition << "\n";
    if (!o.time.empty()) s << "#SBATCH --time=" << o.time << "\n";
    // A task books the cores it renders on and the memory its frames take;
    // a node of its own only when asked.
    if (plan.threads > 0) s << "#SBATCH --cpus-per-task=" << plan.threads << "\n";
    s << "#SBATCH --mem=" << plan.memory_mb << "M\n";
    if (o.exclusive) s << "#SBATCH --exclusive\n";
    if (o.requeue) s << "#SBATCH --requeue\n";
    // A requeued task goes on writing the same log.
    s << "#SBATCH --open-mode=append\n";
    s << "\n";
    s << "log_dir=" << script_word(plan.log_dir) << "\n";
    s << "start=$(date +%s%N)\n";
    if (o.resume) {
        // The task's first attempt marks when it began; a requeued attempt
        // keeps the frames written since and renders the rest. The mark is
        // made under a fresh name and renamed into place, so that no name
        // planted in the log folder is written through.
        s << "resume=()\n"
             "began=\"$log_dir/${SLURM_ARRAY_JOB_ID}-task-${SLURM_ARRAY_TASK_ID}.began\"\n"
             "if [ \"${SLURM_RESTART_COUNT:-0}\" -gt 0 ] && [ -f \"$began\" ]; then\n"
             "  resume=(--resume-after \"$began\")\n"
             "  echo \"torvia: attempt $((SLURM_RESTART_COUNT + 1)) of the task: the frames written since $(date -r "
             "\"$began\") are kept\" >&2\n"
             "else\n"
             "  began_file=$(mktemp \"$log_dir/.began.XXXXXX\") && mv -f -T \"$began_file\" \"$began\"\n"
             "fi\n";
    }
    // One option to a line; the task's chunk is the one word left unquoted,
    // for the shell to fill in.
    s << script_word(o.torvia);
    for (size_t i = 0; i < plan.render_args.size(); ++i) {
        const std::string& word = plan.render_args[i];
        s << (i > 0 && word.starts_with("-") ? " \\\n  " : " ") << script_word(word);
        if (i == 0) {
            s << " \\\n  --chunk \"${SLURM_ARRAY_TASK_ID}/" << plan.tasks << "\"";
            if (o.resume) s << " \\\n  \"${resume[@]}\"";
        }
    }
    s << "\n";
    s << "status=$?\n";
    // The status line tells the summary that the task ran to its end. It
    // goes to a fresh file renamed into place, so that no name planted in
    // the log folder is written through.
    s << "status_file=$(mktemp \"$log_dir/.status.XXXXXX\") &&\n"
         "  printf 'exit %d ms %d\\n' \"$status\" $(( ($(date +%s%N) - start) / 1000000 )) >\"$status_file\" &&\n"
         "  mv -f -T \"$status_file\" \"$log_dir/${SLURM_ARRAY_JOB_ID}-task-${SLURM_ARRAY_TASK_ID}.status\"\n";
    s << "exit \"$status\"\n";
    return s.str();
}

int run_farm_slurm(Effect& effect, const FarmOptions& o, std::FILE* out) {
    const FarmPlan plan = plan_farm(effect, o);
    const std::string script = slurm_script(o, plan);
    if (o.dry_run) {
        std::fputs(script.c_str(), out);
        return 0;
    }
    prepare_log_folder(plan.log_dir);
    const std::string script_path = write_script(plan, script);
    const auto start = std::chrono::steady_clock::now();
    const Ran submitted = run_program({"sbatch", "--parsable", script_path});
    if (submitted.status < 0) throw FarmError("cannot run sbatch: is Slurm's client installed and on PATH?");
    if (submitted.status != 0) throw FarmError("sbatch refused the job (its message is above)");
    std::string job = trimmed(submitted.out);
    job = job.substr(0, job.find(';'));  // "id;cluster" on a federation
    const std::string cpus =
        plan.threads > 0 ? std::to_string(plan.threads) + (plan.threads == 1 ? " CPU" : " CPUs") : "a whole node";
    std::fprintf(out, "Submitted job %s: %lld frames of %s in %d tasks, each booking %s and %lld MB; logs in %s\n",
                 job.c_str(), static_cast<long long>(plan.frame_count), o.render.output.c_str(), plan.tasks,
                 cpus.c_str(), static_cast<long long>(plan.memory_mb), plan.log_dir.c_str());
    std::fflush(out);
    if (!o.wait) return 0;
    wait_for(job);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summarise(o, plan, job, seconds, out);
}

}  // namespace velora::cli
