// whole_output.cpp -- the real generator's whole output for the reference
// input and the edge inputs of the unit tests, hashed line by line as it is
// sent instead of going through the pipe: prints the lines, the bytes and
// the SHA-256 of each output. The scripts here build it for Windows and
// natively, from the same library as quombax, and compare the two.
// Like bench/baseline.cpp it replaces the link's two generator-side
// procedures at link time.
#include "link/link.h"
#include "toolpath/toolpath.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* ---- SHA-256 (FIPS 180-4) ---- */

struct Sha256 {
    uint32_t state[8];
    uint8_t block[64];
    uint32_t used;   // bytes waiting in block
    uint64_t length; // bytes hashed so far
};

static const uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

static inline uint32_t rotate_right(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static void sha256_start(Sha256 *hash) {
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(hash->state, initial, sizeof initial);
    hash->used = 0;
    hash->length = 0;
}

static void sha256_block(Sha256 *hash, const uint8_t *block) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 | (uint32_t)block[4 * i + 2] << 8 |
               (uint32_t)block[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = hash->state[0], b = hash->state[1], c = hash->state[2], d = hash->state[3];
    uint32_t e = hash->state[4], f = hash->state[5], g = hash->state[6], h = hash->state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) + ((e & f) ^ (~e & g)) +
                      ROUND_CONSTANTS[i] + w[i];
        uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    hash->state[0] += a;
    hash->state[1] += b;
    hash->state[2] += c;
    hash->state[3] += d;
    hash->state[4] += e;
    hash->state[5] += f;
    hash->state[6] += g;
    hash->state[7] += h;
}

static void sha256_add(Sha256 *hash, const void *data, size_t size) {
    const uint8_t *bytes = (const uint8_t *)data;
    hash->length += size;
    while (size > 0) {
        size_t n = 64 - hash->used;
        if (n > size) n = size;
        memcpy(hash->block + hash->used, bytes, n);
        hash->used += (uint32_t)n;
        bytes += n;
        size -= n;
        if (hash->used == 64) {
            sha256_block(hash, hash->block);
            hash->used = 0;
        }
    }
}

// Ends the hash and writes its 64 hexadecimal digits and a zero into hex.
static void sha256_finish(Sha256 *hash, char *hex) {
    uint64_t bits = hash->length * 8;
    uint8_t tail[72];
    size_t pad = (hash->used < 56 ? 56 : 120) - hash->used;
    memset(tail, 0, sizeof tail);
    tail[0] = 0x80;
    for (unsigned i = 0; i < 8; i++) tail[pad + i] = (uint8_t)(bits >> (56 - 8 * i));
    sha256_add(hash, tail, pad + 8);
    for (int i = 0; i < 8; i++) snprintf(hex + 8 * i, 9, "%08x", (unsigned)hash->state[i]);
}

// Known answers: the standard's examples, the last fed in pieces of a
// line's length so that blocks are filled across calls.
static int sha256_self_check(void) {
    static const struct {
        const char *text;
        unsigned repeat;
        const char *digest;
    } known[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 25000,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &k : known) {
        Sha256 hash;
        char hex[65];
        sha256_start(&hash);
        for (unsigned i = 0; i < k.repeat; i++) sha256_add(&hash, k.text, strlen(k.text));
        sha256_finish(&hash, hex);
        if (strcmp(hex, k.digest) != 0) {
            printf("SHA-256 self-check failed: %.20s... x%u gave %s\n", k.text, k.repeat, hex);
            return 0;
        }
    }
    return 1;
}

/* ---- The sender: every line into the hash ---- */

// What the generator sent in one run.
struct Sink {
    Sha256 hash;
    uint64_t lines;
    int end_marker_seen; // the end marker came, and nothing after it
    int strays;          // sends on another handle, or after the end marker
};

static Sink sink;

// The generator closes this handle at the end; the system refuses one it
// never gave, which changes nothing.
HANDLE open_link_client(void) { return (HANDLE)&sink; }

BOOL send_command(HANDLE pipe, const char *text) {
    if (pipe != (HANDLE)&sink || sink.end_marker_seen) {
        sink.strays++;
        return FALSE;
    }
    if (strcmp(text, END_MARKER) == 0) {
        sink.end_marker_seen = 1;
        return TRUE;
    }
    sha256_add(&sink.hash, text, strlen(text));
    sink.lines++;
    return TRUE;
}

/* ---- The runs ---- */

static void set_text(char *field, const char *text) {
    memset(field, 0, TEXT_BUFFER_BYTES);
    strncpy(field, text, TEXT_BUFFER_BYTES - 1);
}

int main() {
    // The reference input, the unit tests' other inputs, and the ends of
    // the form's ranges.
    static const struct {
        const char *calibration, *temperature, *speed;
    } inputs[] = {
        {"10", "210", "200"}, {"-12.5", "170", "080"}, {"0.0625", "210", "200"}, {"", "210", "200"},
        {"-", "210", "200"},  {"-40", "170", "80"},    {"200", "270", "600"},
    };
    if (!sha256_self_check()) return 1;
    int status = 0;
    for (const auto &input : inputs) {
        set_text(print_params.calibration_text, input.calibration);
        set_text(print_params.temperature_text, input.temperature);
        set_text(print_params.speed_text, input.speed);
        memset(&sink, 0, sizeof sink);
        sha256_start(&sink.hash);
        DWORD result = generator_thread(NULL);
        char hex[65];
        uint64_t bytes = sink.hash.length;
        sha256_finish(&sink.hash, hex);
        printf("\"%s\" \"%s\" \"%s\": %llu lines, %llu bytes, sha256 %s\n", input.calibration, input.temperature,
               input.speed, (unsigned long long)sink.lines, (unsigned long long)bytes, hex);
        if (result != 0 || !sink.end_marker_seen || sink.strays) {
            printf("  the run did not end cleanly: result %lu, end marker %s, %d stray sends\n",
                   (unsigned long)result, sink.end_marker_seen ? "sent" : "missing", sink.strays);
            status = 1;
        }
        fflush(stdout);
    }
    return status;
}
