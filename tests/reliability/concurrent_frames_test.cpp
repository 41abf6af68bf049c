// The host may render several frames at once through one loaded module.
// Different frames rendered concurrently from several threads must each equal
// the same frame rendered alone.
// Narrow a failure with --gtest_filter='ConcurrentFrames.*'.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "scenes.h"

namespace velora::test {
namespace {

// Renders six different frames one at a time to get reference images, then renders two copies of
// each at once, one thread per copy, through the same host. Every concurrent result must match its
// reference pixel for pixel and leave its accounting balanced. Frames and references are linked by
// position alone, so the order in which they are appended matters.
struct Job {
    const char* name;
    void (*scene)(mh::Host&);
    mh::Depth depth;
    const char* output;
};

TEST(ConcurrentFrames, EachEqualsItsFrameRenderedAlone) {
    mh::Host host;
    host.set_threads(4);
    ASSERT_EQ(host.open(module_path()), "");
    const Job jobs[] = {
        {"channels_float", channels_scene, mh::Depth::Float32, "Mapped texture"},
        {"channels_clean_uv", channels_scene, mh::Depth::Bits16, "Clean UV"},
        {"layer_8", layer_scene, mh::Depth::Bits8, "Mapped texture"},
        {"layer_diag_uv", layer_scene, mh::Depth::Float32, "Diagnostic: UV"},
        {"layer_16", layer_scene, mh::Depth::Bits16, "Mapped texture"},
        {"channels_mask", channels_scene, mh::Depth::Bits8, "Diagnostic: mask"},
    };
    std::vector<mh::Frame> frames;
    std::vector<mh::Image> alone;
    for (const Job& job : jobs) {
        job.scene(host);
        choose(host, "Output", job.output);
        mh::FrameRequest request;
        request.depth = job.depth;
        const mh::FrameResult r = host.render(request);
        // Stops the test while no thread has started yet, so an early return leaves none unjoined.
        ASSERT_EQ(r.error, 0) << job.name;
        alone.push_back(r.output);
        // Both copies are taken while this job's scene is still set on the host, since the next
        // job resets it. Job k's copies land at 2k and 2k + 1.
        for (int copy = 0; copy < 2; ++copy) frames.push_back(host.frame(request));
    }

    // Sized before any thread starts, so each thread writes its own elements and the vectors never
    // reallocate.
    std::vector<mh::CommandResult> pre(frames.size()), render(frames.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run.
    for (size_t i = 0; i < frames.size(); ++i)
        threads.emplace_back([&, i] {
            pre[i] = frames[i].pre_render();
            render[i] = frames[i].smart_render();
        });
    for (std::thread& t : threads) t.join();

    for (size_t i = 0; i < frames.size(); ++i) {
        // Undoes the pairing: frame 5 belongs to job 2, "layer_8", as copy 1.
        const Job& job = jobs[i / 2];
        EXPECT_EQ(pre[i].error, 0) << job.name;
        EXPECT_EQ(render[i].error, 0) << job.name;
        ASSERT_NE(frames[i].output(), nullptr) << job.name;
        EXPECT_TRUE(frames[i].output()->same_pixels(alone[i / 2])) << job.name << " copy " << i % 2;
        EXPECT_TRUE(pre[i].balanced() && render[i].balanced()) << job.name;
    }
}

}  // namespace
}  // namespace velora::test
