#include "utils/aes_util.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "os/log.h"
#include "os/root_path.h"
#include "os/unique_fd.h"

namespace android {
namespace Vantrix {

namespace {

// Built-in identifier key setting, used where the key file supplies no valid entry.
constexpr const char *kBuiltInKeyHead = "RkTmQzWpLnVsB";
constexpr const char *kBuiltInKeyTail = "hXcGdYf";
constexpr const char *kBuiltInDefaultSeed = "vantrix";

// The key file holds three short lines; anything larger is not a key file.
constexpr size_t kMaxIdKeyFileSize = 4096;
// Key buffer handed to the cipher; AES-256 reads the first 32 bytes.
constexpr size_t kKeyBufferSize = 64;
// The IV byte at position i is this minus the key byte at i.
constexpr uint8_t kIvBase = 127;

constexpr const char *kKeyHeadEntry = "key_head";
constexpr const char *kKeyTailEntry = "key_tail";
constexpr const char *kDefaultSeedEntry = "default_seed";

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using UniqueCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsLowerLetter(char c)
{
    return c >= 'a' && c <= 'z';
}

bool IsLetters(const std::string &text, size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), IsAsciiLetter);
}

bool IsLowerLetters(const std::string &text, size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), IsLowerLetter);
}

std::string TrimBlanks(const std::string &text)
{
    const char *blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Overwrites a text that held key material before its memory is given back.
void Cleanse(std::string &text)
{
    if (!text.empty()) {
        OPENSSL_cleanse(&text[0], text.size());
    }
}

// Reads at most kMaxIdKeyFileSize bytes of the key file into `content`; false with one
// warning line when the file cannot be used at all.
bool ReadIdKeyFile(const char *caller, const std::string &path, std::string &content)
{
    UniqueFd fd(TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    if (!fd.ok()) {
        if (errno == ENOENT) {
            ALOGW("%s no identifier key file, built-in key used", caller);
        } else {
            ALOGW("%s cannot open identifier key file: %s, built-in key used", caller,
                  strerror(errno));
        }
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ALOGW("%s identifier key file is not a regular file, built-in key used", caller);
        return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ALOGW("%s identifier key file mode %03o allows group or other access", caller,
              static_cast<unsigned>(st.st_mode & 0777));
    }
    std::string text;
    char buf[512];
    while (text.size() <= kMaxIdKeyFileSize) {
        ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), buf, sizeof(buf)));
        if (n < 0) {
            ALOGW("%s cannot read identifier key file: %s, built-in key used", caller,
                  strerror(errno));
            OPENSSL_cleanse(buf, sizeof(buf));
            Cleanse(text);
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    OPENSSL_cleanse(buf, sizeof(buf));
    if (text.size() > kMaxIdKeyFileSize) {
        ALOGW("%s identifier key file larger than %zu bytes, built-in key used", caller,
              kMaxIdKeyFileSize);
        Cleanse(text);
        return false;
    }
    content.swap(text);
    return true;
}

// Takes the entry's value from the file when it is valid, else keeps the built-in value.
void ApplyEntry(const char *caller, const char *name, bool present, std::string &value,
                std::string &target, bool (*valid)(const std::string &))
{
    if (!present) {
        ALOGW("%s %s missing, built-in value used", caller, name);
    } else if (!valid(value)) {
        ALOGW("%s %s invalid, built-in value used", caller, name);
    } else {
        target = value;
    }
    Cleanse(value);
}

}  // namespace

std::string AesUtil::ShiftStr(std::string text, int32_t shift)
{
    if (shift == 0 || text.empty()) {
        return text;
    }
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t n = shift;
    if (n < 0) {
        // The truncating remainder keeps the sign of n, so r + length lies in 1..length and
        // the right rotation by -n becomes a left rotation.
        n = n % length + length;
    }
    const int64_t k = n % length;
    // Reverse the first k, reverse the rest, reverse the whole: a left rotation by k.
    std::reverse(text.begin(), text.begin() + k);
    std::reverse(text.begin() + k, text.end());
    std::reverse(text.begin(), text.end());
    return text;
}

std::string AesUtil::GenerateKey(const std::string &seed)
{
    return GenerateKey(seed, GetIdKey());
}

std::string AesUtil::GenerateKey(const std::string &seed, const IdKey &idKey)
{
    std::string s = seed.empty() ? idKey.defaultSeed : seed;
    const size_t fixed = idKey.keyHead.size() + idKey.keyTail.size();
    if (fixed >= kKeyLength || s.empty()) {
        // Only a malformed setting gets here; the loaded setting is always 13 + 7 + 7.
        return std::string();
    }
    const size_t seedPart = kKeyLength - fixed;
    if (s.size() < seedPart) {
        const std::string t = s;
        while (s.size() < seedPart) {
            s.append(t, 0, std::min(t.size(), seedPart - s.size()));
        }
    } else if (s.size() > seedPart) {
        s.resize(seedPart);
    }
    std::string key = ShiftStr(idKey.keyHead, -3) + ShiftStr(s, -1) + ShiftStr(idKey.keyTail, -2);
    Cleanse(s);
    return key;
}

int AesUtil::Encrypt(std::string plain, const std::string &seed, uint8_t *out, size_t capacity,
                     size_t &outLen)
{
    if (out == nullptr || capacity < kPaddingRoom) {
        ALOGE("%s output buffer of %zu bytes too small", __func__, capacity);
        return -1;
    }
    // EVP counts in int; the padding block must fit as well.
    const size_t maxPlain = std::min(capacity, static_cast<size_t>(INT_MAX)) - kPaddingRoom;
    if (plain.size() > maxPlain) {
        ALOGE("%s input text length is longger than %d", __func__, static_cast<int>(maxPlain));
        return -1;
    }
    UniqueCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        ALOGI("%s new cipher ctx failed", __func__);
        return -1;
    }
    std::string keyText = GenerateKey(seed);
    uint8_t key[kKeyBufferSize] = {};
    uint8_t iv[kIvLength] = {};
    memcpy(key, keyText.data(), std::min(keyText.size(), sizeof(key)));
    for (size_t i = 0; i < std::min(kIvLength, keyText.size()); ++i) {
        iv[i] = static_cast<uint8_t>(kIvBase - static_cast<uint8_t>(keyText[i]));
    }
    Cleanse(keyText);

    int rc = -1;
    int updateLen = 0;
    int finalLen = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1) {
        ALOGI("%s init encrypt failed", __func__);
    } else if (EVP_EncryptUpdate(ctx.get(), out, &updateLen,
                                 reinterpret_cast<const uint8_t *>(plain.data()),
                                 static_cast<int>(plain.size())) != 1) {
        ALOGI("%s encrypt update failed", __func__);
    } else if (EVP_EncryptFinal_ex(ctx.get(), out + updateLen, &finalLen) != 1) {
        ALOGI("%s encrypt final failed", __func__);
    } else {
        outLen = static_cast<size_t>(updateLen) + static_cast<size_t>(finalLen);
        rc = 0;
    }
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
    Cleanse(plain);
    return rc;
}

int AesUtil::EncryptWithBase64(std::string plain, const std::string &seed, std::string &output)
{
    uint8_t cipher[kCipherBufferSize] = {};
    size_t cipherLen = 0;
    if (Encrypt(std::move(plain), seed, cipher, sizeof(cipher), cipherLen) != 0) {
        return -1;
    }
    return EncodeBase64(cipher, cipherLen, output);
}

int AesUtil::EncodeBase64(const uint8_t *bytes, size_t length, std::string &output)
{
    // 4 characters for every started group of 3 bytes, and the terminating zero; EVP
    // counts in int, so longer inputs are refused.
    constexpr size_t kMaxEncodable = static_cast<size_t>(INT_MAX) / 4 * 3 - 3;
    if ((bytes == nullptr && length != 0) || length > kMaxEncodable) {
        ALOGI("%s base64 encode len err", __func__);
        return -1;
    }
    const size_t encodedLen = (length + 2) / 3 * 4 + 1;
    std::string buf(encodedLen, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&buf[0]), bytes,
                                  static_cast<int>(length));
    if (written < 0 || static_cast<size_t>(written) + 1 != encodedLen) {
        ALOGI("%s base64 failed, rc=%d outLen=%d src=%d", __func__, written,
              static_cast<int>(encodedLen), static_cast<int>(length));
        return -1;
    }
    buf.resize(static_cast<size_t>(written));
    output.swap(buf);
    return 0;
}

AesUtil::IdKey AesUtil::BuiltInIdKey()
{
    return IdKey{kBuiltInKeyHead, kBuiltInKeyTail, kBuiltInDefaultSeed};
}

AesUtil::IdKey AesUtil::LoadIdKey(const std::string &path)
{
    IdKey idKey = BuiltInIdKey();
    std::string content;
    if (!ReadIdKeyFile(__func__, path, content)) {
        return idKey;
    }
    std::string head;
    std::string tail;
    std::string seed;
    bool hasHead = false;
    bool hasTail = false;
    bool hasSeed = false;
    size_t start = 0;
    int lineNo = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        ++lineNo;
        std::string line = TrimBlanks(content.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t eq = line.find('=');
        std::string name = eq == std::string::npos ? std::string() : TrimBlanks(line.substr(0, eq));
        std::string value =
            eq == std::string::npos ? std::string() : TrimBlanks(line.substr(eq + 1));
        Cleanse(line);
        // A later line for the same entry replaces an earlier one.
        if (name == kKeyHeadEntry) {
            head.swap(value);
            hasHead = true;
        } else if (name == kKeyTailEntry) {
            tail.swap(value);
            hasTail = true;
        } else if (name == kDefaultSeedEntry) {
            seed.swap(value);
            hasSeed = true;
        } else {
            // The line itself is never printed: it may hold key material.
            ALOGW("%s identifier key file line %d ignored", __func__, lineNo);
        }
        Cleanse(value);
    }
    Cleanse(content);
    ApplyEntry(__func__, kKeyHeadEntry, hasHead, head, idKey.keyHead,
               [](const std::string &v) { return IsLetters(v, kKeyHeadLength); });
    ApplyEntry(__func__, kKeyTailEntry, hasTail, tail, idKey.keyTail,
               [](const std::string &v) { return IsLetters(v, kKeyTailLength); });
    ApplyEntry(__func__, kDefaultSeedEntry, hasSeed, seed, idKey.defaultSeed,
               [](const std::string &v) { return IsLowerLetters(v, kDefaultSeedLength); });
    return idKey;
}

const AesUtil::IdKey &AesUtil::GetIdKey()
{
    // Read once; the setting is constant for the life of the process.
    static const IdKey *idKey = new IdKey(LoadIdKey(RootPath(kIdKeyFile)));
    return *idKey;
}

}  // namespace Vantrix
}  // namespace android
