// The suites: the basic suite acquiring and releasing by name and version
// (and refusing what it lacks or is told to refuse), the channel suite over a
// layer's named float channels, and iterate_generic on the host's threads.
// Narrow a failure with --gtest_filter='Acquire.*' (or Suites, Channels).
#include <atomic>
#include <cstring>

#include "probe_fixture.h"

namespace velora::minihost {
namespace {

using testing::Probe;

using Suites = Probe;

struct AcquireCase {
    const char* name;
    const char* suite;
    A_long version;
    bool refuse;  // the fault plan refuses this suite by name
    bool served;
};

class Acquire : public Probe, public ::testing::WithParamInterface<AcquireCase> {};

TEST_P(Acquire, ServesExactlyTheSuitesItHas) {
    const AcquireCase& c = GetParam();
    Faults faults;
    if (c.refuse) faults.refuse_suite(c.suite);
    SPErr acquired = -1, released = -1;
    const void* table = &acquired;
    CommandResult r = inside(
        [&](PF_InData* in, PF_OutData*) {
            acquired = in->pica_basicP->AcquireSuite(c.suite, c.version, &table);
            if (acquired == 0) released = in->pica_basicP->ReleaseSuite(c.suite, c.version);
        },
        faults);
    if (c.served) {
        EXPECT_EQ(acquired, 0);
        EXPECT_NE(table, nullptr);
        EXPECT_EQ(released, 0);
        EXPECT_EQ(r.accounting.lent_count(Loan::Suite), 1);
        EXPECT_EQ(r.accounting.returned_count(Loan::Suite), 1);
    } else {
        EXPECT_EQ(acquired, kSuiteNotFound);
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(r.accounting.lent_count(Loan::Suite), 0);
    }
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

const AcquireCase kAcquireCases[] = {
    {"world_2", kPFWorldSuite, 2, false, true},
    {"channel_1", kPFChannelSuite1, 1, false, true},
    {"iterate_2", kPFIterate8Suite, 2, false, true},
    {"world_other_version", kPFWorldSuite, 1, false, false},
    {"iterate_newer_version", kPFIterate8Suite, 3, false, false},
    {"unknown_name", "PF Nonsense Suite", 1, false, false},
    {"name_case_matters", "pf world suite", 2, false, false},
    {"refused_on_purpose", kPFIterate8Suite, 2, true, false},
};
INSTANTIATE_TEST_SUITE_P(Suites, Acquire, ::testing::ValuesIn(kAcquireCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Suites, AHeldSuiteAndAStrayReleaseShow) {
    SPErr stray = 0;
    CommandResult r = inside([&](PF_InData* in, PF_OutData*) {
        const void* s = nullptr;
        in->pica_basicP->AcquireSuite(kPFWorldSuite, 2, &s);
        in->pica_basicP->AcquireSuite(kPFWorldSuite, 2, &s);
        in->pica_basicP->ReleaseSuite(kPFWorldSuite, 2);
        stray = in->pica_basicP->ReleaseSuite(kPFChannelSuite1, 1);
    });
    EXPECT_EQ(stray, kSuiteNotHeld);
    ASSERT_EQ(r.accounting.outstanding.size(), 1u) << r.accounting.describe();
    EXPECT_NE(r.accounting.outstanding[0].find("PF World Suite"), std::string::npos);
    EXPECT_EQ(r.accounting.misuse.size(), 1u);
    EXPECT_EQ(r.accounting.count(Call::AcquireSuite), 2);
    EXPECT_EQ(r.accounting.count(Call::ReleaseSuite), 2);
}

// ---- the channel suite --------------------------------------------------------

class Channels : public Probe {
protected:
    void SetUp() override {
        Probe::SetUp();
        Layer input{Image(3, 2, Depth::Bits8), {}};
        Channel r = Channel::make("uv.R", 3, 2);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) r.at(x, y) = static_cast<float>(10 * y + x) + 0.5f;
        Channel rgb = Channel::make("P", 3, 2);
        rgb.dimension = 3;
        rgb.values.assign(3 * 2 * 3, 1.0f);
        Channel doubles = Channel::make("D", 3, 2);
        doubles.data_type = PF_DataType_DOUBLE;
        Channel empty = Channel::make("E", 3, 2);
        empty.values.clear();
        input.channels = {r, rgb, doubles, empty};
        host.set_layer(0, input);
    }

    // Runs `f` with the channel suite acquired (and released after).
    CommandResult with_suite(const std::function<void(PF_InData*, const PF_ChannelSuite1*)>& f, Faults faults = {}) {
        return inside(
            [&](PF_InData* in, PF_OutData*) {
                const void* s = nullptr;
                ASSERT_EQ(in->pica_basicP->AcquireSuite(kPFChannelSuite1, 1, &s), 0);
                f(in, static_cast<const PF_ChannelSuite1*>(s));
                in->pica_basicP->ReleaseSuite(kPFChannelSuite1, 1);
            },
            faults);
    }
};

TEST_F(Channels, DescribesEveryChannelInOrder) {
    std::vector<PF_ChannelDesc> descs;
    A_long count = -1, texture_count = -1;
    PF_Boolean found_past_end = 1;
    PF_Err not_layer = 0;
    CommandResult r = with_suite([&](PF_InData* in, const PF_ChannelSuite1* cs) {
        ASSERT_EQ(cs->PF_GetLayerChannelCount(in->effect_ref, 0, &count), 0);
        for (A_long i = 0; i < count; ++i) {
            PF_Boolean found = 0;
            PF_ChannelRef ref;
            PF_ChannelDesc desc;
            ASSERT_EQ(cs->PF_GetLayerChannelIndexedRefAndDesc(in->effect_ref, 0, i, &found, &ref, &desc), 0);
            EXPECT_TRUE(found);
            descs.push_back(desc);
        }
        PF_ChannelRef ref;
        PF_ChannelDesc desc;
        cs->PF_GetLayerChannelIndexedRefAndDesc(in->effect_ref, 0, count, &found_past_end, &ref, &desc);
        cs->PF_GetLayerChannelCount(in->effect_ref, testing::kTextureLayer, &texture_count);
        not_layer = cs->PF_GetLayerChannelCount(in->effect_ref, testing::kAmount, &count);
    });
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    ASSERT_EQ(descs.size(), 4u);
    EXPECT_STREQ(descs[0].name, "uv.R");
    EXPECT_EQ(descs[0].data_type, PF_DataType_FLOAT);
    EXPECT_EQ(descs[0].dimension, 1);
    EXPECT_EQ(descs[1].dimension, 3);
    EXPECT_EQ(descs[2].data_type, PF_DataType_DOUBLE);
    EXPECT_FALSE(found_past_end);
    EXPECT_EQ(texture_count, 0) << "a layer set to none has no channels";
    EXPECT_EQ(not_layer, PF_Err_INVALID_INDEX);
}

TEST_F(Channels, ChecksOutFullSizeFloatChunks) {
    std::vector<float> values;
    PF_ChannelChunk chunk{}, rgb{}, empty{};
    bool handle_points_at_data = false;
    CommandResult r = with_suite([&](PF_InData* in, const PF_ChannelSuite1* cs) {
        auto checkout = [&](A_long index, PF_ChannelChunk* out) {
            PF_Boolean found = 0;
            PF_ChannelRef ref;
            PF_ChannelDesc desc;
            cs->PF_GetLayerChannelIndexedRefAndDesc(in->effect_ref, 0, index, &found, &ref, &desc);
            ASSERT_EQ(cs->PF_CheckoutLayerChannel(in->effect_ref, &ref, 0, 1, 24, PF_DataType_FLOAT, out), 0);
        };
        checkout(0, &chunk);
        checkout(1, &rgb);
        checkout(3, &empty);
        const auto* f = static_cast<const float*>(chunk.dataPV);
        values.assign(f, f + 6);
        handle_points_at_data = chunk.dataH && *chunk.dataH == chunk.dataPV;
        for (PF_ChannelChunk* c : {&chunk, &rgb, &empty})
            EXPECT_EQ(cs->PF_CheckinLayerChannel(in->effect_ref, &c->channel_ref, c), 0);
    });
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    EXPECT_EQ(chunk.widthL, 3);
    EXPECT_EQ(chunk.heightL, 2);
    EXPECT_EQ(chunk.dimensionL, 1);
    EXPECT_EQ(chunk.row_bytesL, 12);
    EXPECT_EQ(chunk.data_type, PF_DataType_FLOAT);
    EXPECT_EQ(values, (std::vector<float>{0.5f, 1.5f, 2.5f, 10.5f, 11.5f, 12.5f}));
    EXPECT_TRUE(handle_points_at_data);
    EXPECT_EQ(rgb.dimensionL, 3);
    EXPECT_EQ(rgb.row_bytesL, 36);
    EXPECT_EQ(empty.dataPV, nullptr);
    EXPECT_EQ(r.accounting.lent_count(Loan::Channel), 3);
    EXPECT_EQ(r.accounting.returned_count(Loan::Channel), 3);
}

TEST_F(Channels, UnreturnedAndDoubleCheckinsShow) {
    PF_Err second = 0;
    CommandResult r = with_suite([&](PF_InData* in, const PF_ChannelSuite1* cs) {
        PF_Boolean found = 0;
        PF_ChannelRef ref;
        PF_ChannelDesc desc;
        cs->PF_GetLayerChannelIndexedRefAndDesc(in->effect_ref, 0, 0, &found, &ref, &desc);
        PF_ChannelChunk a{}, b{};
        cs->PF_CheckoutLayerChannel(in->effect_ref, &ref, 0, 1, 24, PF_DataType_FLOAT, &a);
        cs->PF_CheckoutLayerChannel(in->effect_ref, &ref, 0, 1, 24, PF_DataType_FLOAT, &b);
        cs->PF_CheckinLayerChannel(in->effect_ref, &ref, &a);
        second = cs->PF_CheckinLayerChannel(in->effect_ref, &ref, &a);
    });
    EXPECT_EQ(second, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(r.accounting.outstanding.size(), 1u) << r.accounting.describe();
    EXPECT_EQ(r.accounting.misuse.size(), 1u);
}

TEST_F(Channels, StayAtFullSizeAtHalfResolution) {
    A_long width = 0;
    on([&](PF_Cmd cmd, PF_InData* in, PF_OutData*, void*) -> PF_Err {
        if (cmd != PF_Cmd_SMART_RENDER)
            return cmd == PF_Cmd_SMART_PRE_RENDER ? PF_Err{PF_Err_NONE} : PF_Err{kProbeUnhandled};
        const void* s = nullptr;
        in->pica_basicP->AcquireSuite(kPFChannelSuite1, 1, &s);
        auto* cs = static_cast<const PF_ChannelSuite1*>(s);
        PF_Boolean found = 0;
        PF_ChannelRef ref;
        PF_ChannelDesc desc;
        cs->PF_GetLayerChannelIndexedRefAndDesc(in->effect_ref, 0, 0, &found, &ref, &desc);
        PF_ChannelChunk c{};
        cs->PF_CheckoutLayerChannel(in->effect_ref, &ref, 0, 1, 24, PF_DataType_FLOAT, &c);
        width = c.widthL;
        cs->PF_CheckinLayerChannel(in->effect_ref, &ref, &c);
        in->pica_basicP->ReleaseSuite(kPFChannelSuite1, 1);
        return PF_Err_NONE;
    });
    FrameRequest request;
    request.downsample_x = request.downsample_y = {1, 2};
    const FrameResult r = host.render(request);
    EXPECT_EQ(width, 3);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

// ---- the iterate suite ----------------------------------------------------------

TEST_F(Suites, IterateRunsEveryRowOnTheHostsThreads) {
    host.set_threads(3);
    struct Rows {
        std::atomic<int> hits[64];
        std::atomic<int> bad{0};
        PF_InData* in;
    } rows{};
    PF_Err err = -1;
    CommandResult r = inside([&](PF_InData* in, PF_OutData*) {
        rows.in = in;
        const void* s = nullptr;
        ASSERT_EQ(in->pica_basicP->AcquireSuite(kPFIterate8Suite, 2, &s), 0);
        err = static_cast<const PF_Iterate8Suite2*>(s)->iterate_generic(
            64, &rows, [](void* refcon, A_long thread, A_long i, A_long n) -> PF_Err {
                auto* rs = static_cast<Rows*>(refcon);
                if (thread < 0 || thread >= 3 || n != 64) ++rs->bad;
                ++rs->hits[i];
                // Callbacks on any thread reach the command's callbacks.
                return rs->in->inter.abort(rs->in->effect_ref);
            });
        in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 2);
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(rows.bad.load(), 0);
    for (auto& h : rows.hits) EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(r.accounting.count(Call::Abort), 64);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

TEST_F(Suites, WorldSuiteKnowsOnlyTheHostsWorlds) {
    PF_Err foreign = 0;
    inside([&](PF_InData* in, PF_OutData*) {
        const void* s = nullptr;
        in->pica_basicP->AcquireSuite(kPFWorldSuite, 2, &s);
        PF_EffectWorld mine{};
        PF_PixelFormat f = 0;
        foreign = static_cast<const PF_WorldSuite2*>(s)->PF_GetPixelFormat(&mine, &f);
        in->pica_basicP->ReleaseSuite(kPFWorldSuite, 2);
    });
    EXPECT_EQ(foreign, PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
}  // namespace velora::minihost
