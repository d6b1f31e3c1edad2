// Block compression: how much a 64,512-byte block of text, of a program's bytes and of random data
// shrinks, and how fast it is compressed and decompressed, against the line rates it must keep
// up with (11,520 B/s at 115,200 baud; a few MB/s on the virtual parallel cable).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "pc/block_codec.h"

namespace {

constexpr size_t kBlock = 64512;

std::vector<uint8_t> sample(int kind) {
    std::vector<uint8_t> v;
    v.reserve(kBlock);
    std::mt19937 r(5);
    if (kind == 0) {  // text: lines of words with some variety
        const char* words[] = {"transfer",  "cable", "the", "file",   "block",
                               "of",        "and",   "DOS", "serial", "parallel",
                               "directory", "to",    "is",  "a",      "received"};
        while (v.size() < kBlock) {
            const std::string w = words[r() % 15];
            v.insert(v.end(), w.begin(), w.end());
            v.push_back(r() % 9 == 0 ? '\n' : ' ');
        }
    } else if (kind == 1) {  // machine code and tables: runs, small numbers, some noise
        while (v.size() < kBlock) {
            const uint32_t x = r();
            v.push_back(x % 4 == 0 ? 0 : static_cast<uint8_t>(x % 64));
        }
    } else {  // random
        while (v.size() < kBlock)
            v.push_back(static_cast<uint8_t>(r()));
    }
    v.resize(kBlock);
    return v;
}

const char* kNames[] = {"text", "binary", "random"};

void BM_Compress(benchmark::State& state) {
    const std::vector<uint8_t> in = sample(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(kBlock);
    size_t n = 0;
    for (auto _ : state) {
        n = td::compress_block(in.data(), in.size(), out.data(), out.size());
        benchmark::DoNotOptimize(n);
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
    state.counters["sent_share"] = n == 0 ? 1.0 : static_cast<double>(n) / kBlock;
}

void BM_Decompress(benchmark::State& state) {
    const std::vector<uint8_t> in = sample(static_cast<int>(state.range(0)));
    std::vector<uint8_t> packed(kBlock);
    const size_t n = td::compress_block(in.data(), in.size(), packed.data(), packed.size());
    std::vector<uint8_t> out(kBlock);
    if (n == 0) {
        state.SkipWithError("the block does not shrink");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(td::decompress_block(packed.data(), n, out.data(), kBlock));
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

BENCHMARK(BM_Compress)->DenseRange(0, 2);
BENCHMARK(BM_Decompress)->DenseRange(0, 1);

}  // namespace

BENCHMARK_MAIN();
