// The shared helpers: digest, random generator, log prefix, allocator arrays.
#include <gtest/gtest.h>
#include <string.h>

#include "core/alloc.h"
#include "core/random.h"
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
