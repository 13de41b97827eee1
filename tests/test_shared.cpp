// The shared helpers: digest, random generator, log prefix, allocator arrays,
// numbers scanned from text.
#include <gtest/gtest.h>
#include <string.h>

#include "core/alloc.h"
#include "core/random.h"
#include "core/textscan.h"
#include "files/digest.h"
#include "platform/log.h"

TEST(Digest, PublishedVectors) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    };
    for (const Case& c : cases) {
        char hex[41];
        digest_to_hex(digest_of(c.text, strlen(c.text)), hex);
        EXPECT_STREQ(hex, c.hex) << c.text;
        Digest parsed;
        ASSERT_TRUE(digest_from_hex(c.hex, &parsed));
        EXPECT_TRUE(digest_equal(parsed, digest_of(c.text, strlen(c.text))));
    }
    Digest d;
    EXPECT_FALSE(digest_from_hex("9c1185a5c5e9fc54612808977ee8f548b2258dzz", &d));
}

TEST(Random, IsPublishedMt19937) {
    // The 10000th output of MT19937 seeded with 5489 is 4123659995.
    qz_seed_rng(5489);
    uint32_t v = 0;
    for (int i = 0; i < 10000; i++) v = qz_random();
    EXPECT_EQ(v, 4123659995u);
}

TEST(Log, TimePrefix) {
    char buf[64];
    kapl_log_prefix(buf, sizeof buf, 3723, 450000);
    EXPECT_STREQ(buf, "[1:02:03.45] ");
    kapl_log_prefix(buf, sizeof buf, 59, 9999);
    EXPECT_STREQ(buf, "[0:00:59.00] ");
}

TEST(Alloc, ArrayStartsAt16AndDoubles) {
    QzArray<int> a;
    for (int i = 0; i < 17; i++) *qz_array_push(&a) = i;
    EXPECT_EQ(a.capacity, 32);
    EXPECT_EQ(a.items[16], 16);
    qz_array_free(&a);
}

// Numbers are read as "%d" and "%f" read them; what cannot be read leaves
// the cursor where it was, so that the caller can try something else there.
TEST(TextScan, ReadsLikeScanfAndStaysPutOnFailure) {
    struct Case {
        const char* text;
        char kind;        // 'i' int, 'f' float, '[' the character
        bool ok;
        double value;
        int consumed;
    } cases[] = {
        {" \n\t-42 x", 'i', true, -42, 6},
        {"+7]", 'i', true, 7, 2},
        {"99999999999", 'i', true, 2147483647, 11},    // clamped, not wrapped
        {"-99999999999", 'i', true, -2147483648.0, 12},
        {"  x1", 'i', false, 0, 0},
        {"", 'i', false, 0, 0},
        {" 2.5e1]", 'f', true, 25, 6},
        {"-0.125 ", 'f', true, -0.125, 6},
        {" ]", 'f', false, 0, 0},
        {"  [1", '[', true, 0, 3},
        {"  ]", '[', false, 0, 0},
    };
    for (const Case& c : cases) {
        TextScan s = {c.text};
        int i = 0;
        float f = 0;
        bool ok = c.kind == 'i' ? scan_int(&s, &i) : c.kind == 'f' ? scan_float(&s, &f) : scan_char(&s, c.kind);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(s.at - c.text, c.consumed) << c.text;
        if (ok && c.kind == 'i') EXPECT_EQ(i, (int)c.value) << c.text;
        if (ok && c.kind == 'f') EXPECT_EQ(f, (float)c.value) << c.text;
    }
    // Words stop at white space and at the buffer's size, as "%3s" does.
    struct Word {
        const char* text;
        bool ok;
        const char* word;
        int consumed;
    } words[] = {
        {"  ab c", true, "ab", 4},
        {"abcdef", true, "abc", 3},
        {" \n ", false, "", 0},
        {"", false, "", 0},
    };
    for (const Word& c : words) {
        TextScan s = {c.text};
        char out[4] = "zz";
        EXPECT_EQ(scan_word(&s, out, sizeof out), c.ok) << c.text;
        EXPECT_EQ(s.at - c.text, c.consumed) << c.text;
        if (c.ok) EXPECT_STREQ(out, c.word) << c.text;
    }
    TextScan s = {"nan inf"};
    float f;
    ASSERT_TRUE(scan_float(&s, &f));
    EXPECT_TRUE(f != f);
    ASSERT_TRUE(scan_float(&s, &f));
    EXPECT_TRUE(f > 3e38f);
}
