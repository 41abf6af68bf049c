// Runs the real `torvia` executable and captures what it printed and how it
// ended.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velora::test {

struct RunResult {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline std::string shell_word(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Whether `torvia` runs under an address-space limit at all: a sanitizer's
// shadow memory reserves terabytes of it.
inline bool address_space_limits_apply() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

// Runs `torvia ARGS...` with `env` ("NAME=VALUE" words) added to its
// environment; its output is captured in files of `scratch`. A non-zero
// `address_space_mb` runs it under that address-space limit (ulimit -v).
inline RunResult run_torvia(const std::vector<std::string>& args, const std::string& scratch,
                            const std::vector<std::string>& env = {}, long address_space_mb = 0) {
    std::string cmd = address_space_mb > 0 ? "ulimit -v " + std::to_string(address_space_mb * 1024) + " && env" : "env";
    for (const std::string& e : env) cmd += " " + shell_word(e);
    cmd += " " + shell_word(TORVIA_EXE);
    for (const std::string& a : args) cmd += " " + shell_word(a);
    const std::string out = scratch + "/.stdout", err = scratch + "/.stderr";
    cmd += " >" + shell_word(out) + " 2>" + shell_word(err) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    RunResult r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

}  // namespace velora::test
