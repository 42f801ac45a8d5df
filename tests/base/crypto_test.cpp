/*
 * Checks hashing, Base64 and random tokens against published vectors, hand-made edge cases and
 * round trips. Raw digests are turned into lower-case hex before they are compared, so a mismatch
 * prints readably. Base64 is read in two forms: the default rejects all but the canonical spelling
 * and names the offending symbol, and the forgiving one accepts pasted variants.
 */
#include <gtest/gtest.h>

#include "base/crypto/base64.h"
#include "base/crypto/digest.h"
#include "base/crypto/random.h"
#include "support/temp_tree.h"

namespace korvel::crypto {
namespace {

// The size is passed along because a digest may contain zero bytes, which would end a plain C
// string early.
std::string bytes_of(std::array<std::uint8_t, 32> const& mac)
{
    return std::string(reinterpret_cast<char const*>(mac.data()), mac.size());
}

TEST(Digest, Sha256Vectors)
{
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The length is given since the text starts with a zero byte.
    EXPECT_EQ(hex_encode_lower(std::string_view("\x00\xff\x10", 3)), "00ff10");
}

// RFC 4231 test cases 1, 2, 3, 4 and 6 (a key longer than the block).
TEST(Digest, HmacSha256Rfc4231)
{
    struct Case {
        std::string key;
        std::string message;
        std::string expected;
    };
    std::vector<Case> cases {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
            "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
             25),
            std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(hex_encode_lower(bytes_of(hmac_sha256(c.key, c.message))), c.expected) << c.message;
}

TEST(Base64, CanonicalStandardAlphabet)
{
    // The default form requires full groups of four. In "TR==" the R is 17, binary 010001, and its
    // low four bits fall outside the single decoded byte; they must be zero, so R (82) at offset 1
    // is refused. Padding (61) is refused anywhere but at the end.
    EXPECT_EQ(*decode_base64(""), "");
    EXPECT_EQ(*decode_base64("TWFu"), "Man");
    EXPECT_EQ(*decode_base64("TWE="), "Ma");
    EXPECT_EQ(*decode_base64("TQ=="), "M");
    EXPECT_EQ(*decode_base64("+/+/"), "\xfb\xff\xbf");
    EXPECT_EQ(decode_base64("TWF").error(), "Invalid input length.");
    EXPECT_EQ(decode_base64("TR==").error(), "Invalid last symbol 82, offset 1.");
    EXPECT_EQ(decode_base64("T-Fu").error(), "Invalid symbol 45, offset 1.");
    EXPECT_EQ(decode_base64("TQ==TWFu").error(), "Invalid symbol 61, offset 2.");
}

// Keys and signatures are pasted with line breaks, in either alphabet, with or
// without their padding.
TEST(Base64, ForgivingReadsPastedTexts)
{
    struct Case {
        std::string_view text;
        std::optional<std::string_view> expected;
    };
    // Line breaks, absent padding and the "-_" alphabet are tolerated, but data after padding or a
    // foreign symbol such as "*" still fails.
    Case const cases[] = {
        {"TWFu", "Man"},
        {"TW\nFu\r\n", "Man"},
        {"TWE", "Ma"},
        {"TQ==", "M"},
        {"-_-_", "\xfb\xff\xbf"},
        {"+/+/", "\xfb\xff\xbf"},
        {"TQ==TWFu", std::nullopt},
        {"TW*u", std::nullopt},
    };
    for (auto const& c : cases) {
        auto decoded = decode_base64(c.text, Base64Form::Forgiving);
        if (c.expected)
            EXPECT_EQ(decoded.value(), *c.expected) << c.text;
        else
            EXPECT_FALSE(decoded.has_value()) << c.text;
    }
}

TEST(Base64, EncodingRoundTripsEveryTailLength)
{
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("M"), "TQ==");
    EXPECT_EQ(encode_base64("Ma"), "TWE=");
    EXPECT_EQ(encode_base64("Man"), "TWFu");
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    // Sizes 0, 37, 74 and so on up to 222 leave remainders 0, 1 and 2 when divided by three, so no
    // padding, two signs and one sign all occur.
    for (std::size_t size = 0; size <= bytes.size(); size += 37)
        EXPECT_EQ(decode_base64(encode_base64(bytes.substr(0, size))).value(), bytes.substr(0, size)) << size;
}

TEST(Digest, FileDigestEqualsTheDigestOfItsBytes)
{
    test::TempTree tree;
    // Larger than one read block, so the blocks are chained.
    std::string const content(200000, 'k');
    tree.write("big.bin", content);
    EXPECT_EQ(file_sha256_hex(tree.path("big.bin")).value(), sha256_hex(content));
    EXPECT_EQ(file_sha256_hex(tree.path("missing.bin")).error(), "No such file or directory (os error 2)");
}

TEST(RandomToken, IsHexOfTheAskedLengthAndNeverRepeats)
{
    auto first = random_hex_token(24);
    auto second = random_hex_token(24);
    ASSERT_TRUE(first && second);
    // The argument counts random bytes, and each becomes two digits: 24 give 48. At 192 bits, two
    // equal tokens by chance are out of the question in practice.
    EXPECT_EQ(first->size(), 48u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*first, *second);
}

}
}
