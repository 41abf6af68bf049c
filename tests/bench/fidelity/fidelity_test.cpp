// The fidelity bench's region and part of a pixel, its seams, its reading of scenes.json, its
// reading of a Cycles multilayer EXR as `torvia render` reads it, and of the
// peers' renders beside it.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fidelity/cycles.h"
#include "bench/fidelity/scene.h"

namespace velora::fidelity {
namespace {

// ---- regions -----------------------------------------------------------------

struct RegionCase {
    const char* name;
    float coverage;  // of the centre pixel of a 5 x 5 frame, the others covered
    double texels;   // its texels per pixel
    Region expected;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const RegionCase kRegionCases[] = {
    {"magnified", 1.0f, 0.5, Region::Below1},
    {"just_below_one", 1.0f, 0.999, Region::Below1},
    {"one_texel", 1.0f, 1.0, Region::To1_5},
    {"just_below_one_and_a_half", 1.0f, 1.499, Region::To1_5},
    {"one_and_a_half", 1.0f, 1.5, Region::To8},
    {"just_below_eight", 1.0f, 7.999, Region::To8},
    {"eight", 1.0f, 8.0, Region::From8},
    {"nan_scale", 1.0f, kNaN, Region::Below1},
    {"partial_coverage_is_an_edge", 0.5f, 3.0, Region::Edges},
    {"rounding_below_one_is_not_an_edge", 1.0f - 1e-6f, 3.0, Region::To8},
};

class Regions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(Regions, CentrePixel) {
    const RegionCase& c = GetParam();
    std::vector<float> coverage(25, 1.0f);
    std::vector<double> texels(25, 3.0);
    coverage[12] = c.coverage;
    texels[12] = c.texels;
    const std::vector<Region> r = classify_regions(5, 5, coverage, texels);
    EXPECT_EQ(r[12], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Regions, ::testing::ValuesIn(kRegionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An edge takes the pixels next to it, uncovered or whole, and those only;
// uncovered pixels away from an edge are scored nowhere.
TEST(Regions, EdgeNeighbourhood) {
    // 6 x 3: column 0 uncovered, column 1 partial, columns 2 to 5 covered.
    const int32_t w = 6, h = 3;
    std::vector<float> coverage(static_cast<size_t>(w) * h, 1.0f);
    std::vector<double> texels(coverage.size(), 10.0);
    for (int32_t y = 0; y < h; ++y) {
        coverage[static_cast<size_t>(y) * w] = 0.0f;
        coverage[static_cast<size_t>(y) * w + 1] = 0.3f;
        coverage[static_cast<size_t>(y) * w + 5] = 0.0f;
    }
    const std::vector<Region> r = classify_regions(w, h, coverage, texels);
    for (int32_t y = 0; y < h; ++y) {
        const Region* row = &r[static_cast<size_t>(y) * w];
        EXPECT_EQ(row[0], Region::Edges) << "row " << y;
        EXPECT_EQ(row[1], Region::Edges) << "row " << y;
        EXPECT_EQ(row[2], Region::Edges) << "row " << y;
        EXPECT_EQ(row[3], Region::From8) << "row " << y;
        EXPECT_EQ(row[4], Region::From8) << "row " << y;
        EXPECT_EQ(row[5], Region::None) << "row " << y;  // a hard edge to nothing is no coverage edge
    }
}

// ---- seams and parts -----------------------------------------------------------

// A 24 x 6 pass over a 100 x 100 texture from straight U, V and coverage per
// pixel, stored premultiplied as a renderer writes it.
struct Straight {
    double u, v, coverage;
};

template <typename Fn>
Pass make_pass(Fn&& at) {
    Pass p;
    p.width = 24;
    p.height = 6;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const Straight s = at(x, y);
            p.u.push_back(static_cast<float>(s.u * s.coverage));
            p.v.push_back(static_cast<float>(s.v * s.coverage));
            p.coverage.push_back(static_cast<float>(s.coverage));
        }
    return p;
}

// The columns seam_pixels marks, when it marks the same ones in every row
// (else a note that it does not).
std::string marked_columns(const Pass& p, const std::vector<uint8_t>& seams) {
    std::string first;
    for (int32_t y = 0; y < p.height; ++y) {
        std::string row;
        for (int32_t x = 0; x < p.width; ++x)
            if (seams[p.index(x, y)]) row += (row.empty() ? "" : ",") + std::to_string(x);
        if (y == 0) first = row;
        else if (row != first) return "row " + std::to_string(y) + " differs: " + row;
    }
    return first;
}

struct SeamCase {
    const char* name;
    Straight (*at)(int32_t x, int32_t y);
    const char* columns;  // marked in every row
};

// U grows 2 texels a pixel and V 0.5, off the texture's axes.
Straight ramp(int32_t x, int32_t y) { return {0.6 + 0.02 * x, 0.3 + 0.005 * x + 0.02 * y, 1.0}; }

const SeamCase kSeamCases[] = {
    // U runs to 1 at column 12 and starts again at 0; column 12 holds the
    // blend of both sides, as a renderer's pixel filter leaves it. The pairs
    // 11-12 and 12-13 jump, so 10 to 14 lie within 2 px.
    {"jump_with_a_blended_pixel",
     [](int32_t x, int32_t y) {
         Straight s = ramp(x, y);
         if (x == 12) s.u = 0.5;
         if (x > 12) s.u -= 1.0;
         return s;
     },
     "10,11,12,13,14"},
    {"jump_between_two_pixels",
     [](int32_t x, int32_t y) {
         Straight s = ramp(x, y);
         if (x >= 12) s.u -= 1.0;
         return s;
     },
     "10,11,12,13"},
    // Steps of 25 texels a pixel are the mapping itself, not a jump.
    {"strongly_minified_ramp",
     [](int32_t x, int32_t y) {
         return Straight{0.25 * x, 0.1 * y, 1.0};
     },
     ""},
    // U turning back is a fold of the mapping: its steps stay small.
    {"fold",
     [](int32_t x, int32_t y) {
         Straight s = ramp(x, y);
         if (x > 12) s.u = 0.84 - 0.02 * (x - 12);
         return s;
     },
     ""},
    // Premultiplied edge pixels read straight lie on the ramp, and the
    // uncovered background beyond holds no coordinates to jump to.
    {"screen_edge",
     [](int32_t x, int32_t y) {
         Straight s = ramp(x, y);
         if (x == 17) s.coverage = 0.6;
         if (x == 18) s.coverage = 0.2;
         if (x > 18) s = {0.0, 0.0, 0.0};
         return s;
     },
     ""},
};

class Seams : public ::testing::TestWithParam<SeamCase> {};

TEST_P(Seams, MarkedWithinTwoPixelsOfAJumpOnly) {
    const SeamCase& c = GetParam();
    const Pass p = make_pass(c.at);
    EXPECT_EQ(marked_columns(p, seam_pixels(p, 100, 100)), c.columns);
}

INSTANTIATE_TEST_SUITE_P(Cases, Seams, ::testing::ValuesIn(kSeamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Seams, JumpAlongAColumn) {
    // V jumps from 1 to 0 between rows 2 and 3: rows 1 to 4 are marked, in
    // every column.
    const Pass p = make_pass([](int32_t x, int32_t y) {
        return Straight{0.2 + 0.02 * x, y < 3 ? 0.95 + 0.02 * y : 0.02 * (y - 3), 1.0};
    });
    const std::vector<uint8_t> seams = seam_pixels(p, 100, 100);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            EXPECT_EQ(seams[p.index(x, y)], y >= 1 && y <= 4 ? 1 : 0) << x << ", " << y;
}

TEST(Parts, SeamsFirstThenPartialCoverageThenTheInterior) {
    const std::vector<float> coverage{1.0f, 0.5f, 1.0f, 0.5f, 0.0f, 1.0f - 1e-6f, 1e-5f, 1.0f};
    const std::vector<uint8_t> seams{0, 0, 1, 1, 1, 0, 0, 0};
    const std::vector<Part> expected{Part::Interior, Part::Edge,     Part::Seam, Part::Seam,
                                     Part::None,     Part::Interior, Part::None, Part::Interior};
    EXPECT_EQ(classify_parts(8, 1, coverage, seams), expected);
}

// ---- scenes.json ---------------------------------------------------------------

const char* const kSet = R"({"card": "card.exr", "width": 32, "height": 16, "samples": 64, "seed": 1,
  "pixel_filter": "Blackman-Harris", "pixel_filter_width": 1.5, "blender": "3.4.1",
  "scenes": [{"name": "flat", "file": "flat/render.exr",
              "truth": ["ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B", "ViewLayer.Combined.A"],
              "uv": ["ViewLayer.UV.U", "ViewLayer.UV.V", "ViewLayer.UV.A"], "notes": "a plane"}]})";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the fixture");
    return text.replace(at, from.size(), to);
}

TEST(ScenesJson, ReadsEveryField) {
    const CyclesSet s = parse_cycles_set(replaced(kSet, "\"Blackman-Harris\"", "\"GAUSSIAN\""), "x.json", "dir");
    EXPECT_EQ(s.card, "card.exr");
    EXPECT_EQ(s.width, 32);
    EXPECT_EQ(s.height, 16);
    EXPECT_EQ(s.samples, 64);
    EXPECT_EQ(s.filter.shape, PixelFilter::Gaussian);
    EXPECT_EQ(s.filter.width, 1.5);
    ASSERT_EQ(s.scenes.size(), 1u);
    EXPECT_EQ(s.scenes[0].file, "flat/render.exr");
    EXPECT_EQ(s.scenes[0].truth[3], "ViewLayer.Combined.A");
    EXPECT_EQ(s.scenes[0].uv[2], "ViewLayer.UV.A");
}

struct JsonFault {
    const char* name;
    const char* from;
    const char* to;
    const char* message;  // part of the error
};

const JsonFault kJsonFaults[] = {
    {"missing_width", "\"width\": 32,", "", "missing \"width\""},
    {"width_a_string", "\"width\": 32", "\"width\": \"32\"", "\"width\" is not an integer"},
    {"missing_scene_truth", "\"truth\"", "\"truths\"", "missing \"scenes[0].truth\""},
    {"two_uv_channels", ", \"ViewLayer.UV.A\"]", "]", "\"scenes[0].uv\" is not 3 channel names"},
    {"unknown_filter", "\"Blackman-Harris\"", "\"Mitchell\"", "\"pixel_filter\" \"Mitchell\" is none"},
    {"width_out_of_range", "\"pixel_filter_width\": 1.5", "\"pixel_filter_width\": 0", "outside the effect's"},
    {"no_scenes", "\"scenes\": [", "\"scenes\": [], \"x\": [", "\"scenes\" is empty"},
    {"not_json", "{\"card\"", "{card", "not JSON"},
};

class ScenesJsonFaults : public ::testing::TestWithParam<JsonFault> {};

TEST_P(ScenesJsonFaults, SayWhichField) {
    const JsonFault& f = GetParam();
    try {
        parse_cycles_set(replaced(kSet, f.from, f.to), "dir/scenes.json", "dir");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("dir/scenes.json: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScenesJsonFaults, ::testing::ValuesIn(kJsonFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a Cycles file -------------------------------------------------------------

// A 32 x 16 multilayer EXR as Blender writes one (its channel order):
// Combined R, G, B, A and UV A, U, V. Pixel (x, y) has U = x / 64, V = 1 -
// y / 32 and coverage 1, except column 0, half covered (U and V
// premultiplied); the Combined values encode the pixel.
std::string write_fixture(const std::filesystem::path& dir) {
    const int w = 32, h = 16;
    std::filesystem::create_directories(dir / "flat");
    const std::string path = (dir / "flat" / "render.exr").string();
    OIIO::ImageSpec spec(w, h, 7, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B", "ViewLayer.Combined.A",
                         "ViewLayer.UV.A",       "ViewLayer.UV.U",       "ViewLayer.UV.V"};
    std::vector<float> px(static_cast<size_t>(w) * h * 7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &px[(static_cast<size_t>(y) * w + x) * 7];
            const float c = x == 0 ? 0.5f : 1.0f;
            p[0] = 0.01f * x;
            p[1] = 0.01f * y;
            p[2] = 0.25f;
            p[3] = c;
            p[4] = c;
            p[5] = c * x / 64.0f;
            p[6] = c * (1.0f - y / 32.0f);
        }
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, px.data()) || !out->close())
        throw std::runtime_error("cannot write " + path);
    return path;
}

TEST(CyclesFile, ReadAsTheCommandLineReadsIt) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "fidelity_cycles_file";
    write_fixture(dir);
    const CyclesSet set = parse_cycles_set(kSet, "scenes.json", dir.string());
    const CyclesScene s = read_cycles_scene(set, set.scenes[0], 64, 32);

    // The truth is the Combined pass.
    EXPECT_FLOAT_EQ(s.truth.rgb[3 * (2 * 32 + 5) + 0], 0.05f);
    EXPECT_FLOAT_EQ(s.truth.rgb[3 * (2 * 32 + 5) + 1], 0.02f);
    EXPECT_FLOAT_EQ(s.truth.coverage[0], 0.5f);

    // The effect is offered the UV layer as R, G, B, not the Combined pass.
    EXPECT_TRUE(s.chosen);
    EXPECT_EQ(s.taken, (UVChannelNames{"ViewLayer.UV.U", "ViewLayer.UV.V", "ViewLayer.UV.A"}));
    ASSERT_EQ(s.held.channels.size(), 3u);
    EXPECT_EQ(s.held.channels[0].name, "R");
    EXPECT_FLOAT_EQ(s.held.channels[0].at(5, 2), 5.0f / 64.0f);
    EXPECT_FLOAT_EQ(s.held.channels[2].at(0, 2), 0.5f);
    EXPECT_TRUE(s.always.empty());
    const InspectInput in = inspect_input(s);
    EXPECT_EQ(in.channels[1].file_name, "ViewLayer.UV.V");

    // One texel per pixel along U on a 64-texel card, half a texel along V
    // on a 32-texel one: the longer axis gives 1, the half-covered column
    // too once its U is divided by its coverage.
    const std::vector<double> t = texels_per_pixel(s.pass, 64, 32);
    EXPECT_NEAR(t[2 * 32 + 5], 1.0, 1e-5);
    EXPECT_NEAR(t[2 * 32 + 0], 1.0, 1e-5);

    // An entry naming a channel the file lacks says which.
    CyclesEntry wrong = set.scenes[0];
    wrong.truth[0] = "ViewLayer.Beauty.R";
    try {
        read_cycles_scene(set, wrong, 64, 32);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no channel 'ViewLayer.Beauty.R'"), std::string::npos) << e.what();
    }
}

// ---- peers' renders ---------------------------------------------------------

// A w x h float EXR of the channels named, every pixel `values`.
void write_flat(const std::string& path, int w, int h, const std::vector<std::string>& names,
                const std::vector<float>& values) {
    OIIO::ImageSpec spec(w, h, static_cast<int>(names.size()), OIIO::TypeDesc::FLOAT);
    spec.channelnames = names;
    std::vector<float> px;
    for (int i = 0; i < w * h; ++i) px.insert(px.end(), values.begin(), values.end());
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, px.data()) || !out->close())
        throw std::runtime_error("cannot write " + path);
}

TEST(PeerRender, ReadStraightAsARenderIsScored) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "fidelity_peers";
    write_fixture(dir);
    const CyclesSet set = parse_cycles_set(kSet, "scenes.json", dir.string());
    EXPECT_EQ(peer_path(set, set.scenes[0], kPeers[2]), (dir / "flat" / "peer-mapuv.exr").string());

    // Absent: no render, the column says n/a.
    EXPECT_TRUE(read_peer(peer_path(set, set.scenes[0], kPeers[0]), 32, 16).empty());

    // Premultiplied in the file, straight as read: scored against a truth
    // of the same premultiplied colour it is exact, and a pixel of alpha 0
    // holds nothing.
    const std::string half = (dir / "flat" / "half.exr").string();
    write_flat(half, 32, 16, {"R", "G", "B", "A"}, {0.1f, 0.2f, 0.3f, 0.5f});
    const std::vector<float> p = read_peer(half, 32, 16);
    ASSERT_EQ(p.size(), 4u * 32 * 16);
    EXPECT_FLOAT_EQ(p[4 * 7 + 0], 0.2f);
    EXPECT_FLOAT_EQ(p[4 * 7 + 2], 0.6f);
    EXPECT_FLOAT_EQ(p[4 * 7 + 3], 0.5f);
    Truth truth;
    truth.width = 32;
    truth.height = 16;
    truth.rgb.assign(3 * 32 * 16, 0.0f);
    truth.coverage.assign(32 * 16, 0.5f);
    for (size_t i = 0; i < truth.coverage.size(); ++i) {
        truth.rgb[3 * i] = 0.1f;
        truth.rgb[3 * i + 1] = 0.2f;
        truth.rgb[3 * i + 2] = 0.3f;
    }
    EXPECT_GT(psnr(truth, p), 120.0);
    const std::string empty = (dir / "flat" / "empty.exr").string();
    write_flat(empty, 32, 16, {"R", "G", "B", "A"}, {0.4f, 0.4f, 0.4f, 0.0f});
    const std::vector<float> e = read_peer(empty, 32, 16);
    EXPECT_EQ(e[4 * 9 + 0], 0.0f);
    EXPECT_EQ(e[4 * 9 + 3], 0.0f);

    // A file of another frame, or without alpha, says so.
    write_flat(half, 16, 16, {"R", "G", "B", "A"}, {0.1f, 0.2f, 0.3f, 0.5f});
    write_flat(empty, 32, 16, {"R", "G", "B"}, {0.1f, 0.2f, 0.3f});
    for (const auto& [path, says] :
         {std::pair<std::string, const char*>{half, "not the scene's 32 x 16"}, {empty, "not R, G, B and A"}}) {
        try {
            read_peer(path, 32, 16);
            ADD_FAILURE() << path << ": no error";
        } catch (const std::runtime_error& err) {
            EXPECT_NE(std::string(err.what()).find(says), std::string::npos) << err.what();
        }
    }
}

}  // namespace
}  // namespace velora::fidelity
