// A bounded fuzz run of the request parser, the JSON walker and the
// WebSocket frame parser: mutated and random inputs, seeded, counted, so the
// run takes the same inputs each time; AddressSanitizer catches any overrun.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mongoose.h"
#include "mongoose_i.h"
#include "vexa_test_boot.h"

namespace {

std::string mutate(std::string s, std::mt19937& rng) {
    const int edits = 1 + (int)(rng() % 8);
    for(int i = 0; i < edits; i++) {
        const size_t at = s.empty() ? 0 : rng() % s.size();
        switch(rng() % 4) {
        case 0: if(!s.empty()) s[at] = (char)(rng() & 0xFF); break;
        case 1: s.insert(at, 1, "\r\n:? %&=\"{}[],0"[rng() % 16]); break;
        case 2: if(!s.empty()) s.erase(at, 1 + rng() % 4); break;
        default: s.insert(at, s.substr(at, rng() % 16)); break;
        }
    }
    return s;
}

TEST(MongooseFuzz, RequestParserAndJsonTakeAnyBytes) {
    const std::vector<std::string> seeds = {
        "GET /api/version?x=1 HTTP/1.1\r\nHost: a\r\nX-API-Sem-Ver: 0.1.0\r\n\r\n",
        "POST /api/input?key=ok HTTP/1.1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
        "GET / HTTP/1.0\n\n",
    };
    const std::vector<std::string> json_seeds = {"{\"ok\":1,\"a\":[1,2,{\"b\":\"c\\u0041\"}]}", "[true,false,null,-1.5e3]"};
    std::mt19937 rng(47);
    for(int i = 0; i < 200000; i++) {
        const std::string in = mutate(seeds[i % seeds.size()], rng);
        // A copy exactly as long as the input, so any read past it is caught.
        std::vector<char> buf(in.begin(), in.end());
        struct mg_http_message hm;
        const int n = mg_http_parse(buf.data(), buf.size(), &hm);
        if(n > 0) {
            ASSERT_LE((size_t)n, buf.size());
            char v[16];
            mg_http_get_var(&hm.query, "x", v, sizeof(v));
            mg_http_get_header(&hm, "Host");
        }
        const std::string j = mutate(json_seeds[i % json_seeds.size()], rng);
        std::vector<char> jb(j.begin(), j.end());
        int len = 0;
        const int off = mg_json_get(mg_str_n(jb.data(), jb.size()), "$.a[2].b", &len);
        if(off >= 0) ASSERT_LE((size_t)(off + len), jb.size());
        mg_json_get_long(mg_str_n(jb.data(), jb.size()), "$.ok", -1);
    }
}

// The frame parser on a connection that has no socket: what it would send
// goes to the send buffer.
TEST(MongooseFuzz, FrameParserTakesAnyBytes) {
    vexa_test_boot([] {
        std::mt19937 rng(7);
        const std::string frame = std::string("\x81\x85\x01\x02\x03\x04", 6) + "iglhn" + std::string("\x01\x83\0\0\0\0abc", 9) +
                                  std::string("\x89\x80\0\0\0\0", 6) + std::string("\x80\x81\0\0\0\0d", 7);
        for(int i = 0; i < 20000; i++) {
            const std::string in = mutate(frame, rng);
            struct mg_mgr mgr;
            mg_mgr_init(&mgr);
            struct mg_connection c = {};
            c.mgr = &mgr;
            c.fd = (void*)(intptr_t)-1;
            c.is_websocket = 1;
            c.recv.align = c.send.align = MG_IO_SIZE;
            mg_iobuf_add(&c.recv, 0, in.data(), in.size());
            mg_ws_process(&c);
            ASSERT_LE(c.recv.len, in.size());
            mg_iobuf_free(&c.recv);
            mg_iobuf_free(&c.send);
        }
    });
}

}  // namespace
