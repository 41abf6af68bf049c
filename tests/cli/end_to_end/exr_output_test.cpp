// EXR results a pipeline keeps, through the real `torvia`: half floats, the
// compression chosen (and TIFF's), the pass's header attributes carried on
// (or not, with --no-metadata), an overscan data window kept with the display
// window, and the colour space tag saying what was written.
// Narrow a failure with --gtest_filter='*ExrOutput*'.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <array>
#include <string>
#include <vector>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

using Strings = std::vector<std::string>;

const int kW = 16, kH = 8;

// A UV pass whose U and V sweep the texture, covered everywhere, with a data
// window `over` pixels wider than its display window on every side, and a
// header as a renderer writes it.
// With `window`, the data window is that rectangle (x, y, width, height).
void write_pass(const std::string& path, int over, std::array<int, 4> window = {}) {
    if (window[2] == 0) window = {-over, -over, kW + 2 * over, kH + 2 * over};
    const int w = window[2], h = window[3];
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"R", "G", "B"};
    spec.x = window[0], spec.y = window[1];
    spec.full_x = spec.full_y = 0, spec.full_width = kW, spec.full_height = kH;
    spec.attribute("compression", "piz");
    const unsigned int timecode[2] = {0x01000024u, 0u};  // 01:00:00:24
    spec.attribute("smpte:TimeCode", OIIO::TypeTimeCode, timecode);
    const int fps[2] = {24, 1};
    spec.attribute("FramesPerSecond", OIIO::TypeRational, fps);
    const float camera[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    spec.attribute("worldToCamera", OIIO::TypeMatrix, camera);
    spec.attribute("cycles:samples", "128");
    spec.attribute("colorspace", "Utility - Raw");
    // What a result's own content makes untrue: the views and the pass's
    // description of its channels.
    const char* views[] = {"left"};
    spec.attribute("multiView", OIIO::TypeDesc(OIIO::TypeDesc::STRING, 1), views);
    spec.attribute("ImageDescription", "UV pass: R = U, G = V, B = coverage");
    std::vector<float> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px.insert(px.end(), {(x + 0.5f) / w, 1.0f - (y + 0.5f) / h, 1.0f});
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    out->threads(1);
    ASSERT_TRUE(out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) && out->close())
        << out->geterror();
}

class ExrOutput : public ::testing::Test {
protected:
    TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    void SetUp() override {
        auto tex = make_stored(4, 4, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                tex.at(x, y, 0) = 40 * x + 10, tex.at(x, y, 1) = 40 * y + 10, tex.at(x, y, 3) = 255;
        write_stored(file("tex.png"), tex);
        write_pass(file("pass.exr"), 0);
        write_pass(file("over.exr"), 3);
    }
    RunResult render(const std::string& pass, const std::string& out, const Strings& extra) {
        Strings args = {"render", "-q", "--uv", file(pass), "--texture", file("tex.png"), "-o", file(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_torvia(args, dir.path().string());
    }
    // Every sample of a file, as floats whatever it stores.
    std::vector<float> floats(const std::string& name) {
        auto in = OIIO::ImageInput::open(file(name));
        EXPECT_TRUE(in) << OIIO::geterror();
        if (!in) return {};
        const OIIO::ImageSpec& spec = in->spec();
        std::vector<float> px(spec.image_pixels() * spec.nchannels);
        EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data()));
        return px;
    }
    OIIO::ImageSpec header(const std::string& name) {
        auto in = OIIO::ImageInput::open(file(name));
        EXPECT_TRUE(in) << OIIO::geterror();
        return in ? in->spec() : OIIO::ImageSpec();
    }
};

struct StorageCase {
    const char* name;
    const char* out;
    Strings extra;
    OIIO::TypeDesc type;
    const char* compression;
};

class ExrOutputStorage : public ExrOutput, public ::testing::WithParamInterface<StorageCase> {};

TEST_P(ExrOutputStorage, TypeAndCompression) {
    const StorageCase& c = GetParam();
    const RunResult r = render("pass.exr", c.out, c.extra);
    ASSERT_EQ(r.status, 0) << r.err;
    const OIIO::ImageSpec spec = header(c.out);
    EXPECT_EQ(spec.format, c.type);
    EXPECT_EQ(spec.get_string_attribute("compression"), c.compression);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExrOutputStorage,
    ::testing::Values(
        StorageCase{"default_float_zip", "out.exr", {}, OIIO::TypeDesc::FLOAT, "zip"},
        StorageCase{"half_dwaa", "out.exr", {"--depth", "16f", "--compression", "dwaa"}, OIIO::TypeDesc::HALF, "dwaa"},
        StorageCase{"float_piz", "out.exr", {"--depth", "32", "--compression", "piz"}, OIIO::TypeDesc::FLOAT, "piz"},
        StorageCase{"half_none", "out.exr", {"--depth", "16f", "--compression", "none"}, OIIO::TypeDesc::HALF, "none"},
        StorageCase{"tiff_lzw", "out.tif", {"--compression", "lzw"}, OIIO::TypeDesc::UINT8, "lzw"}),
    [](const auto& info) { return std::string(info.param.name); });

// Half floats hold what float results hold, to half precision.
TEST_F(ExrOutput, HalfFloatsMatchTheFloatResult) {
    ASSERT_EQ(render("pass.exr", "float.exr", {}).status, 0);
    ASSERT_EQ(render("pass.exr", "half.exr", {"--depth", "16f"}).status, 0);
    const std::vector<float> f = floats("float.exr"), h = floats("half.exr");
    ASSERT_EQ(f.size(), h.size());
    for (size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(h[i], f[i], 1e-3) << i;
}

// Results beyond the largest half are stored as it, of their sign, and
// counted, as 8-bit results outside 0..1 are; without it they would be
// infinite. A texel of (1e6, 70000, -1e9) under every pixel.
TEST_F(ExrOutput, HalfFloatsClampAndCountWhatTheyCannotHold) {
    auto tex = make_stored(1, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT);
    tex.at(0, 0, 0) = 1e6, tex.at(0, 0, 1) = 70000, tex.at(0, 0, 2) = -1e9, tex.at(0, 0, 3) = 1;
    write_stored(file("hot.exr"), tex);
    Strings args = {"render",  "-q",  "--uv", file("pass.exr"), "--texture", file("hot.exr"),
                    "--depth", "16f", "-o",   file("half.exr")};
    const RunResult r = run_torvia(args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "torvia: warning: '" + file("half.exr") + "' holds half floats: " + std::to_string(kW * kH * 3) +
                         " values of the results lay beyond +-65504, the largest half, and were clamped to it\n");
    const std::vector<float> h = floats("half.exr");
    ASSERT_EQ(h.size(), size_t{kW * kH * 4});
    for (size_t i = 0; i < h.size(); i += 4) {
        ASSERT_EQ(h[i], 65504.0f) << i;
        ASSERT_EQ(h[i + 1], 65504.0f) << i;
        ASSERT_EQ(h[i + 2], -65504.0f) << i;
    }
}

TEST_F(ExrOutput, UnknownChoicesAreRefusedBeforeAnyWork) {
    const struct {
        const char* out;
        Strings extra;
        std::string message;
    } rows[] = {
        {"out.exr",
         {"--compression", "lzw"},
         "--compression 'lzw': an EXR takes none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab"},
        {"out.tif", {"--compression", "piz"}, "--compression 'piz': a TIFF takes none, lzw, zip, packbits"},
        {"out.png",
         {"--compression", "zip"},
         "--compression 'zip': a png result has no choice of compression (EXR and TIFF have)"},
        {"out.png",
         {"--depth", "16f"},
         "--depth 16f writes half floats, which only an EXR result holds; -o '" + file("out.png") + "' is not one"},
    };
    for (const auto& row : rows) {
        const RunResult r = render("pass.exr", row.out, row.extra);
        EXPECT_EQ(r.status, 2) << row.message;
        EXPECT_EQ(r.err, "torvia: " + row.message + "\n");
    }
    const RunResult depth = render("pass.exr", "out.exr", {"--depth", "24"});
    EXPECT_EQ(depth.status, 2) << depth.err;
}

// The pass's header goes on into the result, but not what the result's own
// content contradicts (its compression, its tools, its colour space, its
// views, its description); the result says what made it and with which
// settings. With --no-metadata none of it goes.
TEST_F(ExrOutput, HeaderAttributesAreCarried) {
    ASSERT_EQ(render("pass.exr", "out.exr", {"--set", "Filter=Nearest", "--set", "Rotation=33"}).status, 0);
    const OIIO::ImageSpec spec = header("out.exr");
    EXPECT_FALSE(spec.find_attribute("multiView"));
    EXPECT_EQ(spec.get_string_attribute("ImageDescription"), "");
    EXPECT_EQ(spec.get_string_attribute("Software"), "Kesto Torvia " TORVIA_VERSION);
    EXPECT_EQ(spec.get_string_attribute("KestoTorviaSettings"), "Rotation=33; Filter=Nearest");
    const OIIO::ParamValue* timecode = spec.find_attribute("smpte:TimeCode");
    ASSERT_TRUE(timecode);
    EXPECT_EQ(static_cast<const unsigned int*>(timecode->data())[0], 0x01000024u);
    const OIIO::ParamValue* fps = spec.find_attribute("FramesPerSecond");
    ASSERT_TRUE(fps);
    EXPECT_EQ(static_cast<const int*>(fps->data())[0], 24);
    const OIIO::ParamValue* camera = spec.find_attribute("worldToCamera", OIIO::TypeMatrix);
    ASSERT_TRUE(camera);
    EXPECT_EQ(static_cast<const float*>(camera->data())[12], 5.0f);
    EXPECT_EQ(spec.get_string_attribute("cycles:samples"), "128");
    EXPECT_EQ(spec.get_string_attribute("compression"), "zip");
    EXPECT_EQ(spec.get_string_attribute("colorspace"), "");

    ASSERT_EQ(render("pass.exr", "bare.exr", {"--no-metadata"}).status, 0);
    const OIIO::ImageSpec bare = header("bare.exr");
    for (const char* name : {"smpte:TimeCode", "FramesPerSecond", "worldToCamera", "cycles:samples", "multiView",
                             "ImageDescription", "Software", "KestoTorviaSettings"})
        EXPECT_FALSE(bare.find_attribute(name)) << name;

    // The defaults: nothing to list.
    ASSERT_EQ(render("pass.exr", "plain.exr", {}).status, 0);
    EXPECT_FALSE(header("plain.exr").find_attribute("KestoTorviaSettings"));
}

// An overscan data window stays in an EXR result, rendered, with the display
// window kept; a PNG result is the display window, as before.
TEST_F(ExrOutput, OverscanIsKept) {
    for (const Strings& extra : {Strings{}, Strings{"--no-metadata"}}) {
        ASSERT_EQ(render("over.exr", "out.exr", extra).status, 0);
        const OIIO::ImageSpec spec = header("out.exr");
        EXPECT_EQ(spec.x, -3);
        EXPECT_EQ(spec.y, -3);
        EXPECT_EQ(spec.width, kW + 6);
        EXPECT_EQ(spec.height, kH + 6);
        EXPECT_EQ(spec.full_x, 0);
        EXPECT_EQ(spec.full_width, kW);
        EXPECT_EQ(spec.full_height, kH);
        // The corner of the overscan holds texture, not zeros.
        EXPECT_GT(floats("out.exr")[3], 0.5f);
    }
    ASSERT_EQ(render("over.exr", "out.png", {}).status, 0);
    const StoredImage png = read_stored(file("out.png"));
    EXPECT_EQ(png.width, kW);
    EXPECT_EQ(png.height, kH);
}

// A data window beside, across or inside the display window: an EXR result
// holds the display and data windows together, every pixel of the pass
// rendered where it lies; a PNG result is the display window, and says how
// many of the pass's pixels it left out.
TEST_F(ExrOutput, OverscanIsKeptWhereverTheDataWindowLies) {
    const struct {
        const char* name;
        std::array<int, 4> data;    // the pass's data window
        std::array<int, 4> result;  // the EXR result's
        int png_cut;                // pixels a PNG result leaves out
    } rows[] = {
        {"beside", {100, 0, 16, 8}, {0, 0, 116, 8}, 128},
        {"across", {8, -2, 16, 8}, {0, -2, 24, 10}, 80},
        {"inside", {4, 2, 8, 4}, {0, 0, kW, kH}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write_pass(file("window.exr"), 0, row.data);
        RunResult r = render("window.exr", "out.exr", {});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const OIIO::ImageSpec spec = header("out.exr");
        EXPECT_EQ((std::array<int, 4>{spec.x, spec.y, spec.width, spec.height}), row.result);
        EXPECT_EQ((std::array<int, 4>{spec.full_x, spec.full_y, spec.full_width, spec.full_height}),
                  (std::array<int, 4>{0, 0, kW, kH}));
        // Every pixel of the pass's data window is rendered (alpha 1), and
        // none outside it.
        const std::vector<float> px = floats("out.exr");
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) {
                const int fx = spec.x + x, fy = spec.y + y;
                const bool in_pass = fx >= row.data[0] && fx < row.data[0] + row.data[2] && fy >= row.data[1] &&
                                     fy < row.data[1] + row.data[3];
                ASSERT_EQ(px[(static_cast<size_t>(y) * spec.width + x) * 4 + 3], in_pass ? 1.0f : 0.0f)
                    << "pixel " << fx << ", " << fy;
            }
        r = render("window.exr", "out.png", {});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, row.png_cut == 0
                             ? std::string()
                             : "torvia: warning: UV pass '" + file("window.exr") + "': " + std::to_string(row.png_cut) +
                                   " pixels of its data window lie outside its display window and are "
                                   "left out: a png result holds the display window only (an EXR result "
                                   "keeps the data window)\n");
    }
}

// The size refused is the picture that would be held, and where the display
// window makes it larger than the data window, the message says so.
TEST_F(ExrOutput, SizeMessageNamesTheWindowThatMakesIt) {
    OIIO::ImageSpec spec(64, 64, 3, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"R", "G", "B"};
    spec.full_width = spec.full_height = 200000;
    std::vector<float> px(64 * 64 * 3, 0.5f);
    auto out = OIIO::ImageOutput::create(file("huge.exr"));
    ASSERT_TRUE(out && out->open(file("huge.exr"), spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) &&
                out->close());
    for (const Strings& args : {Strings{"inspect", file("huge.exr"), "--max-memory", "1G"},
                                Strings{"render", "-q", "--uv", file("huge.exr"), "--texture", file("tex.png"), "-o",
                                        file("out.exr"), "--max-memory", "1G"}}) {
        const RunResult r = run_torvia(args, dir.path().string());
        EXPECT_EQ(r.status, 5) << args[0];
        // inspect counts its analysis beside the picture.
        EXPECT_EQ(r.err, "torvia: cannot read UV pass '" + file("huge.exr") +
                             "': the 200000x200000 picture (its display window; the data window is 64x64) needs " +
                             (args[0] == "inspect" ? "3662110" : "1525879") +
                             " MB, more than the memory limit of 1024 MB (see --max-memory)\n")
            << args[0];
    }
}

// The tag says what was written: the output colour space, the working space
// when only the inputs were converted, nothing when nothing was.
TEST_F(ExrOutput, ColourSpaceTagSaysWhatWasWritten) {
    const struct {
        Strings extra;
        const char* tag;
    } rows[] = {{{"--output-colorspace", "sRGB"}, "sRGB"},
                // The config's own name, not the name as typed.
                {{"--output-colorspace", "rec709"}, "Rec709"},
                {{"--output-colorspace", "SRGB"}, "sRGB"},
                {{"--texture-colorspace", "sRGB"}, "linear"},
                {{}, ""}};
    for (const auto& row : rows) {
        ASSERT_EQ(render("pass.exr", "out.exr", row.extra).status, 0);
        EXPECT_EQ(header("out.exr").get_string_attribute("colorspace"), row.tag)
            << (row.extra.empty() ? "" : row.extra.back());
    }
}

}  // namespace
}  // namespace velora::test
