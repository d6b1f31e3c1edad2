// Compression across blocks: the bytes that 1 MiB of text takes in blocks of 64,512 bytes, each
// block compressed alone (what two tds send today), each against the blocks before it (a
// BlockContext), and the whole stream compressed at once at the same level (as `zstd -3`), with
// the processor time of each. The text is the first MiB of the manual pages of section 1
// (`zcat /usr/share/man/man1/*.gz | head -c 1048576`), or the file given as the argument.
// A block that does not shrink counts raw, as it goes on the line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#if __has_include(<zstd.h>)
#include <zstd.h>
#define HAVE_ZSTD_HEADER 1
#endif

#include "pc/block_codec.h"

namespace {

constexpr size_t kBlock = 64512;
constexpr size_t kText = size_t{1} << 20;

std::vector<uint8_t> text(const char* path) {
    FILE* f = path != nullptr ? std::fopen(path, "rb")
                              : popen("zcat /usr/share/man/man1/*.gz 2>/dev/null", "r");
    std::vector<uint8_t> v;
    if (f == nullptr) return v;
    v.resize(kText);
    size_t n = 0;
    while (n < kText) {
        const size_t r = std::fread(v.data() + n, 1, kText - n, f);
        if (r == 0) break;
        n += r;
    }
    v.resize(n);
    if (path != nullptr) {
        std::fclose(f);
    } else {
        pclose(f);
    }
    return v;
}

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<uint8_t> in = text(argc > 1 ? argv[1] : nullptr);
    if (in.empty() || !td::block_codec_available()) {
        std::fprintf(stderr, "no text to compress, or td built without libzstd\n");
        return 2;
    }
    std::vector<uint8_t> packed(kBlock);
    std::vector<uint8_t> back(kBlock);
    size_t alone = 0;
    double alone_s = now_s();
    for (size_t at = 0; at < in.size(); at += kBlock) {
        const size_t n = in.size() - at < kBlock ? in.size() - at : kBlock;
        const size_t c = td::compress_block(in.data() + at, n, packed.data(), packed.size());
        alone += c != 0 ? c : n;
    }
    alone_s = now_s() - alone_s;

    // Both sides' contexts, each block decompressed and checked before it is settled.
    td::BlockContext sender;
    td::BlockContext receiver;
    size_t context = 0;
    double context_s = 0;
    double decompress_s = 0;
    bool whole = true;
    for (size_t at = 0; at < in.size(); at += kBlock) {
        const size_t n = in.size() - at < kBlock ? in.size() - at : kBlock;
        double t = now_s();
        const size_t c = sender.compress(in.data() + at, n, packed.data(), packed.size());
        context_s += now_s() - t;
        context += c != 0 ? c : n;
        t = now_s();
        if (c != 0) {
            whole = receiver.decompress(packed.data(), c, back.data(), n) && whole;
        } else {
            std::memcpy(back.data(), in.data() + at, n);
        }
        decompress_s += now_s() - t;
        whole = whole && std::memcmp(back.data(), in.data() + at, n) == 0;
        sender.settle(in.data() + at, n);
        receiver.settle(back.data(), n);
    }

    size_t stream = 0;
    double stream_s = 0;
#ifdef HAVE_ZSTD_HEADER
    std::vector<uint8_t> all(ZSTD_compressBound(in.size()));
    stream_s = now_s();
    stream = ZSTD_compress(all.data(), all.size(), in.data(), in.size(), 3);
    stream_s = now_s() - stream_s;
    if (ZSTD_isError(stream)) stream = 0;
#endif
    std::printf("%zu bytes of text in blocks of %zu bytes\n", in.size(), kBlock);
    std::printf("%-34s %9s %9s %12s\n", "", "bytes", "share", "compress s");
    const auto row = [&](const char* what, size_t bytes, double seconds) {
        std::printf("%-34s %9zu %8.2f%% %12.4f\n", what, bytes,
                    100.0 * static_cast<double>(bytes) / static_cast<double>(in.size()), seconds);
    };
    row("each block alone (today)", alone, alone_s);
    row("blocks with a context", context, context_s);
    row("the whole stream at level 3", stream, stream_s);
    if (stream != 0) {
        std::printf(
            "with a context: %+.2f%% of the whole stream (goal within 5%%); "
            "decompressing took %.4f s\n",
            100.0 * (static_cast<double>(context) / static_cast<double>(stream) - 1), decompress_s);
    }
    if (!whole) {
        std::printf("FAILED: a block did not come back whole\n");
        return 1;
    }
    return 0;
}
