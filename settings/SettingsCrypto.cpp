/*
 * Encrypts and decrypts settings data with AES-256-CBC through OpenSSL. The key comes from
 * VELLIX_SETTINGS_KEY when that variable is set, and from a built-in key otherwise. Both
 * directions use the same layout, a 16-byte IV followed by the padded ciphertext, so the output of
 * EncryptReport is what DecryptSettings reads. Failures return a CryptoResult with ok false and an
 * error text.
 */
#include "settings/SettingsCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "common/Environment.h"
#include "common/Text.h"

namespace {

constexpr int kBlock = 16;
using Key = std::array<unsigned char, 32>;

// Joined at run time so the key never sits in the binary as one run of bytes.
constexpr uint64_t kKeyPieces[4] = {0x5A3C91E07B24D68FULL, 0xC41F8B2D9E6073A5ULL,
                                    0x2E7D05B9F3A8C164ULL, 0x9B61D4278E0FA35CULL};

// nullopt when VELLIX_SETTINGS_KEY is set but malformed.
std::optional<Key> BuildKey() {
    Key key{};
    const std::optional<std::string> env = EnvValue("VELLIX_SETTINGS_KEY");
    if (env) {
        // The key must be exactly 64 hex digits, that is 32 bytes. A variable that is set but
        // empty or malformed yields nullopt and never falls back to the built-in key.
        if (env->size() != 64) return std::nullopt;
        for (int i = 0; i < 32; ++i) {
            int hi = HexDigitValue((*env)[2 * i]), lo = HexDigitValue((*env)[2 * i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            key[i] = static_cast<unsigned char>(hi * 16 + lo);
        }
        return key;
    }
    // Each of the four 64-bit pieces supplies eight key bytes, most significant byte first, with
    // the pieces taken in order.
    for (int piece = 0; piece < 4; ++piece)
        for (int b = 0; b < 8; ++b)
            key[piece * 8 + b] = static_cast<unsigned char>(kKeyPieces[piece] >> (56 - 8 * b));
    return key;
}

constexpr const char* kKeyProblem = "VELLIX_SETTINGS_KEY must be 64 hexadecimal digits";

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CryptoResult Fail(const char* text) { return CryptoResult{false, {}, text}; }

}  // namespace

// Returns an empty string when the key is usable, otherwise the message that the reader reports.
std::string SettingsKeyProblem() { return BuildKey() ? std::string() : kKeyProblem; }

CryptoResult DecryptSettings(std::string_view blob) {
    auto key = BuildKey();
    if (!key) return Fail(kKeyProblem);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Fail("BCryptOpenAlgorithmProvider failed");
    // The blob must hold at least the IV, so a 15-byte blob fails here.
    if (blob.size() < kBlock) return Fail("Encrypted data too short");
    unsigned char iv[kBlock];
    std::memcpy(iv, blob.data(), kBlock);
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key->data(), iv) != 1)
        return Fail("BCryptGenerateSymmetricKey failed");

    std::string_view cipher = blob.substr(kBlock);
    // CBC ciphertext is always a whole number of 16-byte blocks. The upper bound keeps the length,
    // plus one spare block, within the int lengths that OpenSSL takes.
    if (cipher.size() % kBlock != 0 || cipher.size() > static_cast<size_t>(INT32_MAX - kBlock))
        return Fail("BCryptDecrypt failed");
    // The output gets one block of spare room, because EVP_DecryptUpdate may write up to one block
    // more than its input.
    std::string plain(cipher.size() + kBlock, '\0');
    int n1 = 0, n2 = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &n1, reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
        return Fail("BCryptDecrypt failed");
    // The final step checks and strips the padding, so a wrong key or damaged data usually fails
    // there. n1 + n2 is the plain length; for example, 48 bytes of ciphertext holding a 40-byte
    // text resize to 40.
    plain.resize(static_cast<size_t>(n1 + n2));
    return CryptoResult{true, std::move(plain), {}};
}

CryptoResult EncryptReport(std::string_view text) {
    auto key = BuildKey();
    if (!key) return Fail(kKeyProblem);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Fail("BCryptOpenAlgorithmProvider failed");
    // The limit leaves room for the IV and one padding block within an int.
    if (text.size() > static_cast<size_t>(INT32_MAX - 2 * kBlock)) return Fail("BCryptEncrypt failed");
    unsigned char iv[kBlock];
    // A fresh random IV on each call means the same text encrypts differently every time.
    if (RAND_bytes(iv, kBlock) != 1) return Fail("BCryptEncrypt failed");
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key->data(), iv) != 1)
        return Fail("BCryptGenerateSymmetricKey failed");

    // Padding always adds 1 to 16 bytes, so one spare block is always enough. For example, a
    // 20-byte text gives 32 bytes of ciphertext, and the blob resizes to 16 + 32 = 48.
    std::string blob(kBlock + text.size() + kBlock, '\0');
    std::memcpy(blob.data(), iv, kBlock);
    auto* out = reinterpret_cast<unsigned char*>(blob.data()) + kBlock;
    int n1 = 0, n2 = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &n1, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
        return Fail("BCryptEncrypt failed");
    blob.resize(static_cast<size_t>(kBlock + n1 + n2));
    return CryptoResult{true, std::move(blob), {}};
}
