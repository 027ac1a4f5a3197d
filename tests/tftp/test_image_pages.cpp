// tests/tftp/test_image_pages.cpp: the served image is read into memory
// before the device asks for it, so that no block of the transfer waits for
// a page of the program file.
//
// The image is a file mapped read-only, as the program's own image is, and
// the page faults its reading takes are counted by the kernel (minor
// faults: the file is in the page cache, and a page is only mapped).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/upgrade_context.h"
#include "tftp/session.h"

extern const int32_t build_initial_target_mode = 1;

namespace {

// A larger image than the release's, with a last page only partly used.
constexpr size_t kImageSize = 4 * 1024 * 1024 + 1000;

long minor_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Reads every byte, as the transfer does block by block. Not instrumented:
// a sanitizer's own bookkeeping of each read would fault pages of its own.
__attribute__((no_sanitize("address", "thread"))) uint32_t read_all(const uint8_t *data,
                                                                    size_t size)
{
    const volatile uint8_t *bytes = data;
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += bytes[i];
    return sum;
}

// A file of kImageSize bytes mapped read-only, the file itself unlinked at
// once; unmapped by the destructor.
class MappedImage {
public:
    MappedImage()
    {
        char path[] = "/tmp/nuv-image-pages-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return;
        unlink(path);
        char chunk[4096];
        for (size_t i = 0; i < sizeof chunk; ++i)
            chunk[i] = static_cast<char>(i * 7 + 1);
        size_t written = 0;
        while (written < kImageSize) {
            size_t n = kImageSize - written < sizeof chunk ? kImageSize - written : sizeof chunk;
            if (write(fd, chunk, n) != static_cast<ssize_t>(n))
                break;
            written += n;
        }
        if (written == kImageSize) {
            void *at = mmap(nullptr, kImageSize, PROT_READ, MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED)
                data_ = static_cast<const uint8_t *>(at);
        }
        close(fd);
    }
    ~MappedImage()
    {
        if (data_ != nullptr)
            munmap(const_cast<uint8_t *>(data_), kImageSize);
    }
    MappedImage(const MappedImage &) = delete;
    MappedImage &operator=(const MappedImage &) = delete;
    const uint8_t *data() const { return data_; }

private:
    const uint8_t *data_ = nullptr;
};

// The faults a whole reading of `image` takes.
long faults_of_reading(const MappedImage &image)
{
    long before = minor_faults();
    uint32_t sum = read_all(image.data(), kImageSize);
    long after = minor_faults();
    EXPECT_NE(sum, 0u);
    return after - before;
}

TEST(ImagePages, AWarmedImageIsReadWithoutPageFaults)
{
    MappedImage cold, warmed;
    ASSERT_NE(cold.data(), nullptr);
    ASSERT_NE(warmed.data(), nullptr);

    // The yardstick: a mapping nobody has read faults as it is read (the
    // kernel maps up to 16 pages a fault, so at least 1,024 pages / 16).
    EXPECT_GE(faults_of_reading(cold), 64);

    upgrade.target_image.data = warmed.data();
    upgrade.target_image.size = static_cast<uint32_t>(kImageSize);
    ASSERT_EQ(&served_image(), &upgrade.target_image);
    warm_served_image();
    // Another thread of the test may fault now and then: a page or two.
    EXPECT_LE(faults_of_reading(warmed), 2);
    upgrade.target_image = FirmwareImage{};
}

// With no image mapped nothing is read (a read through the null pointer
// would end the test program).
TEST(ImagePages, NoImageIsLeftAlone)
{
    upgrade.target_image = FirmwareImage{};
    warm_served_image();
    SUCCEED();
}

}  // namespace
