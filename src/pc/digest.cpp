/*
 * Hashes and authenticates data through libcrypto when TD_HAVE_LIBCRYPTO is defined; otherwise the
 * same functions compile to versions that report failure. A hash object keeps its OpenSSL context
 * in context_, and null there means failed or already finished. Errors in the constructor or in
 * update are therefore silent and show up only as false from finish.
 */
#include "pc/digest.h"

#ifdef TD_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace td {

#ifdef TD_HAVE_LIBCRYPTO

bool digest_available() {
    return true;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    auto* c = static_cast<EVP_MD_CTX*>(context_);
    if (c != nullptr && EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(c);
        context_ = nullptr;
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::update(const void* data, size_t n) {
    auto* c = static_cast<EVP_MD_CTX*>(context_);
    if (c != nullptr && EVP_DigestUpdate(c, data, n) != 1) {
        EVP_MD_CTX_free(c);
        context_ = nullptr;
    }
}

// Usable once: the context is freed whatever the outcome, so a later update does nothing and a
// second finish returns false.
bool Sha256::finish(uint8_t out[kDigestSize]) {
    auto* c = static_cast<EVP_MD_CTX*>(context_);
    unsigned int length = 0;
    const bool done =
        c != nullptr && EVP_DigestFinal_ex(c, out, &length) == 1 && length == kDigestSize;
    EVP_MD_CTX_free(c);
    context_ = nullptr;
    return done;
}

bool hmac_sha256(const uint8_t* key, size_t key_size, const void* data, size_t n,
                 uint8_t out[kDigestSize]) {
    unsigned int length = 0;
    return HMAC(EVP_sha256(), key, static_cast<int>(key_size), static_cast<const uint8_t*>(data), n,
                out, &length) != nullptr &&
           length == kDigestSize;
}

#else

bool digest_available() {
    return false;
}

Sha256::Sha256() : context_(nullptr) {}
Sha256::~Sha256() = default;
void Sha256::update(const void*, size_t) {}
bool Sha256::finish(uint8_t*) {
    return false;
}

bool hmac_sha256(const uint8_t*, size_t, const void*, size_t, uint8_t*) {
    return false;
}

#endif

// One differing bit leaves differ nonzero to the end; returning at the first mismatch would make
// the time reveal its position.
bool same_digest(const uint8_t* a, const uint8_t* b) {
    uint8_t differ = 0;
    for (size_t i = 0; i < kDigestSize; ++i)
        differ = static_cast<uint8_t>(differ | (a[i] ^ b[i]));
    return differ == 0;
}

}  // namespace td
