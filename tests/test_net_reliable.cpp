// The reliable channel: stop-and-wait sending, the reorder list, and a lossy,
// reordering, duplicating link that must still deliver everything in order.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "net/reliable.h"

namespace {

// Log collects every message that reliable_receive hands on as "type:body", so a test can check
// both what was delivered and in what order.
struct Log {
    std::vector<std::string> got;
};
// keep is the delivery callback given to reliable_receive; ctx must point at a Log, and the n body
// bytes are copied after the type number and a colon.
void keep(int type, const uint8_t* p, int n, void* ctx) {
    ((Log*)ctx)->got.push_back(std::to_string(type) + ":" + std::string((const char*)p, (size_t)n));
}

// Stop-and-wait sending: the head goes out when first asked for, then again only once 0.5 s have
// passed without an acknowledgement, as traced by 10.0 sent, 10.49 nothing and 10.5 resent.
TEST(Reliable, HeadIsResentEveryHalfSecondUntilAcknowledged) {
    static ReliableOut q;
    reliable_out_reset(&q, CLIENT_RELIABLE_PAYLOAD_MAX);
    // An empty queue has nothing due at any time.
    EXPECT_EQ(reliable_due(&q, 0), nullptr);
    ASSERT_TRUE(reliable_queue(&q, MSG_CHAT, "a", 1));
    ASSERT_TRUE(reliable_queue(&q, MSG_CHAT, "b", 1));
    const ReliableMessage* m = reliable_due(&q, 10.0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sequence, 0u);
    EXPECT_EQ(reliable_due(&q, 10.49), nullptr);
    m = reliable_due(&q, 10.5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sequence, 0u);                 // still the head
    // Only an acknowledgement of the head's sequence counts; sequence 1 is still queued behind it,
    // so acknowledging it returns false.
    EXPECT_FALSE(reliable_acked(&q, 1));         // not the head
    EXPECT_TRUE(reliable_acked(&q, 0));
    EXPECT_FALSE(reliable_acked(&q, 0));         // a duplicate acknowledgement
    // Once the head is acknowledged, the next message is due at once rather than half a second
    // after the last send.
    m = reliable_due(&q, 10.6);                  // the next head goes at once
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sequence, 1u);
    EXPECT_EQ(m->payload[0], 'b');
}

// A payload one byte over the limit is refused while exactly the limit is taken. The big message
// plus RELIABLE_QUEUE_MAX - 1 small ones fill the queue, so the next one is refused.
TEST(Reliable, QueueAndPayloadAreBounded) {
    static ReliableOut q;
    reliable_out_reset(&q, CLIENT_RELIABLE_PAYLOAD_MAX);
    std::string big(CLIENT_RELIABLE_PAYLOAD_MAX + 1, 'x');
    EXPECT_FALSE(reliable_queue(&q, MSG_CHAT, big.data(), (int)big.size()));
    EXPECT_TRUE(reliable_queue(&q, MSG_CHAT, big.data(), CLIENT_RELIABLE_PAYLOAD_MAX));
    for (int i = 1; i < RELIABLE_QUEUE_MAX; i++) ASSERT_TRUE(reliable_queue(&q, MSG_CHAT, "m", 1));
    EXPECT_FALSE(reliable_queue(&q, MSG_CHAT, "m", 1));
}

// Each arrival expects a verdict: PROCESSED delivers it along with any kept successors that now
// follow on, KEPT holds it in the reorder list (an early duplicate too), OLD means it was already
// delivered, and REFUSED means it was not stored.
TEST(Reliable, ReorderedAndDuplicatedSequences) {
    struct Case {
        const char* what;
        std::vector<uint32_t> arrivals;
        std::vector<ReliableVerdict> verdicts;
        std::string processed;   // sequence numbers as letters a = 0
    } cases[] = {
        {"in order", {0, 1, 2}, {RELIABLE_PROCESSED, RELIABLE_PROCESSED, RELIABLE_PROCESSED}, "abc"},
        {"5 7 6 as 0 2 1", {0, 2, 1}, {RELIABLE_PROCESSED, RELIABLE_KEPT, RELIABLE_PROCESSED}, "abc"},
        {"a second 1 is dropped", {0, 2, 1, 1}, {RELIABLE_PROCESSED, RELIABLE_KEPT, RELIABLE_PROCESSED, RELIABLE_OLD}, "abc"},
        {"an early duplicate", {2, 2, 0, 1}, {RELIABLE_KEPT, RELIABLE_KEPT, RELIABLE_PROCESSED, RELIABLE_PROCESSED}, "abc"},
        {"backwards", {3, 2, 1, 0}, {RELIABLE_KEPT, RELIABLE_KEPT, RELIABLE_KEPT, RELIABLE_PROCESSED}, "abcd"},
        {"beyond the window", {REORDER_WINDOW + 1, 0}, {RELIABLE_REFUSED, RELIABLE_PROCESSED}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting for each case makes sequence 0 the next one expected.
        static ReliableIn in;
        reliable_in_reset(&in);
        Log log;
        std::string order;
        for (size_t i = 0; i < c.arrivals.size(); i++) {
            char body = (char)('a' + c.arrivals[i]);
            EXPECT_EQ(reliable_receive(&in, c.arrivals[i], MSG_CHAT, (const uint8_t*)&body, 1, keep, &log), c.verdicts[i])
                << "arrival " << i;
        }
        // Each logged string ends in its one-letter body, so this rebuilds the delivery order.
        for (auto& s : log.got) order += s.back();
        EXPECT_EQ(order, c.processed);
    }
}

// While 0 is missing, sequences 1 to REORDER_MAX fill the reorder list and one more finds no room.
// Then 0 is delivered and flushes all of them, giving REORDER_MAX + 1 deliveries.
TEST(Reliable, FullReorderListRefusesSoTheSenderResends) {
    static ReliableIn in;
    reliable_in_reset(&in);
    Log log;
    for (uint32_t s = 1; s <= REORDER_MAX; s++)
        ASSERT_EQ(reliable_receive(&in, s, 1, nullptr, 0, keep, &log), RELIABLE_KEPT);
    EXPECT_EQ(reliable_receive(&in, REORDER_MAX + 1, 1, nullptr, 0, keep, &log), RELIABLE_REFUSED);
    EXPECT_EQ(reliable_receive(&in, 0, 1, nullptr, 0, keep, &log), RELIABLE_PROCESSED);
    EXPECT_EQ((int)log.got.size(), REORDER_MAX + 1);
    // The refused one, sent again, now fits.
    EXPECT_EQ(reliable_receive(&in, REORDER_MAX + 1, 1, nullptr, 0, keep, &log), RELIABLE_PROCESSED);
}

TEST(Reliable, LossyReorderingLinkDeliversEverythingInOrder) {
    // Both directions lose 30 %, duplicate 10 % and deliver in random order
    // within a short window.  200 messages must arrive exactly once, in order.
    static ReliableOut out;
    static ReliableIn in;
    reliable_out_reset(&out, SERVER_RELIABLE_PAYLOAD_MAX);
    reliable_in_reset(&in);
    std::mt19937 rng(1234);
    // A packet on the simulated wire, either a data message or an acknowledgement of seq, which
    // arrives once t reaches at.
    struct Flight {
        double at;
        bool ack;
        uint32_t seq;
        int type;
        std::string body;
    };
    std::vector<Flight> wire;
    Log log;
    int queued = 0;
    double t = 0;
    for (int step = 0; step < 200000 && (int)log.got.size() < 200; step++, t += 0.01) {
        // The queue is topped up only below RELIABLE_QUEUE_MAX, so reliable_queue is never refused
        // here.
        while (queued < 200 && out.count < RELIABLE_QUEUE_MAX) {
            std::string body = "m" + std::to_string(queued);
            ASSERT_TRUE(reliable_queue(&out, MSG_CHAT, body.data(), (int)body.size()));
            queued++;
        }
        // At most one send per 0.01 s step. One send in ten is doubled, each copy is lost with
        // chance 3 in 10, and delays of 0 to 0.39 s let copies overtake one another.
        if (const ReliableMessage* m = reliable_due(&out, t)) {
            int copies = rng() % 10 == 0 ? 2 : 1;
            for (int c = 0; c < copies; c++)
                if (rng() % 10 >= 3)
                    wire.push_back({t + (rng() % 40) * 0.01, false, m->sequence, m->type,
                                    std::string((const char*)m->payload, (size_t)m->size)});
        }
        // Erasing a delivered flight leaves i on the next one, so i only advances past flights
        // that are still in transit.
        for (size_t i = 0; i < wire.size();) {
            if (wire[i].at > t) {
                i++;
                continue;
            }
            Flight f = wire[i];
            wire.erase(wire.begin() + (long)i);
            // Stale or duplicate acknowledgements return false and change nothing, so their
            // results are ignored.
            if (f.ack) {
                reliable_acked(&out, f.seq);
                continue;
            }
            ReliableVerdict v = reliable_receive(&in, f.seq, f.type, (const uint8_t*)f.body.data(), (int)f.body.size(), keep, &log);
            // Refused messages get no acknowledgement and are resent. OLD duplicates are
            // acknowledged again, which lets the sender move on after a lost acknowledgement.
            if (v != RELIABLE_REFUSED && rng() % 10 >= 3) wire.push_back({t + (rng() % 40) * 0.01, true, f.seq, 0, ""});
        }
    }
    ASSERT_EQ(log.got.size(), 200u);
    // The exact count of 200 together with this order check proves each message arrived once and
    // in sequence.
    for (int i = 0; i < 200; i++) EXPECT_EQ(log.got[(size_t)i], "19:m" + std::to_string(i));
}

}  // namespace
