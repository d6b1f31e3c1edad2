// SHA-256 and HMAC-SHA-256 from the host's cryptographic library (OpenSSL's libcrypto), for the
// check of a kept part that no peer can forge (transfer/resume.h). Without the library at build
// time digest_available() is false and td keeps no parts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace td {

inline constexpr size_t kDigestSize = 32;

bool digest_available();

// SHA-256 over bytes given in pieces.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t n);
    // The digest of everything given; false when the library failed (or is missing).
    bool finish(uint8_t out[kDigestSize]);

  private:
    void* context_;
};

// HMAC-SHA-256 of `data` keyed with `key`; false when it cannot be worked out.
bool hmac_sha256(const uint8_t* key, size_t key_size, const void* data, size_t n,
                 uint8_t out[kDigestSize]);

// Whether two digests are equal, in a time that does not depend on where they differ.
bool same_digest(const uint8_t* a, const uint8_t* b);

}  // namespace td
