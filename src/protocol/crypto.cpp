/*
 * Seals a text for the holder of a P-256 private key and opens it again. Sealing makes a one-time
 * key pair, combines it with the recipient's public key into a shared secret, stretches that
 * through HKDF-SHA256 into an AES-256-GCM key, and emits the Base64 of one-time public point,
 * nonce, ciphertext and tag. Opening takes the point from the front of the message and reaches the
 * same key through the same cipherFor, with its own private key. Both directions write straight
 * into the result string, so errors inside those callbacks are carried out through a local
 * optional.
 */
#include "protocol/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <optional>

#include "base/base64.hpp"
#include "protocol/crypto_ossl.hpp"
#include "protocol/crypto_p256.hpp"

namespace korvane {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The point takes 65 bytes and the nonce 12, so the ciphertext starts at offset 77.
constexpr size_t kHeaderSize = p256::kPointSize + kNonceSize;  // 77
// Goes into every derived key, so changing it makes messages sealed earlier impossible to open.
constexpr char kInfo[] = "korvane-e2e-v1";

using Key = ossl::Secret<32>;

// Clearing OpenSSL's error queue on failure keeps a stale entry from being taken for the cause of
// a later error on the same thread.
Result<ossl::BnCtx> newBnCtx() {
    ossl::BnCtx bn(BN_CTX_new());
    if (!bn) {
        ossl::clearErrors();
        return fail("out of memory");
    }
    return bn;
}

// The size of `key` decides how much HKDF delivers, here 32 bytes. The parameters only point at
// `shared` and kInfo, so both must stay alive until the derivation returns. sizeof kInfo - 1
// leaves out the closing zero byte: 14 bytes are used, not 15.
Status deriveInto(const ossl::Algorithms& a, const uint8_t* shared, size_t len, Key& key) {
    ossl::KdfCtx kdf(EVP_KDF_CTX_new(a.hkdf));
    // Without a salt HKDF extracts with the RFC's default of HashLen zero bytes.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(shared), len),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo), sizeof kInfo - 1),
        OSSL_PARAM_construct_end(),
    };
    if (!kdf || EVP_KDF_derive(kdf.get(), key.data(), key.size(), params) != 1) {
        ossl::clearErrors();
        return fail("HKDF-SHA256 failed");
    }
    return {};
}

// AES-256-GCM under one derived key; the key is wiped with the object.
class Aead {
public:
    // Copies the key, so the caller's may be wiped at once, but keeps only a reference to the
    // algorithms, which must outlive this object.
    Aead(const ossl::Algorithms& a, ossl::CipherCtx ctx, const Key& key) : a_(a), ctx_(std::move(ctx)) {
        std::memcpy(key_.data(), key.data(), key.size());
    }

    // Sealing in pieces: begin, then any number of parts (each writes as many
    // ciphertext bytes as it reads), then the tag.
    Status beginSeal(const uint8_t* nonce) {
        // GCM breaks down if a nonce repeats under one key, so each call needs a nonce not used
        // before with it. The cipher's default nonce length of 12 bytes matches kNonceSize.
        if (EVP_EncryptInit_ex2(ctx_.get(), a_.aes256gcm, key_.data(), nonce, nullptr) != 1) return sealFailed();
        return {};
    }
    Status sealPart(const uint8_t* in, size_t n, uint8_t* out) {
        if (!update(in, n, out)) return sealFailed();
        return {};
    }
    Status endSeal(uint8_t* tag) {
        int len = 0;
        // The tag exists only after the final step. That step writes no ciphertext in GCM, so
        // `tag` merely serves it as a valid output pointer.
        if (EVP_EncryptFinal_ex(ctx_.get(), tag, &len) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
            return sealFailed();
        return {};
    }

    // in holds n ciphertext bytes followed by the tag; out receives n bytes,
    // which are meaningful only when this succeeds.
    Status open(const uint8_t* nonce, const uint8_t* in, size_t n, uint8_t* out) {
        // Decryption fills `out` before anything has been verified. The expected tag, read from
        // just behind the ciphertext, has to be set before the final step, which compares it.
        if (EVP_DecryptInit_ex2(ctx_.get(), a_.aes256gcm, key_.data(), nonce, nullptr) != 1 || !update(in, n, out) ||
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<uint8_t*>(in + n)) != 1) {
            ossl::clearErrors();
            return fail("AES-256-GCM decryption failed");
        }
        int len = 0;
        if (EVP_DecryptFinal_ex(ctx_.get(), out + n, &len) != 1) {
            ossl::clearErrors();
            return fail("message authentication failed");
        }
        return {};
    }

private:
    // EVP takes int lengths; texts may be longer.
    bool update(const uint8_t* in, size_t n, uint8_t* out) {
        // 1 GiB fits in an int, whose largest value is one less than 2 GiB. A text of 2.5 GiB goes
        // through in steps of 1, 1 and 0.5 GiB; an empty one makes no call at all.
        constexpr size_t kChunk = size_t{1} << 30;
        for (size_t done = 0; done < n;) {
            const size_t step = std::min(kChunk, n - done);
            int len = 0;
            if (EVP_CipherUpdate(ctx_.get(), out + done, &len, in + done, static_cast<int>(step)) != 1 ||
                static_cast<size_t>(len) != step)
                return false;
            done += step;
        }
        return true;
    }

    static std::unexpected<Error> sealFailed() {
        ossl::clearErrors();
        return fail("AES-256-GCM encryption failed");
    }

    const ossl::Algorithms& a_;
    ossl::CipherCtx ctx_;
    Key key_;
};

// Writes the standard Base64 of a stream of bytes straight into its final
// place, so that a sealed message never exists in full as bytes: the text is
// held once, as Base64, which also keeps large texts from doubling memory.
class Base64Sink {
public:
    // `out` must have room for the Base64 of everything that will be put in; the sink does no
    // bounds check of its own.
    explicit Base64Sink(char* out) : out_(out) {}

    uint8_t* space() { return buf_ + fill_; }
    // Never zero between calls, because commit() empties a full buffer at once. Loops that take
    // min(left, room()) therefore always advance.
    size_t room() const { return sizeof buf_ - fill_; }
    // Takes n bytes just written at space().
    void commit(size_t n) {
        // `n` must not exceed room(), as nothing here checks it.
        fill_ += n;
        if (fill_ == sizeof buf_) flush();
    }
    void put(const uint8_t* p, size_t n) {
        while (n > 0) {
            // Input that crosses the end of the buffer is split: the part that fits triggers a
            // flush and the rest starts the next fill.
            const size_t k = std::min(n, room());
            std::memcpy(space(), p, k);
            commit(k);
            p += k;
            n -= k;
        }
    }
    // To be called once, after the last byte; without it, whatever sits in a partly filled buffer
    // is missing from the text.
    void finish() { flush(); }

private:
    // Only full buffers (a multiple of 3 bytes) are flushed before the end,
    // so padding can appear only at the very end.
    void flush() {
        base64EncodeInto(std::string_view(reinterpret_cast<const char*>(buf_), fill_), out_);
        out_ += base64EncodedLen(fill_);
        fill_ = 0;
    }

    // 12288 bytes, which become 16384 characters without padding.
    uint8_t buf_[3 * 4096];
    size_t fill_ = 0;
    char* out_;
};

// Makes the AES-256-GCM cipher for a derived key.
Result<std::unique_ptr<Aead>> mustAES(const ossl::Algorithms& a, const Key& key) {
    // Only the context is allocated here; the key is loaded into it by beginSeal or open.
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        ossl::clearErrors();
        return fail("AES-256-GCM setup failed");
    }
    return std::make_unique<Aead>(a, std::move(ctx), key);
}

// deriveKey followed by mustAES: the cipher for the shared secret of k and peer.
Result<std::unique_ptr<Aead>> cipherFor(const ossl::Algorithms& a, const BIGNUM* k, const EC_POINT* peer, BN_CTX* bn) {
    // Either side gets the same secret: one-time private key with recipient's public key when
    // sealing, recipient's private key with one-time public key when opening.
    ossl::Secret<32> shared;
    if (auto s = p256::sharedSecret(a, k, peer, bn, shared); !s) return std::unexpected(s.error());
    Key key;
    if (auto s = deriveInto(a, shared.data(), shared.size(), key); !s) return std::unexpected(s.error());
    return mustAES(a, key);
}

}  // namespace

namespace detail {
// Exposes the derivation step alone, as 32 raw bytes; sealing and opening call deriveInto
// directly.
Result<std::string> deriveKey(std::string_view shared) {
    auto a = ossl::algorithms();
    if (!a) return std::unexpected(a.error());
    Key key;
    if (auto s = deriveInto(**a, reinterpret_cast<const uint8_t*>(shared.data()), shared.size(), key); !s)
        return std::unexpected(s.error());
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}
}  // namespace detail

// Returns only the private half; the public one is derived from it by PublicKeyFor whenever it is
// needed.
Result<std::string> GeneratePrivateKey() {
    auto a = ossl::algorithms();
    if (!a) return std::unexpected(a.error());
    p256::Scalar k;
    if (auto s = p256::randomScalar(**a, k); !s) return std::unexpected(s.error());
    return base64Encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

Result<std::string> PublicKeyFor(std::string_view privB64) {
    auto a = ossl::algorithms();
    if (!a) return std::unexpected(a.error());
    auto raw = base64Decode(privB64);
    if (!raw) return std::unexpected(raw.error());
    // Placed right after decoding so that the raw private key is wiped on every return below,
    // early ones included.
    ossl::WipeOnExit wipe(*raw);
    auto k = p256::privateKey(**a, *raw);
    if (!k) return std::unexpected(k.error());
    auto bn = newBnCtx();
    if (!bn) return std::unexpected(bn.error());
    auto pub = p256::publicBytes(**a, k->get(), bn->get());
    if (!pub) return std::unexpected(pub.error());
    // The 65 bytes of the point become 88 characters of Base64.
    return base64Encode(std::string_view(reinterpret_cast<const char*>(pub->data()), pub->size()));
}

Result<std::string> EncryptFor(std::string_view recipientPubB64, std::string_view plaintext) {
    auto a = ossl::algorithms();
    if (!a) return std::unexpected(a.error());
    auto raw = base64Decode(recipientPubB64);
    // The wrapped text tells a key that is not Base64 apart from the failures further down.
    if (!raw) return failWrap("bad recipient key: %w", raw.error());
    auto bn = newBnCtx();
    if (!bn) return std::unexpected(bn.error());
    auto recipient = p256::publicKey(**a, *raw, bn->get());
    if (!recipient) return std::unexpected(recipient.error());

    // A new key pair for each message means the same text sealed twice gives different results,
    // and that the sender cannot open the message afterwards with its own long-term key.
    p256::Scalar ephemeral;
    if (auto s = p256::randomScalar(**a, ephemeral); !s) return std::unexpected(s.error());
    auto k = p256::privateKey(**a, std::string_view(reinterpret_cast<const char*>(ephemeral.data()), ephemeral.size()));
    if (!k) return std::unexpected(k.error());
    auto ephemeralPub = p256::publicBytes(**a, k->get(), bn->get());
    if (!ephemeralPub) return std::unexpected(ephemeralPub.error());

    auto cipher = cipherFor(**a, k->get(), recipient->get(), bn->get());
    if (!cipher) return std::unexpected(cipher.error());

    const size_t n = plaintext.size();
    // GCM adds no padding, so the final length is known beforehand: 100 bytes of text make 77 +
    // 100 + 16 = 193 bytes, or 260 characters.
    const size_t encodedLen = base64EncodedLen(kHeaderSize + n + kTagSize);
    std::string out;
    std::optional<Error> err;
    // The callback returns the length it wrote, never its second argument:
    // libstdc++ 12 passes the grown capacity there.
    out.resize_and_overwrite(encodedLen, [&](char* p, size_t) -> size_t {
        Base64Sink sink(p);
        // Point, nonce, ciphertext, tag: DecryptWith finds the parts by offset, so this order is
        // part of the format.
        sink.put(ephemeralPub->data(), p256::kPointSize);
        uint8_t nonce[kNonceSize];
        if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
            ossl::clearErrors();
            // The callback can only return a length, so the error is left in `err` and 0 makes the
            // string empty; the check after the callback turns it into the result.
            err = Error("secure random source failed");
            return 0;
        }
        sink.put(nonce, kNonceSize);
        Aead& aead = **cipher;
        if (auto s = aead.beginSeal(nonce); !s) {
            err = s.error();
            return 0;
        }
        const auto* in = reinterpret_cast<const uint8_t*>(plaintext.data());
        // Encrypts directly into the sink's buffer. The header already fills 77 of its 12288
        // bytes, so 20000 bytes of text go in pieces of 12211 and 7789.
        for (size_t left = n; left > 0;) {
            const size_t k = std::min(left, sink.room());
            if (auto s = aead.sealPart(in, k, sink.space()); !s) {
                err = s.error();
                return 0;
            }
            sink.commit(k);
            in += k;
            left -= k;
        }
        uint8_t tag[kTagSize];
        // Must follow the last piece, since the tag covers the whole ciphertext.
        if (auto s = aead.endSeal(tag); !s) {
            err = s.error();
            return 0;
        }
        sink.put(tag, kTagSize);
        sink.finish();
        return encodedLen;
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
}

Result<std::string> DecryptWith(std::string_view privB64, std::string_view sealedB64) {
    auto a = ossl::algorithms();
    if (!a) return std::unexpected(a.error());
    auto rawKey = base64Decode(privB64);
    if (!rawKey) return std::unexpected(rawKey.error());
    ossl::WipeOnExit wipe(*rawKey);
    auto k = p256::privateKey(**a, *rawKey);
    if (!k) return std::unexpected(k.error());

    auto sealed = base64Decode(sealedB64);
    if (!sealed) return std::unexpected(sealed.error());
    // Guarantees that the point and nonce are present, so the offsets used below stay within the
    // message.
    if (sealed->size() < kHeaderSize) return fail("sealed message too short");

    auto bn = newBnCtx();
    if (!bn) return std::unexpected(bn.error());
    auto ephemeral = p256::publicKey(**a, std::string_view(*sealed).substr(0, p256::kPointSize), bn->get());
    if (!ephemeral) return std::unexpected(ephemeral.error());
    auto aead = cipherFor(**a, k->get(), ephemeral->get(), bn->get());
    if (!aead) return std::unexpected(aead.error());

    const auto* msg = reinterpret_cast<const uint8_t*>(sealed->data());
    const size_t body = sealed->size() - kHeaderSize;
    // Messages of 77 to 92 bytes pass the earlier check but cannot hold a tag, and the subtraction
    // below would wrap around. With exactly 93 bytes n is 0, a sealed empty text.
    if (body < kTagSize) return fail("message authentication failed");
    const size_t n = body - kTagSize;

    std::string plain;
    std::optional<Error> err;
    plain.resize_and_overwrite(n, [&](char* p, size_t) -> size_t {
        // The nonce starts at offset 65 and the ciphertext at 77; the tag follows its n bytes,
        // where open() expects it.
        if (auto s = (*aead)->open(msg + p256::kPointSize, msg + kHeaderSize, n, reinterpret_cast<uint8_t*>(p)); !s) {
            // Whatever was decrypted before the tag failed must not linger.
            OPENSSL_cleanse(p, n);
            err = s.error();
            return 0;
        }
        return n;
    });
    if (err) return std::unexpected(std::move(*err));
    return plain;
}

}  // namespace korvane
