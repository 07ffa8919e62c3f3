// The optimal-table writer: two passes over the blocks (symbol
// statistics, then the codes) with the fast writers' bit buffer and byte
// stuffing.
#include "codec/write/jpeg_optimal.h"

#include <cstdlib>
#include <cstring>

#include "codec/jpeg_coefficients.h"
#include "codec/jpeg_markers.h"
#include "codec/write/jpeg_fast.h"

// T.81 Annex K.2: pairs of least frequent nodes merged until one is left,
// each merge lengthening the codes of both sides. The reserved symbol 256
// (frequency 1) takes the all-ones code and is dropped at the end.
void jpeg_optimal_huffman(const int64_t frequency[256], JpegHuffmanDht* dht)
{
    constexpr int32_t MAX_DEPTH = 257;   // the deepest a tree of 257 leaves gets
    int64_t freq[257];
    int32_t size[257];
    int32_t others[257];
    for (int32_t i = 0; i < 256; i++)
        freq[i] = frequency[i];
    freq[256] = 1;
    for (int32_t i = 0; i < 257; i++) {
        size[i] = 0;
        others[i] = -1;
    }
    for (;;) {
        // The least frequency, ties to the higher symbol; then the next.
        int32_t c1 = -1, c2 = -1;
        int64_t v = INT64_MAX;
        for (int32_t i = 0; i < 257; i++)
            if (freq[i] && freq[i] <= v) {
                v = freq[i];
                c1 = i;
            }
        v = INT64_MAX;
        for (int32_t i = 0; i < 257; i++)
            if (freq[i] && freq[i] <= v && i != c1) {
                v = freq[i];
                c2 = i;
            }
        if (c2 < 0)
            break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        size[c1]++;
        while (others[c1] >= 0) {
            c1 = others[c1];
            size[c1]++;
        }
        others[c1] = c2;
        size[c2]++;
        while (others[c2] >= 0) {
            c2 = others[c2];
            size[c2]++;
        }
    }

    // Sizes past 16 bits (Figure K.3): a pair at the deepest level becomes
    // one code a level up and the other moves next to a shorter code, which
    // is split in two.
    int32_t bits[MAX_DEPTH + 1] = {};
    for (int32_t i = 0; i < 257; i++)
        if (size[i])
            bits[size[i]]++;
    for (int32_t i = MAX_DEPTH; i > 16; i--) {
        while (bits[i] > 0) {
            int32_t j = i - 2;
            while (bits[j] == 0)
                j--;
            bits[i] -= 2;
            bits[i - 1]++;
            bits[j + 1] += 2;
            bits[j]--;
        }
    }
    int32_t last = 16;
    while (bits[last] == 0)
        last--;
    bits[last]--;  // the reserved symbol's code, the longest

    for (int32_t len = 1; len <= 16; len++)
        dht->counts[len - 1] = uint8_t(bits[len]);
    // The symbols by the size Figure K.1 gave them, in symbol order; the
    // size adjustment keeps this order, so only the counts change.
    int32_t k = 0;
    for (int32_t len = 1; len <= MAX_DEPTH; len++)
        for (int32_t s = 0; s < 256; s++)
            if (size[s] == len)
                dht->values[k++] = uint8_t(s);
    dht->symbols = k;
}

#if defined(__SSE2__)

#include <emmintrin.h>

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "codec/write/jpeg_entropy.inl"
#pragma GCC diagnostic pop

// What a baseline scan codes: DC differences of up to 11 bits, AC values of
// up to 10.
constexpr int32_t DC_LIMIT = 1 << 11;
constexpr int32_t AC_LIMIT = 1 << 10;
// T.81's bound on the blocks of one MCU in an interleaved scan.
constexpr int32_t MAX_MCU_BLOCKS = 10;
// The worst block: every coefficient a 16-bit code and 11 value bits, each
// byte stuffed.
constexpr int64_t MAX_BLOCK_BYTES = 512;

void append_byte(EncodeBuffer* b, int32_t v)
{
    uint8_t byte = uint8_t(v);
    encode_buffer_append(b, &byte, 1);
}

void append_marker(EncodeBuffer* b, int32_t code, int32_t length)
{
    const uint8_t head[4] = {0xFF, uint8_t(code), uint8_t(length >> 8), uint8_t(length)};
    encode_buffer_append(b, head, 4);
}

// Where the scan's blocks come from and which tables code them.
struct ScanLayout {
    bool interleaved;
    int32_t mcus_across, mcus_down;   // with one component: its blocks
    int32_t table[4];                 // per component: 0 or 1
};

struct BlockStats {
    int64_t dc[2][256];
    int64_t ac[2][256];
};

int32_t magnitude_bits(int32_t v)
{
    uint32_t m = uint32_t(v < 0 ? -v : v);
    return m ? 32 - __builtin_clz(m) : 0;
}

// The nonzero AC coefficients of a zigzag-ordered block, one bit each.
uint64_t nonzero_ac(const int32_t* zz)
{
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int32_t q = 0; q < 16; q++) {
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(zz + 4 * q));
        __m128i is_zero = _mm_cmpeq_epi32(v, zero);
        zeros |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(is_zero))) << (4 * q);
    }
    return ~zeros & ~uint64_t(1);
}

// The symbols encode_block writes for one block, counted; false when a
// value is beyond a baseline scan's reach.
bool count_block(const int32_t* zz, int32_t dc_pred, int64_t* dc, int64_t* ac)
{
    int32_t diff = zz[0] - dc_pred;
    if (diff <= -DC_LIMIT || diff >= DC_LIMIT)
        return false;
    dc[magnitude_bits(diff)]++;
    uint64_t nonzero = nonzero_ac(zz);
    bool ends_at_63 = (nonzero >> 63) != 0;
    int32_t prev = 0;
    while (nonzero) {
        int32_t i = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int32_t v = zz[i];
        if (v <= -AC_LIMIT || v >= AC_LIMIT)
            return false;
        int32_t run = i - prev - 1;
        prev = i;
        ac[0xF0] += run >> 4;
        ac[((run & 15) << 4) + magnitude_bits(v)]++;
    }
    if (!ends_at_63)
        ac[0x00]++;
    return true;
}

// One pass over the scan's blocks in scan order: counting symbols into
// `stats`, or coding them with `tables` into `buffer`.
bool scan_pass(const JpegCoefficients& c, const ScanLayout& layout, BlockStats* stats,
               const JpegHuffman (*tables)[2], EncodeBuffer* buffer)
{
    int32_t dc_pred[4] = {0, 0, 0, 0};
    alignas(16) int32_t zz[64];
    JpegBits w = {0, 0, nullptr};
    int32_t mcu_blocks = 0;
    for (int32_t i = 0; i < c.components; i++)
        mcu_blocks += layout.interleaved ? c.plane[i].h * c.plane[i].v : 1;
    for (int32_t my = 0; my < layout.mcus_down; my++) {
        for (int32_t mx = 0; mx < layout.mcus_across; mx++) {
            if (buffer) {
                if (!encode_buffer_reserve(buffer, mcu_blocks * MAX_BLOCK_BYTES + 16))
                    return false;
                w.out = buffer->bytes + buffer->size;
            }
            for (int32_t i = 0; i < c.components; i++) {
                const JpegPlane& p = c.plane[i];
                int32_t h = layout.interleaved ? p.h : 1;
                int32_t v = layout.interleaved ? p.v : 1;
                int32_t t = layout.table[i];
                for (int32_t by = 0; by < v; by++) {
                    for (int32_t bx = 0; bx < h; bx++) {
                        int64_t row = int64_t(my) * v + by;
                        int64_t col = int64_t(mx) * h + bx;
                        const int16_t* block = p.coefficients + (row * p.blocks_across + col) * 64;
                        for (int32_t k = 0; k < 64; k++)
                            zz[JPEG_ZIGZAG[k]] = block[k];
                        if (stats) {
                            if (!count_block(zz, dc_pred[i], stats->dc[t], stats->ac[t]))
                                return false;
                            dc_pred[i] = zz[0];
                        } else {
                            dc_pred[i] = encode_block(&w, zz, dc_pred[i], tables[0][t],
                                                      tables[1][t]);
                        }
                    }
                }
            }
            if (buffer)
                buffer->size = w.out - buffer->bytes;
        }
    }
    if (buffer) {
        // The last byte padded with one bits.
        if (!encode_buffer_reserve(buffer, 16))
            return false;
        w.out = buffer->bytes + buffer->size;
        int32_t pad = (8 - (w.count & 7)) & 7;
        put_bits(&w, (1u << pad) - 1, pad);
        if (w.count)
            flush_bits(&w);
        buffer->size = w.out - buffer->bytes;
    }
    return true;
}

JpegHuffman codes_of(const JpegHuffmanDht& dht)
{
    JpegHuffman h;
    std::memset(&h, 0, sizeof h);
    uint32_t code = 0;
    int32_t k = 0;
    for (int32_t len = 1; len <= 16; len++) {
        for (int32_t i = 0; i < dht.counts[len - 1]; i++) {
            h.code[dht.values[k]] = uint16_t(code++);
            h.size[dht.values[k]] = uint8_t(len);
            k++;
        }
        code <<= 1;
    }
    return h;
}

void append_huffman(EncodeBuffer* b, int32_t table_class, int32_t index, const JpegHuffmanDht& s)
{
    append_byte(b, table_class << 4 | index);
    encode_buffer_append(b, s.counts, 16);
    encode_buffer_append(b, s.values, s.symbols);
}

// The one scan's MCU grid and table slots; false when a baseline scan
// cannot hold the frame: more blocks to an MCU than T.81 allows, planes
// short of the grid, or an identifier given twice.
bool plan_scan(const JpegCoefficients& c, ScanLayout* layout)
{
    int32_t n = c.components;
    *layout = ScanLayout{};
    layout->interleaved = n > 1;
    int32_t h_max = 1, v_max = 1, mcu_blocks = 0;
    for (int32_t i = 0; i < n; i++) {
        h_max = c.plane[i].h > h_max ? c.plane[i].h : h_max;
        v_max = c.plane[i].v > v_max ? c.plane[i].v : v_max;
        mcu_blocks += c.plane[i].h * c.plane[i].v;
        layout->table[i] = i == 0 ? 0 : 1;
    }
    if (layout->interleaved) {
        if (mcu_blocks > MAX_MCU_BLOCKS)
            return false;
        layout->mcus_across = (c.width + 8 * h_max - 1) / (8 * h_max);
        layout->mcus_down = (c.height + 8 * v_max - 1) / (8 * v_max);
        for (int32_t i = 0; i < n; i++)
            if (c.plane[i].blocks_across < layout->mcus_across * c.plane[i].h ||
                c.plane[i].blocks_down < layout->mcus_down * c.plane[i].v)
                return false;
    } else {
        layout->mcus_across = (c.width + 7) / 8;
        layout->mcus_down = (c.height + 7) / 8;
        if (c.plane[0].blocks_across < layout->mcus_across ||
            c.plane[0].blocks_down < layout->mcus_down)
            return false;
    }

    // The decoder gives a scan's entry to the first component of its id, so
    // a frame that repeats an id is read other than its one-scan rewrite.
    for (int32_t i = 0; i < n; i++)
        for (int32_t k = 0; k < i; k++)
            if (c.plane[i].id == c.plane[k].id)
                return false;
    return true;
}

// Which quantisation tables the components use; false when one of them
// has a value above 255, which a baseline DQT cannot state.
bool quant_tables_fit(const JpegCoefficients& c, bool used[4])
{
    for (int32_t t = 0; t < 4; t++)
        used[t] = false;
    for (int32_t i = 0; i < c.components; i++)
        used[c.plane[i].quant_table] = true;
    for (int32_t t = 0; t < 4; t++)
        for (int32_t k = 0; used[t] && k < 64; k++)
            if (c.quant[t][k] > 255)
                return false;
    return true;
}

// The scan's Huffman tables: [0] DC, [1] AC, each for luma and, with more
// than one component, chroma.
struct ScanTables {
    int32_t count;
    JpegHuffmanDht dht[2][2];
    JpegHuffman codes[2][2];
};

// The counting pass and the tables computed from it; false when a value
// is beyond a baseline scan or memory ran out.
bool compute_tables(const JpegCoefficients& c, const ScanLayout& layout, ScanTables* tables)
{
    BlockStats* stats = static_cast<BlockStats*>(std::calloc(1, sizeof(BlockStats)));
    if (!stats)
        return false;
    bool counted = scan_pass(c, layout, stats, nullptr, nullptr);
    tables->count = c.components > 1 ? 2 : 1;
    for (int32_t t = 0; counted && t < tables->count; t++) {
        jpeg_optimal_huffman(stats->dc[t], &tables->dht[0][t]);
        jpeg_optimal_huffman(stats->ac[t], &tables->dht[1][t]);
        tables->codes[0][t] = codes_of(tables->dht[0][t]);
        tables->codes[1][t] = codes_of(tables->dht[1][t]);
    }
    std::free(stats);
    return counted;
}

// Everything before the scan data, from SOI to the scan header: the kept
// segments (from the source's bytes in `data`), the tables and the frame.
void write_headers(EncodeBuffer* buffer, const uint8_t* data, const JpegSegments& kept,
                   const JpegCoefficients& c, const ScanLayout& layout, const bool used[4],
                   const ScanTables& tables)
{
    int32_t n = c.components;
    const uint8_t soi[2] = {0xFF, uint8_t(JPEG_SOI)};
    encode_buffer_append(buffer, soi, 2);
    if (kept.jfif.size)
        encode_buffer_append(buffer, data + kept.jfif.start, kept.jfif.size);
    if (kept.adobe.size)
        encode_buffer_append(buffer, data + kept.adobe.start, kept.adobe.size);
    for (int32_t i = 0; i < kept.icc_count; i++)
        encode_buffer_append(buffer, data + kept.icc[i].start, kept.icc[i].size);

    int32_t tables_used = used[0] + used[1] + used[2] + used[3];
    append_marker(buffer, JPEG_DQT, 2 + 65 * tables_used);
    for (int32_t t = 0; t < 4; t++) {
        if (!used[t])
            continue;
        uint8_t q[64];
        for (int32_t k = 0; k < 64; k++)
            q[JPEG_ZIGZAG[k]] = uint8_t(c.quant[t][k]);
        append_byte(buffer, t);
        encode_buffer_append(buffer, q, 64);
    }

    append_marker(buffer, JPEG_SOF0, 8 + 3 * n);
    const uint8_t frame[6] = {8, uint8_t(c.height >> 8), uint8_t(c.height),
                              uint8_t(c.width >> 8), uint8_t(c.width), uint8_t(n)};
    encode_buffer_append(buffer, frame, 6);
    for (int32_t i = 0; i < n; i++) {
        append_byte(buffer, c.plane[i].id);
        append_byte(buffer, c.plane[i].h << 4 | c.plane[i].v);
        append_byte(buffer, c.plane[i].quant_table);
    }

    int32_t dht_length = 2;
    for (int32_t t = 0; t < tables.count; t++)
        dht_length += 34 + tables.dht[0][t].symbols + tables.dht[1][t].symbols;
    append_marker(buffer, JPEG_DHT, dht_length);
    for (int32_t t = 0; t < tables.count; t++) {
        append_huffman(buffer, 0, t, tables.dht[0][t]);
        append_huffman(buffer, 1, t, tables.dht[1][t]);
    }

    append_marker(buffer, JPEG_SOS, 6 + 2 * n);
    append_byte(buffer, n);
    for (int32_t i = 0; i < n; i++) {
        append_byte(buffer, c.plane[i].id);
        append_byte(buffer, layout.table[i] << 4 | layout.table[i]);
    }
    const uint8_t spectral[3] = {0, 63, 0};
    encode_buffer_append(buffer, spectral, 3);
}

// The steps in their order: whatever refuses the file does so before
// `buffer` is touched, then the headers, the coded scan and EOI.
bool write_baseline(EncodeBuffer* buffer, const uint8_t* data, const JpegCoefficients& c,
                    const JpegSegments& kept)
{
    ScanLayout layout;
    bool used[4];
    ScanTables tables;
    if (!plan_scan(c, &layout) || !quant_tables_fit(c, used) || !compute_tables(c, layout, &tables))
        return false;

    buffer->size = 0;
    buffer->failed = false;
    write_headers(buffer, data, kept, c, layout, used, tables);
    if (buffer->failed)
        return false;
    if (!scan_pass(c, layout, nullptr, tables.codes, buffer))
        return false;
    const uint8_t eoi[2] = {0xFF, uint8_t(JPEG_EOI)};
    encode_buffer_append(buffer, eoi, 2);
    return !buffer->failed;
}

}  // namespace

bool jpeg_write_coefficients(EncodeBuffer* buffer, const uint8_t* source,
                             const JpegSegments& kept, const JpegCoefficients& c)
{
    return write_baseline(buffer, source, c, kept);
}

#else

bool jpeg_write_coefficients(EncodeBuffer*, const uint8_t*, const JpegSegments&,
                             const JpegCoefficients&)
{
    return false;
}

#endif
