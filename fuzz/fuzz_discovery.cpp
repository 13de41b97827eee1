// libFuzzer harness for the local-network search datagrams, both sides: the
// server's reading of a query and the game's reading of a reply (and its
// list).  A reply that reads is written again and must read back the same.
// The same bytes, cut at line feeds, are the server names (the settings
// file's history) whose ports a search asks: each a real port, each once,
// the default first.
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
    char text[4097];
    memcpy(text, data, (size_t)n);
    text[n] = 0;
    const char* names[DISCOVERY_PORTS * 2];
    int count = 0;
    for (char* p = text; p && count < DISCOVERY_PORTS * 2;) {
        names[count++] = p;
        p = strchr(p, '\n');
        if (p) *p++ = 0;
    }
    int ports[DISCOVERY_PORTS];
    int asked = discovery_ports(names, count, 19800, ports, DISCOVERY_PORTS);
    if (asked < 1 || asked > DISCOVERY_PORTS || ports[0] != 19800) abort();
    for (int i = 0; i < asked; i++) {
        if (ports[i] < 1 || ports[i] > 65535) abort();
        for (int j = 0; j < i; j++)
            if (ports[j] == ports[i]) abort();
    }
    const NetAddress from = {0x7f000001, 19800};
    discovery_take(data, n, from);
    if (discovery_count() >= DISCOVERY_SERVERS) discovery_end();
    return 0;
}
