// The bench programs' command lines, read with CLI11. A usage error is said in
// one line and answered with status 2, as the torvia command answers it.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

namespace velora::bench {

// Reads argv into app's options. Returns -1 to go on; otherwise the status to
// exit with: 0 after --help, 2 after a usage error.
inline int parse_options(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        const std::string& path = app.get_name();  // argv[0], once parsing began
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::fprintf(stderr, "%s: %s (see --help)\n", name.c_str(), e.what());
        return 2;
    }
    return -1;
}

// What an app that allows extras left over (Google Benchmark's own options,
// --benchmark_filter=...) as an argv of its own behind the program's name,
// for benchmark::Initialize. `texts` holds the strings it points into.
inline std::vector<char*> benchmark_argv(const CLI::App& app, char* program, std::vector<std::string>& texts) {
    texts = app.remaining();
    std::vector<char*> argv{program};
    for (std::string& t : texts) argv.push_back(t.data());
    return argv;
}

}  // namespace velora::bench
