// The entropy coder of the fast JPEG encoder, included by each kernel unit
// (file-static there), so the AVX2 unit builds it with BMI2's shifts.
// stb's symbol sequence; the bits go out through a 64-bit buffer: every
// flush stores eight bytes and keeps the whole ones, so the only branch
// left is the rare byte that needs stuffing.

// Whole bytes out one at a time, each 0xFF followed by a stuffed 0.
inline uint8_t* emit_stuffed(uint8_t* out, uint64_t top, int32_t bytes)
{
    for (int32_t i = 0; i < bytes; i++) {
        uint8_t c = uint8_t(top >> (56 - 8 * i));
        *out++ = c;
        if (c == 0xFF)
            *out++ = 0;
    }
    return out;
}

// Appends n bits; at most 57 may wait between two flushes.
inline void put_bits(JpegBits* w, uint64_t bits, int32_t n)
{
    w->acc = (w->acc << n) | bits;
    w->count += n;
}

// Stores eight bytes and keeps the whole ones.
inline void flush_bits(JpegBits* w)
{
    int32_t bytes = w->count >> 3;
    uint64_t top = w->acc << (64 - w->count);
    // A byte of `top` that is 0xFF (found as a zero byte of its complement)
    // can only be a whole one: the partial byte holds at most seven data
    // bits above zeros, and the rest is zeros. A false alarm above a true
    // 0xFF only sends the bytes the slow way.
    uint64_t inv = ~top;
    if ((inv - 0x0101010101010101ull) & top & 0x8080808080808080ull) {
        w->out = emit_stuffed(w->out, top, bytes);
    } else {
        uint64_t be = __builtin_bswap64(top);
        std::memcpy(w->out, &be, 8);
        w->out += bytes;
    }
    w->count &= 7;
}

inline int32_t bit_length(uint32_t v) { return 32 - __builtin_clz(v); }

// stb's symbols for one block of zigzag-ordered coefficients; returns the
// block's DC for the next prediction. Bit lengths and value bits of all
// coefficients are worked out four at a time first; a flush follows every
// second symbol (7 + 2 x 27 bits fit the buffer).
inline int32_t encode_block(JpegBits* writer, const int32_t* du, int32_t dc_pred,
                            const JpegHuffman& dc, const JpegHuffman& ac)
{
    // A local copy stays in registers: the byte stores could alias the
    // caller's record.
    JpegBits local = *writer;
    JpegBits* w = &local;
    int32_t diff = du[0] - dc_pred;
    if (diff == 0) {
        put_bits(w, dc.code[0], dc.size[0]);
    } else {
        uint32_t mag = uint32_t(diff < 0 ? -diff : diff);
        int32_t n = bit_length(mag);
        uint32_t val = uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << n) - 1);
        put_bits(w, (uint32_t(dc.code[n]) << n) | val, dc.size[n] + n);
    }
    flush_bits(w);

    // nbits = exponent of the magnitude as a float (exact below 2^24);
    // value = the magnitude, complemented for a negative, cut to nbits.
    alignas(16) int32_t nbits[64], value[64];
    const __m128i zero = _mm_setzero_si128();
    const __m128i exp_bias = _mm_set1_epi32(126), one = _mm_set1_epi32(1);
    const __m128i pow_bias = _mm_set1_epi32(127);
    uint64_t zeros = 0;
    for (int q = 0; q < 16; q++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(du + 4 * q));
        __m128i sign = _mm_srai_epi32(v, 31);
        __m128i mag = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
        __m128i is_zero = _mm_cmpeq_epi32(v, zero);
        __m128i e = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(mag)), 23);
        __m128i n = _mm_andnot_si128(is_zero, _mm_sub_epi32(e, exp_bias));
        __m128i pow2 = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, pow_bias), 23)));
        __m128i val = _mm_and_si128(_mm_xor_si128(mag, sign), _mm_sub_epi32(pow2, one));
        _mm_store_si128(reinterpret_cast<__m128i*>(nbits + 4 * q), n);
        _mm_store_si128(reinterpret_cast<__m128i*>(value + 4 * q), val);
        zeros |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(is_zero))) << (4 * q);
    }
    uint64_t nonzero = ~zeros & ~uint64_t(1);
    if (nonzero == 0) {
        put_bits(w, ac.code[0x00], ac.size[0x00]);
        flush_bits(w);
        *writer = local;
        return du[0];
    }
    bool ends_at_63 = (nonzero >> 63) != 0;
    int32_t prev = 0;
    bool pending = false;   // one symbol waits for its flush
    while (nonzero) {
        int32_t i = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int32_t run = i - prev - 1;
        prev = i;
        if (run >= 16) {
            if (pending)
                flush_bits(w);
            for (; run >= 16; run -= 16) {
                put_bits(w, ac.code[0xF0], ac.size[0xF0]);
                flush_bits(w);
            }
            pending = false;
        }
        int32_t n = nbits[i];
        int32_t sym = (run << 4) + n;
        put_bits(w, (uint64_t(ac.code[sym]) << n) | uint32_t(value[i]), ac.size[sym] + n);
        if (pending)
            flush_bits(w);
        pending = !pending;
    }
    if (pending)
        flush_bits(w);
    if (!ends_at_63) {
        put_bits(w, ac.code[0x00], ac.size[0x00]);
        flush_bits(w);
    }
    *writer = local;
    return du[0];
}

// stb's symbols for an all-zero block: the DC difference to 0 and the end
// of block. Returns its DC, 0.
inline int32_t encode_zero_block(JpegBits* w, int32_t dc_pred, const JpegHuffman& dc,
                                 const JpegHuffman& ac)
{
    if (dc_pred == 0) {
        put_bits(w, dc.code[0], dc.size[0]);
    } else {
        int32_t diff = -dc_pred;
        uint32_t mag = uint32_t(diff < 0 ? -diff : diff);
        int32_t n = bit_length(mag);
        uint32_t val = uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << n) - 1);
        put_bits(w, (uint32_t(dc.code[n]) << n) | val, dc.size[n] + n);
    }
    flush_bits(w);
    put_bits(w, ac.code[0x00], ac.size[0x00]);
    flush_bits(w);
    return 0;
}

// The coefficient blocks of `mcus` macroblocks in stb's order: the luma
// blocks, then Cb, then Cr of each; a grey group's chroma is all zeros.
void encode_mcus(JpegBits* bits, const int32_t* coefficients, int32_t mcus,
                 int32_t blocks_per_mcu, bool grey, int32_t* dc, const JpegHuffmanTables& t)
{
    for (int32_t m = 0; m < mcus; m++) {
        const int32_t* c = coefficients + m * blocks_per_mcu * 64;
        for (int32_t b = 0; b < blocks_per_mcu - 2; b++)
            dc[0] = encode_block(bits, c + b * 64, dc[0], t.dc_luma, t.ac_luma);
        if (grey) {
            dc[1] = encode_zero_block(bits, dc[1], t.dc_chroma, t.ac_chroma);
            dc[2] = encode_zero_block(bits, dc[2], t.dc_chroma, t.ac_chroma);
            continue;
        }
        c += (blocks_per_mcu - 2) * 64;
        dc[1] = encode_block(bits, c, dc[1], t.dc_chroma, t.ac_chroma);
        dc[2] = encode_block(bits, c + 64, dc[2], t.dc_chroma, t.ac_chroma);
    }
}
