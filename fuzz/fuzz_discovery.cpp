// libFuzzer harness for the local-network search datagrams, both sides: the
// server's reading of a query and the game's reading of a reply (and its
// list).  A reply that reads is written again and must read back the same.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "net/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int n = size > 4096 ? 4096 : (int)size;
    uint32_t nonce;
    decode_discovery_query(data, n, &nonce);
    DiscoveryReply r;
    if (decode_discovery_reply(data, n, &r)) {
        uint8_t again[DISCOVERY_REPLY_MAX];
        int m = encode_discovery_reply(r, again, sizeof again);
        DiscoveryReply back;
        if (m != n || memcmp(again, data, (size_t)n) || !decode_discovery_reply(again, m, &back) ||
            strcmp(back.name, r.name) || strcmp(back.track, r.track))
            abort();
    }
    const NetAddress from = {0x7f000001, 19800};
    discovery_take(data, n, from);
    if (discovery_count() >= DISCOVERY_SERVERS) discovery_end();
    return 0;
}
