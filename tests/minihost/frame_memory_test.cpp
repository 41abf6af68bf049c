// The blocks kept between frames: a block given back serves the next request
// of its size, the spares never exceed their limit, and small blocks are never
// kept; narrow with --gtest_filter='FrameMemory.*'.
#include <gtest/gtest.h>

#include <cstdint>

#include "minihost/frame_memory.h"

namespace velora::minihost {
namespace {

// Sets the spare limit for one test and puts the previous one back.
class FrameMemory : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = spare_frame_memory();
        set_spare_frame_memory(0);
    }
    void TearDown() override { set_spare_frame_memory(before_); }
    static constexpr size_t kBlock = 3 * kFrameBlockBytes;

private:
    size_t before_ = 0;
};

TEST_F(FrameMemory, ABlockGivenBackServesTheNextRequestOfItsSize) {
    set_spare_frame_memory(2 * kBlock);
    void* a = frame_allocate(kBlock);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    frame_release(a, kBlock);
    EXPECT_EQ(spare_frame_bytes(), kBlock);
    void* other = frame_allocate(kBlock + 64);  // another size is not served from it
    EXPECT_NE(other, a);
    void* again = frame_allocate(kBlock);
    EXPECT_EQ(again, a);
    EXPECT_EQ(spare_frame_bytes(), 0u);
    frame_release(other, kBlock + 64);
    frame_release(again, kBlock);
}

TEST_F(FrameMemory, SparesStayWithinTheLimitOldestFreedFirst) {
    set_spare_frame_memory(2 * kBlock);
    void* blocks[3] = {frame_allocate(kBlock), frame_allocate(kBlock), frame_allocate(kBlock)};
    for (void* b : blocks) frame_release(b, kBlock);
    EXPECT_EQ(spare_frame_bytes(), 2 * kBlock);
    // The newest are kept: they come back newest first.
    void* first = frame_allocate(kBlock);
    void* second = frame_allocate(kBlock);
    EXPECT_EQ(first, blocks[2]);
    EXPECT_EQ(second, blocks[1]);
    frame_release(first, kBlock);
    frame_release(second, kBlock);
    set_spare_frame_memory(kBlock);  // lowering the limit frees at once
    EXPECT_EQ(spare_frame_bytes(), kBlock);
    set_spare_frame_memory(0);
    EXPECT_EQ(spare_frame_bytes(), 0u);
}

TEST_F(FrameMemory, SmallAndOversizedBlocksAreNotKept) {
    set_spare_frame_memory(2 * kBlock);
    void* small = frame_allocate(kFrameBlockBytes - 1);
    frame_release(small, kFrameBlockBytes - 1);
    void* huge = frame_allocate(3 * kBlock);  // larger than the limit itself
    frame_release(huge, 3 * kBlock);
    EXPECT_EQ(spare_frame_bytes(), 0u);
}

TEST_F(FrameMemory, AVectorOverTheAllocatorReusesItsBlock) {
    set_spare_frame_memory(kBlock);
    const unsigned char* first = nullptr;
    {
        UnwrittenBytes bytes(kBlock);
        bytes[kBlock - 1] = 1;
        first = bytes.data();
    }
    UnwrittenBytes again(kBlock);
    EXPECT_EQ(again.data(), first);
    FrameFloats zeros(16, 0.0f);  // small: from the heap, value-initialised as ever
    for (float f : zeros) EXPECT_EQ(f, 0.0f);
}

}  // namespace
}  // namespace velora::minihost
