// The real `torvia` writing where writing fails, and reading what it must not
// read or must not trust: a full disk (a small tmpfs of the test's own), names
// planted in the output folder, temporary files left behind by killed runs,
// FIFOs, devices, cut-short and crafted files.
// Narrow a failure with --gtest_filter='FullDisk.*' (or Files, CutShort).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineOutputPart.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A float pass of noise in U and V with full coverage: its diagnostic output
// compresses badly, so every format writes many kilobytes.
void write_noise_pass(const std::string& path, int size = 128) {
    auto pass = make_stored(size, size, {"R", "G", "B"}, OIIO::TypeDesc::FLOAT);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) pass.at(x, y, 0) = u(rng), pass.at(x, y, 1) = u(rng), pass.at(x, y, 2) = 1;
    write_stored(path, pass);
}

void write_card(const std::string& path) {
    auto tex = make_stored(8, 8, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c) tex.at(x, y, c) = (x * 31 + y * 17 + c * 50) % 256;
    write_stored(path, tex);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A process id that is not running: a child that has exited and been reaped.
pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

class Files : public ::testing::Test {
public:
    TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    RunResult run(const Strings& args, const Strings& env = {}, long address_space_mb = 0) {
        return run_torvia(args, dir.path().string(), env, address_space_mb);
    }
};

// A tmpfs of a few hundred kilobytes at dir/full, filled up to `free_bytes`
// by a filler file; unmounted at the end.
class FullDisk : public Files {
protected:
    void SetUp() override {
        fs::create_directory(mount_point());
        if (::mount("tmpfs", mount_point().c_str(), "tmpfs", 0, "size=512k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(mount_point().c_str(), MNT_DETACH);
    }
    std::string mount_point() const { return file("full"); }
    std::string on_disk(const std::string& name) const { return mount_point() + "/" + name; }
    // Fills the disk, then frees about `free_bytes` of it again.
    void fill(off_t free_bytes) {
        const std::string filler = on_disk("filler");
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {}
        const off_t end = ::lseek(fd, 0, SEEK_END);
        ASSERT_EQ(::ftruncate(fd, end > free_bytes ? end - free_bytes : 0), 0);
        ::close(fd);
    }

private:
    bool mounted_ = false;
};

// Every format's writer, with no room or room for only part of the frame:
// status 3 naming the file, the earlier file as it was, no temporary left.
TEST_F(FullDisk, WriteFailsLoudlyAndKeepsTheEarlierFile) {
    write_noise_pass(file("pass.exr"));
    for (const char* ext : {".png", ".jpg", ".exr", ".tif"})
        for (const off_t room : {off_t{0}, off_t{8192}}) {
            SCOPED_TRACE(std::string(ext) + " with " + std::to_string(room) + " bytes free");
            const std::string out = on_disk(std::string("out") + ext);
            std::ofstream(out) << "previous";
            fill(room);
            const RunResult r =
                run({"render", "-q", "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV", "-o", out});
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_NE(r.err.find("torvia: cannot write '" + out + "': No space left on device"), std::string::npos)
                << r.err;
            EXPECT_EQ(slurp(out), "previous");
            EXPECT_EQ(names_in(mount_point()), (std::set<std::string>{"filler", fs::path(out).filename().string()}));
            fs::remove(on_disk("filler"));
            fs::remove(out);
        }
}

// The heatmap of `torvia inspect` is written the same way.
TEST_F(FullDisk, HeatmapWriteFailsLoudly) {
    write_noise_pass(file("pass.exr"));
    write_card(file("card.png"));
    const std::string heat = on_disk("heat.png");
    std::ofstream(heat) << "previous";
    fill(0);
    const RunResult r = run({"inspect", file("pass.exr"), "--texture", file("card.png"), "--heatmap", heat});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("torvia: cannot write '" + heat + "': No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(heat), "previous");
    EXPECT_EQ(names_in(mount_point()), (std::set<std::string>{"filler", "heat.png"}));
}

// Links planted in the output folder, at the name earlier versions used for
// their temporary file and at a name of the current form, are never written
// through nor removed, and what they point at stays as it was.
TEST_F(Files, PlantedLinksAreNotFollowed) {
    write_noise_pass(file("pass.exr"));
    fs::create_directory(file("out"));
    std::ofstream(file("victim")) << "precious";
    const std::string dead = std::to_string(dead_pid());
    for (const std::string& name : Strings{".frame.png.torvia-" + dead, ".torvia-" + dead + "-abcdef"})
        fs::create_symlink(file("victim"), file("out/" + name));
    const RunResult r =
        run({"render", "-q", "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV", "-o", file("out/frame.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(file("victim")), "precious");
    EXPECT_EQ(names_in(file("out")),
              (std::set<std::string>{".frame.png.torvia-" + dead, ".torvia-" + dead + "-abcdef", "frame.png"}));
}

// Temporary files of runs that were killed are removed by the next run into
// the folder; those of a process still running (this one) stay.
TEST_F(Files, TemporariesOfDeadRunsAreRemoved) {
    write_noise_pass(file("pass.exr"), 8);
    fs::create_directory(file("out"));
    const std::string dead = std::to_string(dead_pid()), live = std::to_string(::getpid());
    for (const std::string& name :
         Strings{".torvia-" + dead + "-Ab12Cd", ".frame.png.torvia-" + dead, ".torvia-" + live + "-Ab12Cd",
                 ".torvia-notapid-Ab12Cd", "keep.torvia-" + dead})
        std::ofstream(file("out/" + name)) << "left";
    const RunResult r =
        run({"render", "-q", "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV", "-o", file("out/frame.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(file("out")), (std::set<std::string>{".torvia-" + live + "-Ab12Cd", ".torvia-notapid-Ab12Cd",
                                                            "keep.torvia-" + dead, "frame.png"}));
}

// Any name the filesystem takes can be an output: the temporary's name does
// not grow with it.
TEST_F(Files, LongestOutputNameIsWritten) {
    write_noise_pass(file("pass.exr"), 8);
    const std::string name = std::string(255 - 4, 'n') + ".png";
    const RunResult r =
        run({"render", "-q", "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV", "-o", file(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pass.exr", name}));
}

// --- Reading ---

// A picture of noise in the given format and compression, written straight
// through the library with that compression.
void write_compressed(const std::string& path, const std::string& compression, OIIO::TypeDesc type, int channels = 4,
                      bool tiled = false, bool bigtiff = false) {
    const int w = 96, h = 200;
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    out->threads(1);
    OIIO::ImageSpec spec(w, h, channels, type);
    if (!compression.empty()) spec.attribute("compression", compression);
    if (tiled) spec.tile_width = spec.tile_height = 32;
    if (bigtiff) spec.attribute("tiff:bigtiff", 1);
    std::vector<float> data(static_cast<size_t>(w) * h * channels);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : data) v = u(rng);
    ASSERT_TRUE(out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, data.data()) && out->close())
        << out->geterror();
}

void cut(const std::string& from, const std::string& to, size_t bytes) {
    const std::string all = slurp(from);
    std::ofstream(to, std::ios::binary) << all.substr(0, std::min(bytes, all.size()));
}

struct CutCase {
    const char* name;
    const char* ext;
    const char* compression;
    OIIO::TypeDesc type;
    int channels;
    bool tiled;
    bool bigtiff = false;
};

class CutShort : public Files, public ::testing::WithParamInterface<CutCase> {};

// A file cut short is an error of its own, as the pass and as the texture,
// at every length: never a partial picture, never a crash. The zip TIFF
// crashed in the library's decoding threads, which the tool leaves at their
// default count here.
TEST_P(CutShort, IsRefused) {
    const CutCase& c = GetParam();
    const std::string whole = file(std::string("whole") + c.ext), part = file(std::string("part") + c.ext);
    write_compressed(whole, c.compression, c.type, c.channels, c.tiled, c.bigtiff);
    write_noise_pass(file("pass.exr"), 8);
    write_card(file("card.png"));
    const size_t size = fs::file_size(whole);
    ASSERT_EQ(run({"inspect", whole}).status, 0);
    for (const size_t keep : {size * 7 / 100, size / 3, size * 9 / 10, size - 1}) {
        SCOPED_TRACE(std::to_string(keep) + " of " + std::to_string(size) + " bytes");
        cut(whole, part, keep);
        RunResult r = run({"inspect", part});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("torvia: cannot read UV pass '" + part + "': the file is cut short"), std::string::npos)
            << r.err;
        if (keep != size - 1) continue;
        r = run({"render", "-q", "--uv", file("pass.exr"), "--texture", part, "-o", file("out.exr")});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("torvia: cannot read texture '" + part + "': the file is cut short"), std::string::npos)
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CutShort,
                         ::testing::Values(CutCase{"tiff_zip", ".tif", "zip", OIIO::TypeDesc::UINT8, 4, false},
                                           CutCase{"tiff_zip_float", ".tif", "zip", OIIO::TypeDesc::FLOAT, 3, false},
                                           CutCase{"tiff_lzw", ".tif", "lzw", OIIO::TypeDesc::UINT16, 4, false},
                                           CutCase{"tiff_none", ".tif", "none", OIIO::TypeDesc::UINT8, 3, false},
                                           CutCase{"tiff_zip_tiled", ".tif", "zip", OIIO::TypeDesc::UINT8, 4, true},
                                           CutCase{"bigtiff_zip", ".tif", "zip", OIIO::TypeDesc::UINT8, 4, false, true},
                                           CutCase{"bigtiff_none", ".tif", "none", OIIO::TypeDesc::UINT16, 3, false,
                                                   true},
                                           CutCase{"png", ".png", "", OIIO::TypeDesc::UINT8, 4, false},
                                           CutCase{"jpeg", ".jpg", "", OIIO::TypeDesc::UINT8, 3, false},
                                           CutCase{"exr_zip", ".exr", "zip", OIIO::TypeDesc::FLOAT, 3, false},
                                           CutCase{"exr_piz", ".exr", "piz", OIIO::TypeDesc::HALF, 4, false},
                                           CutCase{"exr_none", ".exr", "none", OIIO::TypeDesc::FLOAT, 3, false},
                                           CutCase{"exr_tiled", ".exr", "zip", OIIO::TypeDesc::FLOAT, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zip TIFF whose strips hold damaged data (within the file) reads as an
// error or as some picture, never a crash.
TEST_F(Files, DamagedZipTiffDoesNotCrash) {
    write_compressed(file("whole.tif"), "zip", OIIO::TypeDesc::UINT8);
    const std::string all = slurp(file("whole.tif"));
    std::mt19937 rng(11);
    for (int round = 0; round < 8; ++round) {
        std::string bad = all;
        for (int k = 0; k < 20; ++k) bad[400 + rng() % (bad.size() - 400)] ^= static_cast<char>(1 + rng() % 255);
        std::ofstream(file("bad.tif"), std::ios::binary) << bad;
        const RunResult r = run({"inspect", file("bad.tif")});
        EXPECT_TRUE(r.status == 0 || r.status == 3) << "round " << round << ": status " << r.status << " " << r.err;
    }
}

// What is not a regular file is refused at once, without reading from it.
TEST_F(Files, FifosAndDevicesAreRefused) {
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    write_noise_pass(file("pass.exr"), 8);
    const struct {
        std::string path, role, kind;
        Strings args;
    } cases[] = {
        {file("fifo"), "UV pass", "a FIFO", {"inspect", file("fifo")}},
        {"/dev/zero", "UV pass", "a device", {"inspect", "/dev/zero"}},
        {file("fifo"),
         "texture",
         "a FIFO",
         {"render", "-q", "--uv", file("pass.exr"), "--texture", file("fifo"), "-o", file("out.png")}},
        {file("."), "UV pass", "a directory", {"inspect", file(".")}},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 3) << c.path;
        EXPECT_NE(r.err.find("cannot read " + c.role + " '" + c.path + "': it is " + c.kind), std::string::npos)
            << r.err;
    }
}

// An OpenEXR header written byte by byte: a 16000 x 16000 RGB float picture
// (or channels of sample type `type`), zip-compressed, whose chunk table
// points into half a megabyte of zeros.
void write_crafted_exr(const std::string& path, char type = '\2') {
    std::string b = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    const auto i32 = [&](int32_t v) {
        for (int k = 0; k < 4; ++k) b += static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xff);
    };
    const auto attr = [&](const std::string& name, const std::string& type, const std::string& value) {
        b += name + '\0' + type + '\0';
        i32(static_cast<int32_t>(value.size()));
        b += value;
    };
    std::string channels;
    for (const char* n : {"B", "G", "R"}) {
        channels += std::string(n) + '\0';
        channels += std::string(1, type) + std::string("\0\0\0", 3) + std::string("\0\0\0\0", 4) +
                    std::string("\1\0\0\0\1\0\0\0", 8);
    }
    channels += '\0';
    std::string box;
    for (int32_t v : {0, 0, 15999, 15999})
        for (int k = 0; k < 4; ++k) box += static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xff);
    attr("channels", "chlist", channels);
    attr("compression", "compression", std::string(1, '\3'));
    attr("dataWindow", "box2i", box);
    attr("displayWindow", "box2i", box);
    attr("lineOrder", "lineOrder", std::string(1, '\0'));
    attr("pixelAspectRatio", "float", std::string("\0\0\x80\x3f", 4));
    attr("screenWindowCenter", "v2f", std::string(8, '\0'));
    attr("screenWindowWidth", "float", std::string("\0\0\x80\x3f", 4));
    b += '\0';
    const int64_t data = static_cast<int64_t>(b.size()) + 1000 * 8;
    for (int c = 0; c < 1000; ++c)
        for (int k = 0; k < 8; ++k) b += static_cast<char>(((data + c * 16) >> (8 * k)) & 0xff);
    b.resize(512 * 1024, '\0');
    std::ofstream(path, std::ios::binary) << b;
}

// A two-part OpenEXR of 1 x 1 half pictures, the second of a part type the
// decoder library does not check, whose channel list is given 18 bytes: one
// channel's worth. The library reads a channel list up to its empty name,
// whatever its size says, so it finds a second channel "G" of sample type 3
// in the bytes that follow and aborts on it; a reader going by the size sees
// an attribute there and the end of the headers. Both find a chunk table
// pointing at the one chunk. `box_size` gives the first part's data window
// that many bytes (16 is its size).
std::string crafted_two_part_exr(int32_t box_size = 16) {
    std::string b = {0x76, 0x2f, 0x31, 0x01, 2, 0x10, 0, 0};
    const auto i32 = [](int64_t v) {
        std::string s;
        for (int k = 0; k < 4; ++k) s += static_cast<char>((static_cast<uint64_t>(v) >> (8 * k)) & 0xff);
        return s;
    };
    const auto attr = [&](const std::string& name, const std::string& type, const std::string& value,
                          int32_t size = -1) {
        b += name + '\0' + type + '\0' + i32(size < 0 ? static_cast<int32_t>(value.size()) : size) + value;
    };
    const std::string half_channel = i32(1) + std::string(4, '\0') + i32(1) + i32(1);
    const std::string box(16, '\0');
    for (int part = 0; part < 2; ++part) {
        attr("name", "string", part == 0 ? "a" : "b");
        attr("type", "string", part == 0 ? "scanlineimage" : "other");
        attr("chunkCount", "int", i32(part == 0 ? 1 : 0));
        attr("compression", "compression", std::string(1, '\0'));
        if (part == 0 && box_size != 16) attr("dataWindow", "box2i", std::string(static_cast<size_t>(box_size), '\0'));
        else attr("dataWindow", "box2i", box);
        attr("displayWindow", "box2i", box);
        attr("lineOrder", "lineOrder", std::string(1, '\0'));
        attr("pixelAspectRatio", "float", i32(0x3f800000));
        attr("screenWindowCenter", "v2f", std::string(8, '\0'));
        attr("screenWindowWidth", "float", i32(0x3f800000));
        if (part == 0) {
            attr("channels", "chlist", "R" + std::string(1, '\0') + half_channel + '\0');
            b += '\0';
            continue;
        }
        attr("channels", "chlist", "R" + std::string(1, '\0') + half_channel, 18);
        // "G", type 3, and a y sampling of 0 so that its x sampling and y
        // sampling read as the chunk's offset to a reader going by the size.
        const int64_t chunk = static_cast<int64_t>(b.size()) + 29;
        b += "G" + std::string(1, '\0') + i32(3) + std::string(4, '\0') + i32(chunk) + i32(0) + '\0';
        b += std::string(2, '\0');  // the library's ends of this header and of the headers
        b += i32(chunk) + i32(chunk >> 32);
        b += i32(0) + i32(0) + i32(2) + std::string(2, '\0');  // part 0, line 0, two bytes
    }
    b += std::string(16, '\0');
    return b;
}

// A header that claims more than its file could decode is refused before
// anything is allocated; a picture above --max-memory has the out-of-memory
// status.
TEST_F(Files, HeaderClaimsAreBounded) {
    write_crafted_exr(file("crafted.exr"));
    RunResult r = run({"inspect", file("crafted.exr")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "torvia: cannot read UV pass '" + file("crafted.exr") +
                         "': its header claims a 16000x16000 picture of 3072000000 bytes, more than a file of "
                         "524288 bytes can hold\n");

    // A sample type the format does not have is refused before the decoder
    // library, which aborts on one, sees the file.
    write_crafted_exr(file("typed.exr"), '\3');
    r = run({"inspect", file("typed.exr")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "torvia: cannot read UV pass '" + file("typed.exr") +
                         "': its channel 'B' has an unknown sample type (3)\n");

    // The same sample type past a channel list's given size, in a later
    // part, and a value given more bytes than its type takes: refused before
    // the library opens any part.
    const std::pair<int32_t, std::string> crafted[] = {
        {16, "its channel 'G' has an unknown sample type (3)"},
        {20, "its attribute 'dataWindow' of type 'box2i' is given 20 bytes where its value takes 16"}};
    for (const auto& [box_size, message] : crafted) {
        std::ofstream(file("parts.exr"), std::ios::binary) << crafted_two_part_exr(box_size);
        for (const Strings& args :
             {Strings{"inspect", file("parts.exr")}, Strings{"render", "-q", "--uv", file("parts.exr"), "--set",
                                                             "Output=Diagnostic: UV", "-o", file("out.exr")}}) {
            r = run(args);
            EXPECT_EQ(r.status, 3) << args[0];
            EXPECT_EQ(r.err, "torvia: cannot read UV pass '" + file("parts.exr") + "': " + message + "\n");
        }
    }

    write_noise_pass(file("pass.exr"), 128);  // 128 x 128 x 3 floats: 192 KB
    for (const char* cmd : {"inspect", "render"}) {
        Strings args =
            std::string(cmd) == "inspect"
                ? Strings{"inspect", file("pass.exr")}
                : Strings{"render", "-q",           "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV",
                          "-o",     file("out.png")};
        args.insert(args.end(), {"--max-memory", "100K"});
        r = run(args);
        EXPECT_EQ(r.status, 5) << cmd;
        // inspect counts its analysis too: about twice the picture.
        EXPECT_EQ(r.err, "torvia: cannot read UV pass '" + file("pass.exr") + "': the 128x128 picture needs " +
                             (std::string(cmd) == "inspect" ? "2" : "1") +
                             " MB, more than the memory limit of 1 MB (see --max-memory)\n");
        // Room for the picture, not for the analysis beside it.
        args.back() = "1500K";
        EXPECT_EQ(run(args).status, std::string(cmd) == "inspect" ? 5 : 0) << cmd;
        args.back() = "1G";
        EXPECT_EQ(run(args).status, 0) << cmd;
    }
    r = run({"inspect", file("pass.exr"), "--max-memory", "lots"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "torvia: --max-memory 'lots': expected a size such as 8G, 512M or 1.5G\n");
}

// --- The command line ---

// An explicit --module wins over TORVIA_MODULE for every subcommand.
TEST_F(Files, ModuleOptionBeatsTheEnvironment) {
    const std::string module = (fs::path(TORVIA_EXE).parent_path() / "KestoTorvia.so").string();
    write_noise_pass(file("pass.exr"), 8);
    const Strings env{"TORVIA_MODULE=" + file("missing.so")};
    const std::vector<Strings> commands = {
        {"params"},
        {"render", "-q", "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV", "-o", file("out.png")},
        {"demo", "-q", "-o", file("demo.png")}};
    for (Strings args : commands) {
        args.insert(args.begin() + 1, {"--module", module});
        const RunResult r = run(args, env);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    // Without --module the environment is used.
    const RunResult r = run({"params"}, env);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("'" + file("missing.so") + "'"), std::string::npos) << r.err;
}

// A module named without a folder is the file of that name in the working
// directory, never a library of that name on the library path: here a copy
// of the module named as the C library, which every process has loaded.
TEST_F(Files, BareModuleNameIsAFileOfTheWorkingDirectory) {
    fs::copy_file(fs::path(TORVIA_EXE).parent_path() / "KestoTorvia.so", file("libc.so.6"));
    for (const std::string& how : {std::string("--module libc.so.6"), std::string("")}) {
        SCOPED_TRACE(how.empty() ? "TORVIA_MODULE" : how);
        const std::string command = "cd " + shell_word(dir.path().string()) + " && " +
                                    (how.empty() ? "TORVIA_MODULE=libc.so.6 " : "") + shell_word(TORVIA_EXE) +
                                    " params " + how + " >out 2>err";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 0) << slurp(file("err"));
        EXPECT_NE(slurp(file("out")).find("Samples per pixel"), std::string::npos);
    }
    // And one that is not there is said to be missing where it was looked for.
    const RunResult r = run({"params", "--module", "libm.so.6"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "torvia: cannot load the effect module './libm.so.6': no such file (give its path with --module or "
              "TORVIA_MODULE)\n");
}

// A report that cannot be written to standard output is a failure.
TEST_F(Files, StandardOutputIsChecked) {
    write_noise_pass(file("pass.exr"), 8);
    for (const std::string& args : Strings{"params", "inspect " + shell_word(file("pass.exr"))}) {
        const std::string err = file("err");
        const int raw = std::system((shell_word(TORVIA_EXE) + " " + args + " >/dev/full 2>" + shell_word(err)).c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 3) << args;
        EXPECT_EQ(slurp(err), "torvia: cannot write standard output: No space left on device\n") << args;
    }
}

// An output that names one of the inputs, by any path, is refused before
// anything is written; the input stays.
TEST_F(Files, OutputNamingAnInputIsRefused) {
    write_noise_pass(file("pass.exr"), 8);
    write_card(file("card.png"));
    const std::string pass = slurp(file("pass.exr")), card = slurp(file("card.png"));
    fs::create_symlink(file("card.png"), file("link.png"));
    const struct {
        Strings args;
        std::string err;
    } cases[] = {
        {{"render", "-q", "--uv", file("pass.exr"), "--texture", file("card.png"), "-o",
          dir.path().string() + "/./pass.exr"},
         "torvia: -o '" + dir.path().string() + "/./pass.exr' is the UV pass '" + file("pass.exr") +
             "': give the result a name of its own\n"},
        {{"render", "-q", "--uv", file("pass.exr"), "--texture", file("card.png"), "-o", file("link.png")},
         "torvia: -o '" + file("link.png") + "' is the texture '" + file("card.png") +
             "': give the result a name of its own\n"},
        {{"inspect", file("pass.exr"), "--texture", file("card.png"), "--heatmap", file("card.png")},
         "torvia: --heatmap '" + file("card.png") + "' is the texture '" + file("card.png") +
             "': give the heatmap a name of its own\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(slurp(file("pass.exr")), pass);
    EXPECT_EQ(slurp(file("card.png")), card);
}

// No frame's output is a file any frame of the run reads, whatever its name
// (the texture's frame offset, "..", a linked folder, a hard link, a bind
// mount), nor a name a later frame reads once it is written: the run is
// refused before the first frame and every input stays as it was. In each
// case "$" stands for the shot's folder, which holds uv.0001-0003.exr and
// plate.0000-0004.png.
TEST_F(Files, OutputsNeverReplaceInputsOfTheRun) {
    const struct {
        const char* name;
        std::function<bool(const fs::path& shot)> prepare;  // false: cannot be set up here
        Strings args;
        std::string err;
    } cases[] = {
        {"texture_ahead",
         nullptr,
         {"--texture-frame-offset", "1", "-o", "$/plate.####.png"},
         "-o '$/plate.0002.png' is the texture '$/plate.0002.png' of frame 1"},
        {"texture_behind",
         nullptr,
         {"--texture-frame-offset", "-1", "-o", "$/plate.####.png"},
         "-o '$/plate.0001.png' is the texture '$/plate.0001.png' of frame 2"},
        {"dots_and_linked_folder",
         [](const fs::path& shot) {
             fs::create_directory(shot / "sub");
             fs::create_directory_symlink(shot, shot / "link");
             return true;
         },
         {"--texture-frame-offset", "1", "-o", "$/sub/../link/plate.####.png"},
         "-o '$/sub/../link/plate.0002.png' is the texture '$/plate.0002.png' of frame 1"},
        {"hard_link_to_a_later_texture",
         [](const fs::path& shot) {
             fs::create_directory(shot / "out");
             fs::create_hard_link(shot / "plate.0003.png", shot / "out" / "c.0002.png");
             return true;
         },
         {"-o", "$/out/c.####.png"},
         "-o '$/out/c.0002.png' is the texture '$/plate.0003.png' of frame 3"},
        {"hard_link_to_a_kept_pass",
         [](const fs::path& shot) {
             fs::create_directory(shot / "out");
             fs::create_hard_link(shot / "uv.0002.exr", shot / "out" / "c.0001.exr");
             return true;
         },
         {"--keep-channels", "-o", "$/out/c.####.exr"},
         "-o '$/out/c.0001.exr' is the UV pass '$/uv.0002.exr' of frame 2"},
        {"bind_mount",
         [](const fs::path& shot) {
             fs::create_directory(shot / "mnt");
             return ::mount(shot.c_str(), (shot / "mnt").c_str(), nullptr, MS_BIND, nullptr) == 0;
         },
         {"--texture-frame-offset", "1", "-o", "$/mnt/plate.####.png"},
         "-o '$/mnt/plate.0002.png' is the texture '$/plate.0002.png' of frame 1"},
        // Frame 1 would write plate 1, which frame 2 then reads as its texture.
        {"not_yet_written",
         [](const fs::path& shot) {
             fs::remove(shot / "plate.0001.png");
             fs::remove(shot / "plate.0002.png");
             return true;
         },
         {"--texture-frame-offset", "-1", "--continue-on-error", "-o", "$/plate.####.png"},
         "-o '$/plate.0001.png' is the texture '$/plate.0001.png' of frame 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path shot = dir.path() / c.name;
        fs::create_directory(shot);
        for (int f = 1; f <= 3; ++f) write_noise_pass((shot / ("uv.000" + std::to_string(f) + ".exr")).string(), 8);
        for (int f = 0; f <= 4; ++f) write_card((shot / ("plate.000" + std::to_string(f) + ".png")).string());
        if (c.prepare && !c.prepare(shot)) {
            std::printf("[ SKIPPED  ] %s: cannot be set up here (%s)\n", c.name, std::strerror(errno));
            continue;
        }
        std::map<std::string, std::string> before;
        for (const auto& e : fs::directory_iterator(shot))
            if (e.is_regular_file()) before[e.path().filename()] = slurp(e.path());
        const auto in_shot = [&](std::string text) {
            for (size_t p; (p = text.find('$')) != std::string::npos;) text.replace(p, 1, shot.string());
            return text;
        };
        Strings args = {"render", "-q", "--uv", in_shot("$/uv.####.exr"), "--texture", in_shot("$/plate.####.png")};
        for (const std::string& a : c.args) args.push_back(in_shot(a));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "torvia: " + in_shot(c.err) + ": give the result a name of its own\n");
        std::map<std::string, std::string> after;
        for (const auto& e : fs::directory_iterator(shot))
            if (e.is_regular_file()) after[e.path().filename()] = slurp(e.path());
        EXPECT_TRUE(before == after) << "an input changed, or an output was written";
        ::umount2((shot / "mnt").c_str(), MNT_DETACH);
    }
}

// A file the user may not read is said to be so.
TEST_F(Files, PermissionDeniedIsSaid) {
    write_noise_pass(file("pass.exr"), 8);
    ASSERT_EQ(::chmod(file("pass.exr").c_str(), 0), 0);
    // Root reads anything: run as nobody instead, where that is possible.
    std::string prefix;
    if (::geteuid() == 0) {
        if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv to drop root";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        ::chmod(dir.path().c_str(), 0755);
    }
    const std::string err = "/tmp/torvia-permission-" + std::to_string(::getpid());
    const int raw = std::system(
        (prefix + shell_word(TORVIA_EXE) + " inspect " + shell_word(file("pass.exr")) + " >/dev/null 2>" + err)
            .c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 3);
    EXPECT_EQ(slurp(err), "torvia: cannot read UV pass '" + file("pass.exr") + "': permission denied\n");
    std::remove(err.c_str());
}

// --- OpenEXR channels and parts ---

// One part of an EXR written by the test: a name, and channels with their
// own sample types, each holding one value everywhere.
struct ExrChannel {
    std::string name;
    OIIO::TypeDesc type;
    double value;
};
struct ExrPart {
    std::string name;
    std::vector<ExrChannel> channels;
};

void write_parts(const std::string& path, const std::vector<ExrPart>& parts, int w = 4, int h = 2) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    out->threads(1);
    std::vector<OIIO::ImageSpec> specs;
    for (const ExrPart& p : parts) {
        OIIO::ImageSpec spec(w, h, static_cast<int>(p.channels.size()), OIIO::TypeDesc::FLOAT);
        spec.channelnames.clear();
        spec.channelformats.clear();
        for (const ExrChannel& c : p.channels)
            spec.channelnames.push_back(c.name), spec.channelformats.push_back(c.type);
        spec.attribute("oiio:subimagename", p.name);
        spec.attribute("compression", "none");
        specs.push_back(spec);
    }
    ASSERT_TRUE(out->open(path, static_cast<int>(specs.size()), specs.data())) << out->geterror();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            ASSERT_TRUE(out->open(path, specs[i], OIIO::ImageOutput::AppendSubimage)) << out->geterror();
        }
        // Native data: each pixel's channels in their own types, packed.
        std::vector<unsigned char> data;
        for (int px = 0; px < w * h; ++px)
            for (const ExrChannel& c : parts[i].channels) {
                unsigned char b[4];
                store(c.type == OIIO::TypeDesc::HALF ? OIIO::TypeDesc::FLOAT : c.type, c.value, b);
                if (c.type == OIIO::TypeDesc::HALF) {
                    const Imath::half v(static_cast<float>(c.value));
                    std::memcpy(b, &v, 2);
                }
                data.insert(data.end(), b, b + c.type.size());
            }
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UNKNOWN, data.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close());
}

// The diagnostic output's first pixel: normalised U and V in red and green.
StoredImage diagnose(Files& t, const Strings& extra, const std::string& pass) {
    Strings args{
        "render",          "-q", "--uv", pass, "--set", "Output=Diagnostic: UV", "--set", "V goes up=off", "-o",
        t.file("diag.exr")};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run_torvia(args, fs::path(pass).parent_path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return read_stored(t.file("diag.exr"));
}

// Integer channels reach the effect as the integers they hold, next to half
// and float channels.
TEST_F(Files, ExrIntegerChannelsKeepTheirValues) {
    write_parts(
        file("pass.exr"),
        {{"", {{"R", OIIO::TypeDesc::UINT32, 1}, {"G", OIIO::TypeDesc::HALF, 0.25}, {"B", OIIO::TypeDesc::FLOAT, 1}}}});
    const StoredImage out = diagnose(*this, {}, file("pass.exr"));
    EXPECT_EQ(out.at(0, 0, 0), 1.0);
    EXPECT_EQ(out.at(0, 0, 1), 0.25);
}

// Every part of a multi-part file is offered: the pass in a second part is
// found under its part's name, or taken alone with --uv-part.
TEST_F(Files, ExrPartsAreAllOffered) {
    write_parts(
        file("pass.exr"),
        {{"depth", {{"Z", OIIO::TypeDesc::FLOAT, 7}}},
         {"uv",
          {{"R", OIIO::TypeDesc::FLOAT, 0.75}, {"G", OIIO::TypeDesc::FLOAT, 0.5}, {"B", OIIO::TypeDesc::FLOAT, 1}}}});
    for (const Strings& extra : {Strings{}, Strings{"--uv-part", "1"}}) {
        SCOPED_TRACE(extra.empty() ? "all parts" : "--uv-part 1");
        const StoredImage out = diagnose(*this, extra, file("pass.exr"));
        EXPECT_EQ(out.at(0, 0, 0), 0.75);
        EXPECT_EQ(out.at(0, 0, 1), 0.5);
    }
    const RunResult r = run({"inspect", file("pass.exr"), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("uv.R"), std::string::npos) << r.out;
    const RunResult bad = run({"render", "-q", "--uv", file("pass.exr"), "--uv-part", "2", "--set",
                               "Output=Diagnostic: UV", "-o", file("diag.exr")});
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(bad.err, "torvia: cannot read UV pass '" + file("pass.exr") +
                           "': --uv-part 2 asks for a part the file does not have (2 parts)\n");
}

// A 4 x 4 EXR of five parts "p0" to "p4": the even ones deep (one sample of
// Z a pixel), part 1 a flat Z and part 3 the UV in R, G, B; or, with
// `all_deep`, one deep part. The image library writes no deep part beside a
// flat one; OpenEXR does.
void write_deep_parts(const std::string& path, bool all_deep = false) {
    const int parts = all_deep ? 1 : 5;
    std::vector<Imf::Header> headers;
    for (int i = 0; i < parts; ++i) {
        Imf::Header h(4, 4);
        h.setName("p" + std::to_string(i));
        h.setType(i % 2 == 0 ? Imf::DEEPSCANLINE : Imf::SCANLINEIMAGE);
        h.compression() = i % 2 == 0 ? Imf::ZIPS_COMPRESSION : Imf::ZIP_COMPRESSION;
        for (const char* c : i == 3 ? std::vector<const char*>{"R", "G", "B"} : std::vector<const char*>{"Z"})
            h.channels().insert(c, Imf::Channel(Imf::FLOAT));
        headers.push_back(h);
    }
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), parts);
    std::vector<float> values;  // R 0.75, G 0.5, B 1 (a flat Z of 0.75)
    for (int px = 0; px < 16; ++px) values.insert(values.end(), {0.75f, 0.5f, 1.0f});
    std::vector<unsigned int> counts(16, 1);
    std::vector<float> depth(16, 5.0f);
    std::vector<float*> depth_at(16);
    for (int px = 0; px < 16; ++px) depth_at[px] = &depth[px];
    for (int i = 0; i < parts; ++i) {
        if (i % 2 == 0) {
            Imf::DeepScanLineOutputPart part(file, i);
            Imf::DeepFrameBuffer fb;
            fb.insertSampleCountSlice(
                Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned), 4 * sizeof(unsigned)));
            fb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(depth_at.data()), sizeof(float*),
                                          4 * sizeof(float*), sizeof(float)));
            part.setFrameBuffer(fb);
            part.writePixels(4);
        } else {
            Imf::OutputPart part(file, i);
            Imf::FrameBuffer fb;
            const std::vector<const char*> names =
                i == 3 ? std::vector<const char*>{"R", "G", "B"} : std::vector<const char*>{"Z"};
            for (size_t c = 0; c < names.size(); ++c)
                fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(values.data() + c),
                                               3 * sizeof(float), 12 * sizeof(float)));
            part.setFrameBuffer(fb);
            part.writePixels(4);
        }
    }
}

// Deep parts not asked for are passed over: the pass in a flat part is found
// as in any multi-part file. A deep part asked for is refused, named, with the
// part that holds U and V pointed to.
TEST_F(Files, DeepPartsArePassedOver) {
    write_deep_parts(file("pass.exr"));
    for (const Strings& extra : {Strings{}, Strings{"--uv-part", "3"}}) {
        SCOPED_TRACE(extra.empty() ? "all parts" : "--uv-part 3");
        const StoredImage out = diagnose(*this, extra, file("pass.exr"));
        EXPECT_EQ(out.at(0, 0, 0), 0.75);
        EXPECT_EQ(out.at(0, 0, 1), 0.5);
    }
    const std::string refused = "torvia: cannot read UV pass '" + file("pass.exr") + "': ";
    for (const char* part : {"0", "2"}) {
        const RunResult r = run({"inspect", file("pass.exr"), "--uv-part", part});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, refused + "--uv-part " + part + ": part " + part + " ('p" + part +
                             "') is a deep image, and deep images are not supported; --uv-part 3 reads part 3 ('p3'), "
                             "which holds U and V\n");
    }
    write_deep_parts(file("deep.exr"), true);
    const RunResult r = run({"inspect", file("deep.exr")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "torvia: cannot read UV pass '" + file("deep.exr") +
                         "': it is a deep image, and deep images are not supported\n");
}

// A texture whose colour lies in a layer is found by the pass's own rules; a
// texture with no colour at all is refused with its channels listed.
TEST_F(Files, LayeredTextureIsFoundOrRefused) {
    write_noise_pass(file("pass.exr"), 8);
    write_parts(file("layered.exr"), {{"",
                                       {{"rgba.A", OIIO::TypeDesc::FLOAT, 1},
                                        {"rgba.B", OIIO::TypeDesc::FLOAT, 0.625},
                                        {"rgba.G", OIIO::TypeDesc::FLOAT, 0.375},
                                        {"rgba.R", OIIO::TypeDesc::FLOAT, 0.125}}}});
    RunResult r =
        run({"render", "-q", "--uv", file("pass.exr"), "--texture", file("layered.exr"), "-o", file("out.exr")});
    ASSERT_EQ(r.status, 0) << r.err;
    const StoredImage out = read_stored(file("out.exr"));
    EXPECT_FLOAT_EQ(out.at(3, 3, 0), 0.125f);
    EXPECT_FLOAT_EQ(out.at(3, 3, 1), 0.375f);
    EXPECT_FLOAT_EQ(out.at(3, 3, 2), 0.625f);
    EXPECT_FLOAT_EQ(out.at(3, 3, 3), 1.0f);

    write_parts(file("depth.exr"), {{"", {{"Z", OIIO::TypeDesc::FLOAT, 1}, {"id", OIIO::TypeDesc::UINT32, 3}}}});
    r = run({"render", "-q", "--uv", file("pass.exr"), "--texture", file("depth.exr"), "-o", file("out.exr")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "torvia: cannot read texture '" + file("depth.exr") +
                         "': it has no colour channels (R, G, B, Y, or names ending in .R/.red, .G/.green, "
                         ".B/.blue); its channels: Z, id\n");
}

// Channel names are bytes from the file: one that is not UTF-8 keeps the
// JSON report valid, and well-formed UTF-8 passes as it is.
TEST_F(Files, JsonReportStaysValidForAnyChannelName) {
    write_parts(file("pass.exr"), {{"",
                                    {{"bad\xff\xfe.R", OIIO::TypeDesc::FLOAT, 0.5},
                                     {"caf\xc3\xa9.G", OIIO::TypeDesc::FLOAT, 0.5},
                                     {"cut\xe2\x82.B", OIIO::TypeDesc::FLOAT, 1}}}});
    const RunResult r = run({"inspect", file("pass.exr"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each byte that begins no well-formed sequence reads back as U+FFFD.
    const nlohmann::json report = nlohmann::json::parse(r.out);
    const std::vector<std::string> channels = report.at("channels");
    EXPECT_EQ(channels, (std::vector<std::string>{"bad\uFFFD\uFFFD.R", "caf\u00E9.G", "cut\uFFFD\uFFFD.B"})) << r.out;
    EXPECT_EQ(report.at("sources").at("exr_channels").at("u"), "bad\uFFFD\uFFFD.R") << r.out;
}

// A damaged PNG gives the tool's one line, without libpng's own.
TEST_F(Files, DamagedPngSaysOneLine) {
    write_compressed(file("whole.png"), "", OIIO::TypeDesc::UINT8);
    std::string bad = slurp(file("whole.png"));
    const size_t idat = bad.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    for (size_t i = idat + 200; i < idat + 232; ++i) bad[i] = static_cast<char>(0xA5);
    std::ofstream(file("bad.png"), std::ios::binary) << bad;
    const RunResult r = run({"inspect", file("bad.png")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("torvia: cannot read UV pass '" + file("bad.png") + "': ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A JPEG cut short inside its compressed data and closed with an end marker:
// libjpeg decodes the rest as grey with a warning, which refuses the file.
TEST_F(Files, JpegDecodedAroundDamageIsRefused) {
    write_compressed(file("whole.jpg"), "", OIIO::TypeDesc::UINT8, 3);
    const std::string all = slurp(file("whole.jpg"));
    std::ofstream(file("third.jpg"), std::ios::binary) << all.substr(0, all.size() / 3) + "\xff\xd9";
    write_noise_pass(file("pass.exr"), 8);
    const struct {
        std::string role;
        Strings args;
    } cases[] = {
        {"UV pass", {"inspect", file("third.jpg")}},
        {"texture", {"render", "-q", "--uv", file("pass.exr"), "--texture", file("third.jpg"), "-o", file("out.exr")}},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(
            r.err.rfind("torvia: cannot read " + c.role + " '" + file("third.jpg") + "': the file is damaged (", 0), 0u)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(file("out.exr")));
    EXPECT_EQ(run({"inspect", file("whole.jpg")}).status, 0);
}

// A JPEG written byte by byte: a 16000 x 16000 three-component frame of the
// given coding process and a few bytes of scan.
void write_crafted_jpeg(const std::string& path, unsigned char sof) {
    std::string b = "\xff\xd8";
    const auto segment = [&](unsigned char marker, const std::string& body) {
        b += '\xff';
        b += static_cast<char>(marker);
        const size_t n = body.size() + 2;
        b += static_cast<char>(n >> 8);
        b += static_cast<char>(n & 0xff);
        b += body;
    };
    std::string frame = {8, 0x3e, static_cast<char>(0x80), 0x3e, static_cast<char>(0x80), 3};
    for (char id = 1; id <= 3; ++id) frame += std::string{id, 0x11, 0};
    segment(sof, frame);
    segment(0xda, std::string{3, 1, 0, 2, 0, 3, 0, 0, 63, 0});
    b += std::string(64, '\x55') + "\xff\xd9";
    std::ofstream(path, std::ios::binary) << b;
}

// Every coding process is held to the same bound: baseline, progressive,
// arithmetic and progressive arithmetic.
TEST_F(Files, JpegHeaderClaimsAreBoundedForEveryCoding) {
    for (const unsigned char sof : {0xc0, 0xc2, 0xc9, 0xca}) {
        SCOPED_TRACE("SOF marker " + std::to_string(sof));
        write_crafted_jpeg(file("claim.jpg"), sof);
        const RunResult r = run({"inspect", file("claim.jpg")});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.err, "torvia: cannot read UV pass '" + file("claim.jpg") +
                             "': its header claims a 16000x16000 picture of 768000000 bytes, more than a file of " +
                             std::to_string(fs::file_size(file("claim.jpg"))) + " bytes can hold\n");
    }
}

// An OpenEXR file written byte by byte, single or multi-part. Each part has
// float channels B, G, R, a data and a display window (x0, y0, x1, y1), and
// every chunk holds `chunk` as its data (a zero row of the part's width when
// empty and the part is uncompressed).
struct CraftedPart {
    int compression;
    std::array<int32_t, 4> data, display;
    std::string chunk;
};

int lines_per_chunk(int compression) {
    switch (compression) {
        case 3:
        case 5: return 16;
        case 4:
        case 6:
        case 7:
        case 8: return 32;
        case 9: return 256;
        default: return 1;
    }
}

void write_crafted_parts(const std::string& path, const std::vector<CraftedPart>& parts) {
    const bool multi = parts.size() > 1;
    std::string b = {0x76, 0x2f, 0x31, 0x01, 2, static_cast<char>(multi ? 0x10 : 0), 0, 0};
    const auto i32 = [](std::string& to, int64_t v, int bytes = 4) {
        for (int k = 0; k < bytes; ++k) to += static_cast<char>((static_cast<uint64_t>(v) >> (8 * k)) & 0xff);
    };
    const auto attr = [&](const std::string& name, const std::string& type, const std::string& value) {
        b += name + '\0' + type + '\0';
        i32(b, static_cast<int64_t>(value.size()));
        b += value;
    };
    const auto box = [&](const std::array<int32_t, 4>& v) {
        std::string s;
        for (int32_t x : v) i32(s, x);
        return s;
    };
    std::vector<int64_t> chunks;
    for (size_t p = 0; p < parts.size(); ++p) {
        const CraftedPart& part = parts[p];
        std::string channels;
        for (const char* n : {"B", "G", "R"})
            channels += std::string(n) + '\0' + std::string("\2\0\0\0\0\0\0\0\1\0\0\0\1\0\0\0", 16);
        channels += '\0';
        const int64_t h = int64_t{part.data[3]} - part.data[1] + 1;
        chunks.push_back((h + lines_per_chunk(part.compression) - 1) / lines_per_chunk(part.compression));
        attr("channels", "chlist", channels);
        attr("compression", "compression", std::string(1, static_cast<char>(part.compression)));
        attr("dataWindow", "box2i", box(part.data));
        attr("displayWindow", "box2i", box(part.display));
        attr("lineOrder", "lineOrder", std::string(1, '\0'));
        attr("pixelAspectRatio", "float", std::string("\0\0\x80\x3f", 4));
        attr("screenWindowCenter", "v2f", std::string(8, '\0'));
        attr("screenWindowWidth", "float", std::string("\0\0\x80\x3f", 4));
        if (multi) {
            attr("name", "string", "part" + std::to_string(p));
            attr("type", "string", "scanlineimage");
            std::string count;
            i32(count, chunks.back());
            attr("chunkCount", "int", count);
        }
        b += '\0';
    }
    if (multi) b += '\0';
    int64_t at = static_cast<int64_t>(b.size());
    for (int64_t n : chunks) at += n * 8;
    std::string table, data;
    for (size_t p = 0; p < parts.size(); ++p) {
        const CraftedPart& part = parts[p];
        const std::string payload = part.chunk.empty()
                                        ? std::string(static_cast<size_t>(part.data[2] - part.data[0] + 1) * 12, '\0')
                                        : part.chunk;
        for (int64_t c = 0; c < chunks[p]; ++c) {
            i32(table, at + static_cast<int64_t>(data.size()), 8);
            if (multi) i32(data, static_cast<int64_t>(p));
            i32(data, part.data[1] + c * lines_per_chunk(part.compression));
            i32(data, static_cast<int64_t>(payload.size()));
            data += payload;
        }
    }
    std::ofstream(path, std::ios::binary) << b + table + data;
}

// A data window of 4.8 GB of floats (2000 x 200000, narrow so that the
// library's own chunk buffers stay small) beside a 64 x 64 display window:
// PIZ is bounded by the bytes present; DWAB, which has no bound, is decoded
// only where the data window crosses the frame, a block of rows at a time,
// and nothing of it is given memory outside. So under a 2 GB address-space
// limit each reads as the pass, as the texture and as part 1 of a
// multi-part file: the damaged DWAB chunk inside the frame fails to decode,
// the ones outside are never read.
TEST_F(Files, ExrDataOutsideTheFrameIsNeverDecoded) {
    const std::array<int32_t, 4> frame = {0, 0, 63, 63}, crossing = {0, 0, 1999, 199999},
                                 beside = {100, 100, 2099, 200099};
    std::string noise(180, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 37 + 11);
    const CraftedPart small{0, frame, frame, ""};
    const struct {
        const char* name;
        CraftedPart part;
        int status;
        std::string err;  // after "torvia: cannot read ROLE 'FILE': "
    } cases[] = {
        {"piz",
         {4, beside, frame, noise.substr(0, 40)},
         3,
         "its header claims a 2000x200000 picture of 4800000000 bytes, more than a file of "},
        {"dwab_crossing", {9, crossing, frame, noise.substr(0, 70)}, 3, ""},
        {"dwab_beside", {9, beside, frame, noise.substr(0, 70)}, 0, ""},
    };
    write_noise_pass(file("pass.exr"), 8);
    for (const auto& c : cases)
        for (const bool multi : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (multi ? " as part 1" : ""));
            const std::string name = file(std::string(c.name) + (multi ? "-parts.exr" : ".exr"));
            write_crafted_parts(name,
                                multi ? std::vector<CraftedPart>{small, c.part} : std::vector<CraftedPart>{c.part});
            for (const auto& [role, args] : {std::pair<std::string, Strings>{"UV pass", {"inspect", name}},
                                             {"texture",
                                              {"render", "-q", "--uv", file("pass.exr"), "--texture", name, "-o",
                                               file("out.exr"), "--threads", "2"}}}) {
                const RunResult r = run(args, {}, address_space_limits_apply() ? 2048 : 0);
                EXPECT_EQ(r.status, c.status) << role << ": " << r.err;
                if (c.status == 0) continue;
                const std::string prefix = "torvia: cannot read " + role + " '" + name + "': ";
                EXPECT_EQ(r.err.rfind(prefix + c.err, 0), 0u) << role << ": " << r.err;
            }
        }
}

// The memory limit holds the picture as it is kept, not as it is stored: a
// 1-bit 12000 x 12000 PNG of 17 KB becomes a 2.2 GB texture of float pixels
// beside a float pass, refused before it is decoded.
TEST_F(Files, MemoryLimitCountsThePictureAsItIsHeld) {
    {
        auto out = OIIO::ImageOutput::create(file("bits.png"));
        ASSERT_TRUE(out);
        out->threads(1);
        OIIO::ImageSpec spec(12000, 12000, 1, OIIO::TypeDesc::UINT8);
        spec.attribute("oiio:BitsPerSample", 1);
        ASSERT_TRUE(out->open(file("bits.png"), spec)) << out->geterror();
        const std::vector<unsigned char> row(12000, 0);
        for (int y = 0; y < 12000; ++y) ASSERT_TRUE(out->write_scanline(y, 0, OIIO::TypeDesc::UINT8, row.data()));
        ASSERT_TRUE(out->close());
    }
    ASSERT_LT(fs::file_size(file("bits.png")), 256u * 1024);
    write_noise_pass(file("pass.exr"), 8);
    const RunResult r = run({"render", "-q", "--uv", file("pass.exr"), "--texture", file("bits.png"), "-o",
                             file("out.exr"), "--max-memory", "1G"});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err, "torvia: cannot read texture '" + file("bits.png") +
                         "': the 12000x12000 picture needs 2335 MB, more than the memory limit of 1024 MB (see "
                         "--max-memory)\n");
}

}  // namespace
}  // namespace velora::test
