// Reading a small pass whose header holds one large string attribute (the
// size of a Cryptomatte manifest): the reader's header checks and the
// library's header parse, beside the library opening the same file through its
// own buffered reader. Each size is a file of its own in the temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imageio/image_file.h"

namespace {

using namespace velora;

std::string pass_with_attribute(int64_t bytes) {
    const std::string path =
        "/tmp/torvia-bench-header-" + std::to_string(::getpid()) + "-" + std::to_string(bytes) + ".exr";
    OIIO::ImageSpec spec(32, 32, 3, OIIO::TypeDesc::FLOAT);
    spec.attribute("manifest", std::string(static_cast<size_t>(bytes), 'x'));
    std::vector<float> pixels(32 * 32 * 3, 0.5f);
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
        std::abort();
    return path;
}

void BM_ReadPass(benchmark::State& state) {
    const std::string path = pass_with_attribute(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(imageio::read_image(path, "UV pass"));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
}

void BM_LibraryOpen(benchmark::State& state) {
    const std::string path = pass_with_attribute(state.range(0));
    for (auto _ : state) {
        auto in = OIIO::ImageInput::open(path);
        if (!in) std::abort();
        benchmark::DoNotOptimize(in->spec().width);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
}

BENCHMARK(BM_ReadPass)->Arg(1 << 22)->Arg(1 << 26)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryOpen)->Arg(1 << 22)->Arg(1 << 26)->Unit(benchmark::kMillisecond);

}  // namespace
