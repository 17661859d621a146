/*
 * Checks AesUtil from string rotation and key derivation up to the AES-256-CBC output and its
 * base64 text. Expected values come from hand-worked tables, from decrypting with OpenSSL's EVP
 * functions and from the openssl command, with IvFor working out the IV from the key a second
 * time. The IdKeyFileTest cases write key files into a temporary directory and compare both the
 * loaded key and the captured log messages. GetIdKey keeps its result for the life of the process,
 * so the test of its file runs in a child process with a root of its own.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "os/unique_fd.h"
#include "utils/aes_util.h"

namespace {

using android::LogCapture;
using android::Vantrix::AesUtil;
using vantrix_test::TempDir;

// A setting whose derivation is easy to follow by hand.
const AesUtil::IdKey kPlainKey{"ABCDEFGHIJKLM", "nopqrst", "seedabc"};

// The openssl command takes its key and IV as hex. The loop variable is unsigned so that bytes
// from 0x80 up give an index of 0 to 15, not a negative one.
std::string Hex(const std::string &bytes)
{
    static const char *digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xf];
    }
    return hex;
}

// The IV of the cipher: 127 minus each of the first 16 key bytes.
std::string IvFor(const std::string &key)
{
    // With a 13-character head, the IV depends on the rotated head and the first 3 characters of
    // the seed part. A key starting with 'K' (75) gives 127 - 75 = 52, the character '4'.
    std::string iv(AesUtil::kIvLength, '\0');
    for (size_t i = 0; i < iv.size() && i < key.size(); ++i) {
        iv[i] = static_cast<char>(127 - static_cast<unsigned char>(key[i]));
    }
    return iv;
}

std::vector<uint8_t> DecodeBase64(const std::string &text)
{
    std::vector<uint8_t> out(text.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) {
        return {};
    }
    // EVP_DecodeBlock counts 3 bytes for every 4 characters, padding included, so the zero bytes
    // standing for '=' must be cut off. "Zg==" gives n = 3 and pad = 2, which leaves the one byte
    // "f".
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        ++pad;
    }
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string Decrypt(const std::vector<uint8_t> &cipher, const std::string &key)
{
    std::string iv = IvFor(key);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The extra block is room that EVP_DecryptUpdate may use beyond the input length.
    std::vector<uint8_t> plain(cipher.size() + 16);
    int len = 0;
    int finalLen = 0;
    // The chain stops at the first failing step, and the context is freed either way. The final
    // step checks and strips the padding, so a wrong key mostly ends in the marker text below; the
    // padding bytes are not counted in finalLen.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                                 reinterpret_cast<const uint8_t *>(key.data()),
                                 reinterpret_cast<const uint8_t *>(iv.data())) == 1 &&
              EVP_DecryptUpdate(ctx, plain.data(), &len, cipher.data(),
                                static_cast<int>(cipher.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain.data() + len, &finalLen) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        return "<decrypt failed>";
    }
    return std::string(reinterpret_cast<char *>(plain.data()), len + finalLen);
}

TEST(AesUtilTest, ShiftStr_RotatesLeftForPositiveAndRightForNegativeShifts)
{
    // The expected results follow the remainder of the shift by the length: 7 % 5 is 2, and -7 % 5
    // is -2 in C++, a rotation to the right by 2. The empty texts matter because a remainder by
    // length 0 is undefined, and INT32_MIN because it cannot be negated in 32 bits.
    struct Case {
        std::string text;
        int32_t shift;
        std::string want;
    } cases[] = {
        {"abcde", 2, "cdeab"},
        {"abcde", -2, "deabc"},
        {"abcde", 7, "cdeab"},
        {"abcde", -7, "deabc"},
        {"abcde", 0, "abcde"},
        {"abcde", 5, "abcde"},
        {"abcde", -5, "abcde"},
        {"abcde", 1, "bcdea"},
        {"abcde", -1, "eabcd"},
        {"", 3, ""},
        {"", -3, ""},
        {"a", -4, "a"},
        {"abc", INT32_MAX, "bca"},  // 2147483647 % 3 == 1
        {"abc", INT32_MIN, "bca"},  // remainder -2: right by 2 is left by 1
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AesUtil::ShiftStr(c.text, c.shift), c.want) << c.text << " by " << c.shift;
    }
}

TEST(AesUtilTest, GenerateKey_RepeatsOrCutsTheSeedToTwelveAndRotatesEachPiece)
{
    // Head with its last 3 in front, seed part with its last 1 in front, tail with its
    // last 2 in front.
    const std::string head = "KLMABCDEFGHIJ";
    // Worked example for the seed "abcde": repeated to 12 characters it is abcdeabcdeab, and
    // moving the last "b" to the front gives babcdeabcdea. Only the first 12 characters of a seed
    // count, so the 12- and 20-letter rows expect the same key.
    const std::string tail = "stnopqr";
    struct Case {
        std::string seed;
        std::string seedPart;
    } cases[] = {
        {"abcde", "babcdeabcdea"},                 // abcdeabcdeab
        {"x", "xxxxxxxxxxxx"},                     // one character repeated
        {"abcdef", "fabcdefabcde"},                // exactly twice
        {"abcdefghijkl", "labcdefghijk"},          // exactly 12 stays
        {"abcdefghijklmnopqrst", "labcdefghijk"},  // 20 cut to 12
        {"", "aseedabcseed"},                      // the default seed, seedabcseeda
        {"seedabc", "aseedabcseed"},               // same as the default
    };
    for (const auto &c : cases) {
        std::string key = AesUtil::GenerateKey(c.seed, kPlainKey);
        EXPECT_EQ(key, head + c.seedPart + tail) << "seed [" << c.seed << "]";
        // 13 head, 12 seed and 7 tail characters make 32, the key size of AES-256. Decrypt hands
        // key.data() to OpenSSL without a length, so a shorter key would be read past its end.
        EXPECT_EQ(key.size(), AesUtil::kKeyLength);
    }
}

TEST(AesUtilTest, GenerateKey_ProcessSettingGivesEmptySeedTheDefaultSeedsKey)
{
    // The setting depends on the machine the test runs on, a key file or the built-in key, so only
    // lengths and relations between keys are compared, never fixed text.
    const AesUtil::IdKey &idKey = AesUtil::GetIdKey();
    EXPECT_EQ(idKey.keyHead.size(), AesUtil::kKeyHeadLength);
    EXPECT_EQ(idKey.keyTail.size(), AesUtil::kKeyTailLength);
    EXPECT_EQ(idKey.defaultSeed.size(), AesUtil::kDefaultSeedLength);
    EXPECT_EQ(AesUtil::GenerateKey(""), AesUtil::GenerateKey(idKey.defaultSeed));
    EXPECT_EQ(AesUtil::GenerateKey("pine"), AesUtil::GenerateKey("pine", idKey));
    EXPECT_NE(AesUtil::GenerateKey("pine"), AesUtil::GenerateKey("oak"));
    EXPECT_EQ(AesUtil::GenerateKey("pine").size(), AesUtil::kKeyLength);
}

TEST(AesUtilTest, Encrypt_CipherLengthIsPlainRoundedUpToTheNextWholeBlock)
{
    // Padding adds 1 to 16 bytes, so the cipher length is (plain / 16 + 1) * 16: 15 gives 16,
    // while 16 already gives 32. Base64 then writes 4 characters for every 3 bytes begun: 32 bytes
    // are 11 groups, or 44 characters, and 1024 bytes are 342 groups, or 1368.
    struct Case {
        size_t plain;
        size_t cipher;
        size_t base64;
    } cases[] = {
        {0, 16, 24}, {1, 16, 24}, {15, 16, 24}, {16, 32, 44}, {17, 32, 44}, {1008, 1024, 1368},
    };
    AesUtil::GetIdKey();  // the first use may warn about the key file
    LogCapture capture;
    for (const auto &c : cases) {
        uint8_t buf[AesUtil::kCipherBufferSize] = {};
        size_t len = 0;
        EXPECT_EQ(AesUtil::Encrypt(std::string(c.plain, 's'), "dev", buf, sizeof(buf), len), 0);
        EXPECT_EQ(len, c.cipher) << c.plain;
        std::string text;
        EXPECT_EQ(AesUtil::EncryptWithBase64(std::string(c.plain, 's'), "dev", text), 0);
        EXPECT_EQ(text.size(), c.base64) << c.plain;
    }
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(AesUtilTest, Encrypt_PlainLongerThanCapacityLessOneBlockIsRefused)
{
    LogCapture capture;
    uint8_t buf[AesUtil::kCipherBufferSize] = {};
    // An arbitrary mark: finding 77 again after the refusal shows that the length is not written
    // on failure.
    size_t len = 77;
    EXPECT_EQ(AesUtil::Encrypt(std::string(1009, 's'), "dev", buf, sizeof(buf), len), -1);
    EXPECT_EQ(len, 77u);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "Encrypt input text length is longger than 1008"));

    // A smaller buffer moves the limit with it.
    uint8_t small[64] = {};
    // 48 bytes pad to exactly 64 and fill the buffer. 49 bytes would pad to 64 as well, but they
    // are refused because the limit is the capacity less a whole block, not the real cipher
    // length.
    EXPECT_EQ(AesUtil::Encrypt(std::string(48, 's'), "dev", small, sizeof(small), len), 0);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(AesUtil::Encrypt(std::string(49, 's'), "dev", small, sizeof(small), len), -1);
    EXPECT_TRUE(capture.Contains("Encrypt input text length is longger than 48"));

    // No room even for the padding block.
    EXPECT_EQ(AesUtil::Encrypt("", "dev", small, 15, len), -1);
    EXPECT_EQ(AesUtil::Encrypt("", "dev", nullptr, 1024, len), -1);
    // Still the length from the successful call with 48 bytes; none of the three refusals since
    // then touched it.
    EXPECT_EQ(len, 64u);

    std::string out = "kept";
    EXPECT_EQ(AesUtil::EncryptWithBase64(std::string(1009, 's'), "dev", out), -1);
    EXPECT_EQ(out, "kept");
}

TEST(AesUtilTest, EncryptWithBase64_DecryptsBackUnderTheDerivedKeyAndIv)
{
    const std::string serial = "SN0123456789ABCDEF";
    std::string text;
    ASSERT_EQ(AesUtil::EncryptWithBase64(serial, "pine", text), 0);
    EXPECT_EQ(Decrypt(DecodeBase64(text), AesUtil::GenerateKey("pine")), serial);

    // The same serial and seed always give the same text; another seed another one.
    std::string again;
    ASSERT_EQ(AesUtil::EncryptWithBase64(serial, "pine", again), 0);
    // This holds because the IV is derived from the key and not drawn at random, so equal input
    // gives equal text.
    EXPECT_EQ(again, text);
    std::string other;
    ASSERT_EQ(AesUtil::EncryptWithBase64(serial, "oak", other), 0);
    EXPECT_NE(other, text);
}

// The command-line tool implements the standard cipher and encoding independently.
TEST(AesUtilTest, EncryptWithBase64_MatchesOpensslCommandLine)
{
    if (system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl command not installed";
    }
    TempDir dir;
    // The plains cover no data, a single byte, exactly one block (which gains a full block of
    // padding), bytes that are not printable text, and the longest length that is accepted.
    const std::string plains[] = {"", "a", "0123456789abcdef", "SN+/=\n\x01\xff serial",
                                  std::string(1008, 'z')};
    const std::string seeds[] = {"", "pine", "a-very-long-device-name"};
    for (const std::string &seed : seeds) {
        const std::string key = AesUtil::GenerateKey(seed);
        for (const std::string &plain : plains) {
            // The plain text reaches the tool through a file, so newlines and control bytes are
            // not altered by the shell.
            std::string in = dir.WriteFile("plain", plain);
            // Giving -K and -iv directly means that no password or salt is involved, and -A keeps
            // the base64 on one line, as EncryptWithBase64 does.
            std::string cmd = "openssl enc -aes-256-cbc -K " + Hex(key) + " -iv " +
                              Hex(IvFor(key)) + " -base64 -A -in " + in;
            android::UniquePipe pipe(popen(cmd.c_str(), "r"));
            ASSERT_TRUE(pipe);
            std::string expected;
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), pipe.get())) > 0) {
                expected.append(buf, n);
            }
            // pclose is called by hand to get the tool's exit status; release() first takes the
            // stream away from its owner so that it is closed only once.
            int status = pclose(pipe.release());
            ASSERT_EQ(status, 0) << cmd;
            while (!expected.empty() && expected.back() == '\n') {
                expected.pop_back();
            }
            std::string text;
            ASSERT_EQ(AesUtil::EncryptWithBase64(plain, seed, text), 0);
            EXPECT_EQ(text, expected) << "seed [" << seed << "] plain size " << plain.size();
        }
    }
}

TEST(AesUtilTest, EncodeBase64_StandardAlphabetWithPaddingAndNoLineBreaks)
{
    // The bytes fb ff split into the 6-bit values 62, 63 and 60, which shows '+' and '/' of the
    // standard alphabet. The last row turns 60 bytes into 80 characters, longer than a
    // 64-character PEM line.
    struct Case {
        std::string bytes;
        std::string want;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
        {std::string(60, '\0'), std::string(80, 'A')},  // past 48 bytes, where PEM would wrap
    };
    for (const auto &c : cases) {
        // Starting from a filled string shows that the result replaces the old text instead of
        // being appended, even when there are no bytes to encode.
        std::string out = "old";
        EXPECT_EQ(AesUtil::EncodeBase64(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                        c.bytes.size(), out),
                  0);
        EXPECT_EQ(out, c.want);
    }
}

TEST(AesUtilTest, EncodeBase64_NoBytesWithALengthIsRefused)
{
    LogCapture capture;
    std::string out = "kept";
    EXPECT_EQ(AesUtil::EncodeBase64(nullptr, 4, out), -1);
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_INFO, "EncodeBase64 base64 encode len err"));
}

// The identifier key file: its entries, their checks and the warnings, which never show
// a value.
class IdKeyFileTest : public ::testing::Test {
  protected:
    // The mode is set explicitly because a newly created file is commonly readable by others,
    // which would add a warning to tests that count messages. Each call overwrites the same file,
    // so a fixture holds one key file at a time.
    std::string Write(const std::string &content, mode_t mode = 0600)
    {
        std::string path = mDir.WriteFile("id_key", content);
        chmod(path.c_str(), mode);
        return path;
    }
    // Every captured message; none may hold a value of the file.
    void ExpectNoValueLogged(const LogCapture &capture, const std::vector<std::string> &values)
    {
        // Substring search, so callers can pass a fragment shared by several values.
        for (const auto &line : capture.Lines()) {
            for (const auto &value : values) {
                EXPECT_EQ(line.message.find(value), std::string::npos) << line.message;
            }
        }
    }
    static void ExpectIdKey(const AesUtil::IdKey &got, const AesUtil::IdKey &want)
    {
        EXPECT_EQ(got.keyHead, want.keyHead);
        EXPECT_EQ(got.keyTail, want.keyTail);
        EXPECT_EQ(got.defaultSeed, want.defaultSeed);
    }

    TempDir mDir;
};

TEST_F(IdKeyFileTest, LoadIdKey_ValidFileIsUsedSilently)
{
    LogCapture capture;
    // One file covers everything the parser must tolerate: a comment, an empty line, spaces around
    // name and value, a carriage return before the newline, and a last line without a newline.
    std::string path = Write(
        "# identifier key\n"
        "key_head=QwErTyUiOpAsD\n"
        "\n"
        "  key_tail = ZxCvBnM \r\n"
        "default_seed=lowcase");
    ExpectIdKey(AesUtil::LoadIdKey(path), {"QwErTyUiOpAsD", "ZxCvBnM", "lowcase"});
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(IdKeyFileTest, LoadIdKey_InvalidOrMissingEntryFallsBackEntryByEntry)
{
    // Each entry is judged by itself, so a bad one costs only its own value. "key_tail=" has a
    // name but no value and counts as invalid, not missing. The head with the two-byte letter has
    // 13 characters but 14 bytes. Lines without '=' are reported by number, counted from 1,
    // because their text may be a key; "key_head:" is such a line, so key_head is also reported as
    // missing.
    const AesUtil::IdKey builtIn = AesUtil::BuiltInIdKey();
    struct Case {
        std::string content;
        AesUtil::IdKey want;
        std::vector<std::string> warnings;
    } cases[] = {
        {"key_head=QwErTyUiOpAs\nkey_tail=ZxCvBnM\ndefault_seed=lowcase\n",  // 12 letters
         {builtIn.keyHead, "ZxCvBnM", "lowcase"},
         {"LoadIdKey key_head invalid, built-in value used"}},
        {"key_head=QwErTyUiOpAsD\nkey_tail=ZxCvBn7\ndefault_seed=Lowcase\n",  // digit, capital
         {"QwErTyUiOpAsD", builtIn.keyTail, builtIn.defaultSeed},
         {"LoadIdKey key_tail invalid, built-in value used",
          "LoadIdKey default_seed invalid, built-in value used"}},
        {"key_head=QwErTyUiOpAsD\n",
         {"QwErTyUiOpAsD", builtIn.keyTail, builtIn.defaultSeed},
         {"LoadIdKey key_tail missing, built-in value used",
          "LoadIdKey default_seed missing, built-in value used"}},
        {"key_head=QwErTyUiOp\xc3\xa4sD\nkey_tail=\ndefault_seed=lowcasee\n",
         builtIn,
         {"LoadIdKey key_head invalid, built-in value used",
          "LoadIdKey key_tail invalid, built-in value used",
          "LoadIdKey default_seed invalid, built-in value used"}},
        {"",
         builtIn,
         {"LoadIdKey key_head missing, built-in value used",
          "LoadIdKey key_tail missing, built-in value used",
          "LoadIdKey default_seed missing, built-in value used"}},
        {"QwErTyUiOpAsD\nkey_tail=ZxCvBnM\nkey_head:QwErTyUiOpAsD\ndefault_seed=lowcase\n",
         {builtIn.keyHead, "ZxCvBnM", "lowcase"},
         {"LoadIdKey identifier key file line 1 ignored",
          "LoadIdKey identifier key file line 3 ignored",
          "LoadIdKey key_head missing, built-in value used"}},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        ExpectIdKey(AesUtil::LoadIdKey(Write(c.content)), c.want);
        std::vector<std::string> messages;
        for (const auto &line : capture.Lines()) {
            EXPECT_EQ(line.priority, android::ANDROID_LOG_WARN);
            messages.push_back(line.message);
        }
        // Comparing the whole list also fixes the order, ignored lines before entries and entries
        // as head, tail, seed, and fails on any extra message.
        EXPECT_EQ(messages, c.warnings) << c.content;
        // These fragments are common to the good and bad spellings above: "owcase" is found in
        // lowcase, Lowcase and lowcasee, so rejected values are covered too.
        ExpectNoValueLogged(capture, {"QwErTyUiOp", "ZxCvBn", "owcase"});
    }
}

TEST_F(IdKeyFileTest, LoadIdKey_FileOpenToGroupOrOthersIsUsedWithAWarning)
{
    LogCapture capture;
    std::string path =
        Write("key_head=QwErTyUiOpAsD\nkey_tail=ZxCvBnM\ndefault_seed=lowcase\n", 0644);
    ExpectIdKey(AesUtil::LoadIdKey(path), {"QwErTyUiOpAsD", "ZxCvBnM", "lowcase"});
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_WARN,
                         "LoadIdKey identifier key file mode 644 allows group or other access"));
    // The single message is the one about the mode; a fallback of any entry would have added
    // another.
    EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST_F(IdKeyFileTest, LoadIdKey_UnusableFileGivesTheBuiltInKey)
{
    const AesUtil::IdKey builtIn = AesUtil::BuiltInIdKey();
    {
        LogCapture capture;
        ExpectIdKey(AesUtil::LoadIdKey(mDir.Sub("absent")), builtIn);
        EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_WARN,
                                     "LoadIdKey no identifier key file, built-in key used"));
    }
    {
        LogCapture capture;
        ExpectIdKey(AesUtil::LoadIdKey(mDir.MakeDir("folder")), builtIn);
        EXPECT_TRUE(capture.Contains(
            "LoadIdKey identifier key file is not a regular file, built-in key used"));
    }
    {
        LogCapture capture;
        // 23 bytes of a valid key_head line, 5000 of comment and a newline make 5024, over the
        // limit of 4096. The valid head comes first, yet it must not be used: an oversized file is
        // refused as a whole.
        std::string big = "key_head=QwErTyUiOpAsD\n" + std::string(5000, '#') + "\n";
        ExpectIdKey(AesUtil::LoadIdKey(Write(big)), builtIn);
        EXPECT_TRUE(capture.Contains(
            "LoadIdKey identifier key file larger than 4096 bytes, built-in key used"));
        ExpectNoValueLogged(capture, {"QwErTyUiOp"});
    }
}

TEST(AesUtilBuiltInTest, BuiltInIdKeyHasTheRequiredForms)
{
    const AesUtil::IdKey builtIn = AesUtil::BuiltInIdKey();
    // Plain ASCII ranges instead of isalpha, so the outcome does not depend on the locale.
    auto letters = [](const std::string &s, bool lowerOnly) {
        for (char c : s) {
            bool lower = c >= 'a' && c <= 'z';
            bool upper = c >= 'A' && c <= 'Z';
            if (!(lower || (!lowerOnly && upper))) {
                return false;
            }
        }
        return true;
    };
    // The lengths are written out as 13, 7 and 7 rather than taken from the AesUtil constants, so
    // changing a constant together with the built-in key still fails here.
    EXPECT_EQ(builtIn.keyHead.size(), 13u);
    EXPECT_TRUE(letters(builtIn.keyHead, false));
    EXPECT_EQ(builtIn.keyTail.size(), 7u);
    EXPECT_TRUE(letters(builtIn.keyTail, false));
    EXPECT_EQ(builtIn.defaultSeed.size(), 7u);
    EXPECT_TRUE(letters(builtIn.defaultSeed, true));
}

// The process reads the key file below the host root once. A fresh process (the death
// test re-runs the binary) proves that the file's key is the one used for encryption.
TEST(AesUtilProcessTest, GetIdKey_ReadsTheKeyFileBelowTheRootOnce)
{
    // In this style the child starts the binary anew and runs only this test, so no earlier test
    // can have made GetIdKey load and keep another key.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The root must be set and the file written before the first GetIdKey call, which fixes the
    // key for the process. The checks are gathered in ok and passed on as the exit code, because
    // failed expectations inside the child would not reach the parent. Getting the same address
    // after the file is deleted shows that the stored key is returned and the file is not read
    // again.
    EXPECT_EXIT(
        {
            vantrix_test::ScopedRoot root;
            std::string path = root.dir().WriteFile(
                "data/misc/vantrix/id_key",
                "key_head=QwErTyUiOpAsD\nkey_tail=ZxCvBnM\ndefault_seed=lowcase\n");
            chmod(path.c_str(), 0600);
            const AesUtil::IdKey &idKey = AesUtil::GetIdKey();
            bool ok = idKey.keyHead == "QwErTyUiOpAsD" && idKey.keyTail == "ZxCvBnM" &&
                      idKey.defaultSeed == "lowcase" &&
                      AesUtil::GenerateKey("") == AesUtil::GenerateKey("lowcase", idKey);
            // Later changes of the file are not seen.
            unlink(path.c_str());
            ok = ok && &AesUtil::GetIdKey() == &idKey && AesUtil::GetIdKey().keyTail == "ZxCvBnM";
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
