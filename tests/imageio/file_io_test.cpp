// An input file as the image library reads it: sequential reads of any size
// (served from a block of the file), seeks back and forth and positioned
// reads all give the file's bytes; narrow with --gtest_filter='InputProxy.*'.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "cli/support/temp_dir.h"
#include "imageio/file_io.h"

namespace velora::imageio {
namespace {

TEST(InputProxy, EveryReadGivesTheFilesBytes) {
    test::TempDir dir;
    const std::string path = dir.file("bytes.bin");
    // A file of a few blocks and a ragged end.
    std::string bytes(3 * 65536 + 1234, '\0');
    std::mt19937 rng(3);
    for (char& c : bytes) c = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary) << bytes;

    InputFile file(path, "cannot read '" + path + "': ");
    OIIO::Filesystem::IOProxy& in = *file.proxy();
    const auto expect_read = [&](int64_t at, size_t n) {
        std::string got(n, '\0');
        ASSERT_TRUE(in.seek(at));
        const size_t read = in.read(got.data(), n);
        const size_t want =
            at >= static_cast<int64_t>(bytes.size()) ? 0 : std::min(n, bytes.size() - static_cast<size_t>(at));
        ASSERT_EQ(read, want) << "at " << at << ", " << n << " bytes";
        got.resize(read);
        ASSERT_EQ(got, bytes.substr(static_cast<size_t>(std::min<int64_t>(at, bytes.size())), want))
            << "at " << at << ", " << n << " bytes";
        ASSERT_EQ(in.tell(), at + static_cast<int64_t>(read));
    };

    // One byte at a time through the whole file, as a header is read.
    std::string all;
    in.seek(0);
    for (char c; in.read(&c, 1) == 1;) all += c;
    EXPECT_EQ(all, bytes);

    // Reads inside a block, across its end, of a block and more, backwards,
    // at and past the end of the file.
    const std::pair<int64_t, size_t> reads[] = {{10, 20},
                                                {65530, 20},
                                                {65536, 65536},
                                                {100, 3 * 65536},
                                                {70000, 5},
                                                {5, 70000},
                                                {3 * 65536, 5000},
                                                {static_cast<int64_t>(bytes.size()) - 1, 10},
                                                {static_cast<int64_t>(bytes.size()), 10},
                                                {1 << 30, 4}};
    for (const auto& [at, n] : reads) expect_read(at, n);
    std::uniform_int_distribution<int64_t> where(0, static_cast<int64_t>(bytes.size()));
    std::uniform_int_distribution<size_t> length(0, 100000);
    for (int k = 0; k < 200; ++k) expect_read(where(rng), length(rng));

    // A positioned read leaves the position where it was.
    in.seek(77);
    std::string got(16, '\0');
    EXPECT_EQ(in.pread(got.data(), 16, 65530), 16u);
    EXPECT_EQ(got, bytes.substr(65530, 16));
    EXPECT_EQ(in.tell(), 77);
}

}  // namespace
}  // namespace velora::imageio
