// Throughput of SHA-1 against MD5 over the same buffer, fed in 64 KiB pieces.
// Prints MB/s for both and the SHA-1/MD5 throughput ratio; exits with status 1
// when SHA-1 runs at less than half of MD5's throughput.
#include <chrono>
#include <cstdio>
#include <vector>

#include "nydigest.h"

using namespace nystl;

namespace {

constexpr size_t kBytes = 64u << 20;
constexpr size_t kPiece = 64u << 10;

template <typename F>
double best_mb_per_s(F&& digest_once) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        digest_once();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double mbs = (kBytes / 1048576.0) / s;
        if (mbs > best) best = mbs;
    }
    return best;
}

}  // namespace

int main() {
    std::vector<uint8_t> data(kBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    volatile uint8_t sink = 0;

    double md5 = best_mb_per_s([&] {
        md5_context c;
        md5_init(&c);
        for (size_t off = 0; off < data.size(); off += kPiece) md5_update(&c, data.data() + off, kPiece);
        uint8_t d[16];
        md5_final(&c, d);
        sink = sink ^ d[0];
    });
    double sha1 = best_mb_per_s([&] {
        sha1_context c;
        sha1_init(&c);
        for (size_t off = 0; off < data.size(); off += kPiece) sha1_update(&c, data.data() + off, kPiece);
        uint8_t d[20];
        sha1_final(&c, d);
        sink = sink ^ d[0];
    });
    const double ratio = sha1 / md5;
    std::printf("md5:  %.1f MB/s\nsha1: %.1f MB/s\nsha1/md5 throughput ratio: %.2f\n", md5, sha1, ratio);
    if (ratio < 0.5) {
        std::printf("sha1 is more than twice as slow as md5\n");
        return 1;
    }
    return 0;
}
