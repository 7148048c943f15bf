// Sealing and opening texts: key texts, the message layout, and every way a
// message or key can be wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "protocol/crypto.hpp"

namespace korvane {
namespace {

constexpr std::string_view kAuthFailed = "message authentication failed";
constexpr std::string_view kBadPublic = "invalid P-256 public key";
constexpr std::string_view kBadPrivate = "invalid P-256 private key";

// The P-256 group order n, big-endian.
const std::string kOrder(
    "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"
    "\xbc\xe6\xfa\xad\xa7\x17\x9e\x84\xf3\xb9\xca\xc2\xfc\x63\x25\x51",
    32);

// Both members hold Base64 text, as the key functions take and return it; a test that needs the
// bytes passes them through raw() first.
struct KeyPair {
    std::string priv, pub;
};

// The public key is derived from the private one, so the two belong together. The checks are
// EXPECT because the ASSERT macros cannot be used in a function that returns a value.
KeyPair newKeyPair() {
    auto priv = GeneratePrivateKey();
    EXPECT_TRUE(priv) << priv.error().message();
    auto pub = PublicKeyFor(*priv);
    EXPECT_TRUE(pub) << pub.error().message();
    return {*priv, *pub};
}

std::string raw(std::string_view b64) { return base64Decode(b64).value(); }

// An unexpected success is recorded as a failure and gives an empty string, so the caller's
// comparison with a message fails as well instead of reading an error that is not there.
std::string errorOf(const Result<std::string>& r) {
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error().message();
}

TEST(Keys, TextsHaveTheirFixedLengthsAndUncompressedForm) {
    for (int i = 0; i < 20; i++) {
        const KeyPair k = newKeyPair();
        // 32 bytes are ten groups of three and two over, hence 44 characters with exactly one
        // padding character. The 65-byte public key likewise gives 88. The length must not vary
        // with the value, even for a scalar with leading zero bytes.
        ASSERT_EQ(k.priv.size(), 44u);
        EXPECT_EQ(k.priv.back(), '=');
        EXPECT_NE(k.priv[42], '=');
        ASSERT_EQ(k.pub.size(), 88u);
        EXPECT_EQ(k.pub.back(), '=');
        EXPECT_NE(k.pub[86], '=');
        EXPECT_EQ(raw(k.pub)[0], '\x04');
    }
    EXPECT_NE(GeneratePrivateKey().value(), GeneratePrivateKey().value());
}

TEST(Keys, PublicKeyForRefusesScalarsOutsideTheGroup) {
    std::string nPlus1 = kOrder;
    // The last byte goes from 0x51 to 0x52 without a carry, so changing that one byte is enough;
    // n-1 below works the same way.
    nPlus1.back()++;
    const std::string bad[] = {
        std::string(31, '\x01'), std::string(33, '\x01'), std::string(32, '\0'), kOrder, nPlus1,
        std::string(32, '\xff'),
    };
    // Encoding the bytes first gets each entry past the Base64 decoder, so what refuses it is the
    // check of length and range. A valid scalar has 32 bytes and lies from 1 to n-1.
    for (const auto& b : bad) EXPECT_EQ(errorOf(PublicKeyFor(base64Encode(b))), kBadPrivate) << base64Encode(b);

    // n-1 is the largest valid scalar; its public point is -G.
    std::string nMinus1 = kOrder;
    nMinus1.back()--;
    EXPECT_TRUE(PublicKeyFor(base64Encode(nMinus1)));
}

TEST(Keys, ABase64ErrorIsReturnedUnchanged) {
    const auto decoded = base64Decode("not base64!");
    ASSERT_FALSE(decoded);
    EXPECT_EQ(errorOf(PublicKeyFor("not base64!")), decoded.error().message());
    // The message is too short as well, so this also fixes the order: the key is decoded before
    // the message is looked at.
    EXPECT_EQ(errorOf(DecryptWith("not base64!", "")), decoded.error().message());
}

TEST(Sealing, RoundTripsTextsOfManySizesWithTheDocumentedLayout) {
    const KeyPair k = newKeyPair();
    // Lengths 15 to 17 surround the 16-byte cipher block. With 12288 - 93 the whole message, tag
    // included, fills exactly one piece, and 2 * 12288 - 90 runs three bytes into a third. The NUL
    // entry needs its length, 11, to survive construction.
    const std::string texts[] = {
        "",
        "a",
        std::string(15, 'x'),
        std::string(16, 'y'),
        std::string(17, 'z'),
        std::string("nul\0inside\xff", 11),
        "Grüße 日本語 🚀",
        std::string(100000, 'q'),
        // Sealed texts are written as Base64 in 12 KiB pieces: ciphertext
        // that ends just before, at and after a piece boundary.
        std::string(12288 - 77 - 1, 'b'),
        std::string(12288 - 77, 'b'),
        std::string(12288 - 77 + 1, 'b'),
        std::string(12288 - 93, 'c'),
        std::string(2 * 12288 - 90, 'd'),
    };
    for (const auto& t : texts) {
        auto sealed = EncryptFor(k.pub, t);
        ASSERT_TRUE(sealed) << sealed.error().message();
        const std::string bytes = raw(*sealed);
        // The 93 bytes are a 65-byte public key, a 12-byte nonce and a 16-byte tag; the ciphertext
        // is as long as the text.
        EXPECT_EQ(bytes.size(), 93 + t.size());
        EXPECT_EQ(bytes[0], '\x04');
        EXPECT_EQ(DecryptWith(k.priv, *sealed).value(), t);
    }
    // 93 is divisible by three, so the shortest sealed text is 31 groups of four characters
    // without padding.
    EXPECT_EQ(EncryptFor(k.pub, "").value().size(), 124u);
}

TEST(Sealing, EverySealingUsesAFreshEphemeralKeyAndNonce) {
    const KeyPair k = newKeyPair();
    const std::string a = raw(EncryptFor(k.pub, "same text").value());
    const std::string b = raw(EncryptFor(k.pub, "same text").value());
    // Recipient and text are the same both times, so only newly generated values can make these
    // parts differ.
    EXPECT_NE(a.substr(0, 65), b.substr(0, 65));
    EXPECT_NE(a.substr(65, 12), b.substr(65, 12));
}

TEST(Sealing, AnotherPrivateKeyCannotOpen) {
    const KeyPair k = newKeyPair(), other = newKeyPair();
    // The other key is valid in itself, so the refusal comes from authentication and not from the
    // private key check.
    EXPECT_EQ(errorOf(DecryptWith(other.priv, EncryptFor(k.pub, "secret").value())), kAuthFailed);
}

TEST(Sealing, ChangingAnySingleByteIsRefused) {
    const KeyPair k = newKeyPair();
    const std::string good = raw(EncryptFor(k.pub, "tamper with me, byte by byte").value());
    for (size_t i = 0; i < good.size(); i++) {
        // The lowest and the highest bit are tried in turn, each on a new copy, so exactly one bit
        // differs from the good message.
        for (unsigned char flip : {0x01, 0x80}) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            const std::string err = errorOf(DecryptWith(k.priv, base64Encode(bad)));
            // The first 65 bytes are the ephemeral public key. A change there may be refused as a
            // bad point or, if the point is still accepted, by the tag. From byte 65 on the key is
            // intact and only the tag can refuse.
            if (i < 65) EXPECT_TRUE(err == kBadPublic || err == kAuthFailed) << i << ": " << err;
            else EXPECT_EQ(err, kAuthFailed) << i;
        }
    }
}

TEST(Sealing, MessageLengthIsCheckedBeforeTheKeyAndTheTag) {
    const KeyPair k = newKeyPair();
    // An empty text gives the shortest complete message, so every prefix taken from it below is a
    // truncated one.
    const std::string good = raw(EncryptFor(k.pub, "").value());
    ASSERT_EQ(good.size(), 93u);
    // The minimum is 77 bytes, public key plus nonce. With one byte the key is incomplete too, yet
    // the length error is the one reported.
    for (size_t len : {0, 1, 65, 76})
        EXPECT_EQ(errorOf(DecryptWith(k.priv, base64Encode(good.substr(0, len)))), "sealed message too short") << len;
    // From 77 bytes on the length passes and the tag fails, even with fewer
    // than 16 bytes after the nonce.
    for (size_t len : {77, 78, 92})
        EXPECT_EQ(errorOf(DecryptWith(k.priv, base64Encode(good.substr(0, len)))), kAuthFailed) << len;
    // The private key is checked before the message.
    EXPECT_EQ(errorOf(DecryptWith(base64Encode(std::string(32, '\0')), base64Encode("short"))), kBadPrivate);
    EXPECT_EQ(errorOf(DecryptWith(base64Encode(kOrder), EncryptFor(k.pub, "x").value())), kBadPrivate);
    // Base64 errors of the message come before the length check.
    EXPECT_NE(errorOf(DecryptWith(k.priv, "AAA")), "sealed message too short");
}

TEST(Sealing, LineBreaksInsideASealedTextAreIgnored) {
    const KeyPair k = newKeyPair();
    const std::string sealed = EncryptFor(k.pub, "wrapped by a mail client").value();
    std::string wrapped;
    for (size_t i = 0; i < sealed.size(); i++) {
        wrapped += sealed[i];
        // Breaks follow indexes 0, 7, 14 and so on, alternating CR LF and LF as the index is even
        // or odd. Seven is no multiple of four, so they fall at each position within a Base64
        // group.
        if (i % 7 == 0) wrapped += (i % 2 ? "\n" : "\r\n");
    }
    EXPECT_EQ(DecryptWith(k.priv, wrapped + "\n").value(), "wrapped by a mail client");
}

TEST(Sealing, RecipientKeyErrors) {
    const std::string pub = raw(newKeyPair().pub);
    const std::string x = pub.substr(1, 32), y = pub.substr(33, 32);

    // Not Base64: prefixed, with the decoder's error kept as the cause.
    auto notB64 = EncryptFor("BAD KEY", "hi");
    ASSERT_FALSE(notB64);
    const std::string decoderError = base64Decode("BAD KEY").error().message();
    EXPECT_EQ(notB64.error().message(), "bad recipient key: " + decoderError);
    // This must be an ASSERT because the next line dereferences the cause.
    ASSERT_NE(notB64.error().cause(), nullptr);
    EXPECT_EQ(notB64.error().cause()->message(), decoderError);

    // Valid Base64 of something that is not an uncompressed curve point: the
    // curve's error, without the prefix.
    std::string offCurve = pub;
    // Byte 64 is the last of y. Prefix, length and x stay right, so only the curve equation can
    // expose the change.
    offCurve[64] = static_cast<char>(offCurve[64] ^ 1);
    // The compressed form replaces y by its parity: 0x02 for even, 0x03 for odd. Adding 4 gives
    // the hybrid prefixes, so a y ending in 0x0b yields 0x03 and then 0x07.
    const char parity = (static_cast<unsigned char>(y.back()) & 1) ? '\x03' : '\x02';
    const std::string bad[] = {
        "",
        std::string(1, parity) + x,          // compressed form of the same point
        x + y,                               // 64 bytes, no prefix
        std::string(1, parity + 4) + x + y,  // hybrid form of the same point
        offCurve,
        std::string(1, '\x04').append(64, '\0'),
        std::string(1, '\x04').append(64, '\xff'),  // coordinates beyond the field
        pub + std::string(1, '\0'),                 // 66 bytes
    };
    for (const auto& b : bad) {
        auto r = EncryptFor(base64Encode(b), "hi");
        ASSERT_FALSE(r) << base64Encode(b);
        EXPECT_EQ(r.error().message(), kBadPublic) << base64Encode(b);
        // A null cause sets this failure apart from a decoding error, which carries one.
        EXPECT_EQ(r.error().cause(), nullptr);
    }
}

TEST(Sealing, ConcurrentCallsDoNotInterfere) {
    const KeyPair k = newKeyPair();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop goes on changing it while the thread runs;
        // everything else is shared by reference and outlives the threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; i++) {
                const std::string text = "thread " + std::to_string(t) + " message " + std::to_string(i);
                auto sealed = EncryptFor(k.pub, text);
                auto opened = sealed ? DecryptWith(k.priv, *sealed) : Result<std::string>();
                if (!sealed || !opened || *opened != text) failures++;
                // AAAA decodes to three zero bytes and keeps the four-character grouping, so the
                // text still decodes but no longer starts with 0x04. It has to be refused, which
                // mixes failing calls with succeeding ones on each thread.
                if (DecryptWith(k.priv, "AAAA" + sealed.value_or("")).has_value()) failures++;
            }
        });
    }
    // Joining comes before the counter is read, so all increments are in it, and before the vector
    // is destroyed, since destroying a joinable std::thread ends the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(CertFingerprint, IsLowerCaseHexOfSHA256) {
    // The argument is hashed as it stands, without decoding, and the 32-byte digest becomes 64
    // digits with no separators. Both values are the well-known digests of these inputs.
    EXPECT_EQ(CertFingerprintSHA256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(CertFingerprintSHA256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace korvane
