// Turns the device serial number into its pseudonymous identifier: AES-256-CBC under a key
// derived from a seed (the device name) and the identifier key setting, encoded in base64.
// Stateless apart from the identifier key setting, which is read once; any thread.
#ifndef VANTRIX_UTILS_AES_UTIL_H
#define VANTRIX_UTILS_AES_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace android {
namespace Vantrix {

class AesUtil {
  public:
    // The three texts the key is built from. They are read from the identifier key file
    // (see docs/id_key.md); an absent or invalid entry takes its built-in value.
    struct IdKey {
        std::string keyHead;      // 13 letters, upper and lower case
        std::string keyTail;      // 7 letters, upper and lower case
        std::string defaultSeed;  // 7 lower-case letters; the seed when the caller has none
    };

    // The identifier key file below the host root; only the daemon's user may read it.
    static constexpr const char *kIdKeyFile = "/data/misc/vantrix/id_key";
    static constexpr size_t kKeyHeadLength = 13;
    static constexpr size_t kKeyTailLength = 7;
    static constexpr size_t kDefaultSeedLength = 7;
    static constexpr size_t kKeyLength = 32;  // AES-256
    static constexpr size_t kIvLength = 16;   // one AES block
    // Room that PKCS#7 padding may add to the plain text: at most one whole block.
    static constexpr size_t kPaddingRoom = 16;
    // The cipher text buffer of EncryptWithBase64; plain texts up to 1008 bytes fit.
    static constexpr size_t kCipherBufferSize = 1024;

    // Left rotation by `shift` modulo the length; a negative shift rotates right.
    static std::string ShiftStr(std::string text, int32_t shift);
    // The 32-character key for `seed` under the process's identifier key setting.
    static std::string GenerateKey(const std::string &seed);
    // The same derivation under an explicit identifier key setting.
    static std::string GenerateKey(const std::string &seed, const IdKey &idKey);
    // Encrypts `plain` into `out` (capacity bytes); 0 and the cipher length in `outLen` on
    // success, -1 with one log line on failure, `outLen` then untouched.
    static int Encrypt(std::string plain, const std::string &seed, uint8_t *out, size_t capacity,
                       size_t &outLen);
    // Encrypt followed by EncodeBase64; `output` is untouched on failure.
    static int EncryptWithBase64(std::string plain, const std::string &seed, std::string &output);
    // Standard base64 with "=" padding and no line breaks; `output` is untouched on failure.
    static int EncodeBase64(const uint8_t *bytes, size_t length, std::string &output);

    // The built-in identifier key setting, used for entries the key file does not supply.
    static IdKey BuiltInIdKey();
    // Reads an identifier key file; every absent or invalid entry takes its built-in
    // value with one warning line. Never logs key material.
    static IdKey LoadIdKey(const std::string &path);
    // The process's identifier key setting, read from kIdKeyFile on first use.
    static const IdKey &GetIdKey();
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_UTILS_AES_UTIL_H
