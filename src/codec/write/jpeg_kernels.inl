// The per-group arithmetic of the fast JPEG encoder, included once by each
// kernel translation unit after it has defined LANES, the vector types Vf
// (float lanes) and Vi (int32 lanes) and these operations:
//   f_set f_add f_sub f_mul f_round_away f_trunc i_set i_and i_srl i_to_f
//   load_transposed(row, p[8])   p[c] = pixel c of each lane's block
//   store_transposed(T, outs)    outs[l][z] = lane l of T[z]
//   pick_even / pick_odd(a, b)   even / odd lanes of a then b
// Everything here is file-static, so the two units never share a body
// built for the other's instruction set. The float operations are stb's,
// in stb's order, one block per lane.

#if defined(__FMA__) || defined(__FAST_MATH__) || defined(__FP_FAST_FMAF)
#error "the JPEG kernels must be built without FMA and fast-math: contraction changes output bytes"
#endif

// RGB to YCbCr for LANES blocks starting `px` pixels into the 8 rows.
static inline void convert_batch(const uint8_t* const* rows, int32_t px, Vf* Y, Vf* U, Vf* V)
{
    const Vf yr = f_set(0.29900f), yg = f_set(0.58700f), yb = f_set(0.11400f);
    const Vf c128 = f_set(128.0f);
    const Vf ur = f_set(-0.16874f), ug = f_set(0.33126f), ub = f_set(0.50000f);
    const Vf vr = f_set(0.50000f), vg = f_set(0.41869f), vb = f_set(0.08131f);
    const Vi m = i_set(255);
    for (int r = 0; r < 8; r++) {
        Vi p[8];
        load_transposed(rows[r] + int64_t(px) * 4, p);
        for (int c = 0; c < 8; c++) {
            Vf R = i_to_f(i_and(p[c], m));
            Vf G = i_to_f(i_and(i_srl(p[c], 8), m));
            Vf B = i_to_f(i_and(i_srl(p[c], 16), m));
            int k = r * 8 + c;
            Y[k] = f_sub(f_add(f_add(f_mul(yr, R), f_mul(yg, G)), f_mul(yb, B)), c128);
            U[k] = f_add(f_sub(f_mul(ur, R), f_mul(ug, G)), f_mul(ub, B));
            V[k] = f_sub(f_sub(f_mul(vr, R), f_mul(vg, G)), f_mul(vb, B));
        }
    }
}

// Whether every pixel of `n` rows, `bytes` RGBA bytes each, has R = G = B.
// Such a block's Cb is exactly 0 and its Cr at most 6e-6 for every grey
// level, far below what any quantiser step can round to a nonzero
// coefficient, so its chroma blocks are all zeros and need no arithmetic
// nor any storing (pinned by EncodeGrey.ChromaOfEveryGreyBlockQuantisesToZero).
static inline bool rows_are_grey(const uint8_t* const* rows, int n, int32_t bytes)
{
    const __m128i low = _mm_set1_epi32(0xFFFF);
    for (int r = 0; r < n; r++) {
        __m128i diff = _mm_setzero_si128();
        for (int32_t i = 0; i < bytes; i += 16) {
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i));
            diff = _mm_or_si128(diff, _mm_xor_si128(p, _mm_srli_epi32(p, 8)));
        }
        diff = _mm_and_si128(diff, low);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(diff, _mm_setzero_si128())) != 0xFFFF)
            return false;
    }
    return true;
}

// Y alone, as convert_batch computes it, for grey rows.
static inline void convert_luma(const uint8_t* const* rows, int32_t px, Vf* Y)
{
    const Vf yr = f_set(0.29900f), yg = f_set(0.58700f), yb = f_set(0.11400f);
    const Vf c128 = f_set(128.0f);
    const Vi m = i_set(255);
    for (int r = 0; r < 8; r++) {
        Vi p[8];
        load_transposed(rows[r] + int64_t(px) * 4, p);
        for (int c = 0; c < 8; c++) {
            Vf R = i_to_f(i_and(p[c], m));
            Vf G = i_to_f(i_and(i_srl(p[c], 8), m));
            Vf B = i_to_f(i_and(i_srl(p[c], 16), m));
            Y[r * 8 + c] = f_sub(f_add(f_add(f_mul(yr, R), f_mul(yg, G)), f_mul(yb, B)), c128);
        }
    }
}

// stb's one-dimensional float DCT over 8 vectors `s` apart.
static inline void dct8(Vf* p, int s)
{
    Vf d0 = p[0], d1 = p[s], d2 = p[2 * s], d3 = p[3 * s];
    Vf d4 = p[4 * s], d5 = p[5 * s], d6 = p[6 * s], d7 = p[7 * s];

    Vf tmp0 = f_add(d0, d7), tmp7 = f_sub(d0, d7);
    Vf tmp1 = f_add(d1, d6), tmp6 = f_sub(d1, d6);
    Vf tmp2 = f_add(d2, d5), tmp5 = f_sub(d2, d5);
    Vf tmp3 = f_add(d3, d4), tmp4 = f_sub(d3, d4);

    Vf tmp10 = f_add(tmp0, tmp3), tmp13 = f_sub(tmp0, tmp3);
    Vf tmp11 = f_add(tmp1, tmp2), tmp12 = f_sub(tmp1, tmp2);

    d0 = f_add(tmp10, tmp11);
    d4 = f_sub(tmp10, tmp11);
    Vf z1 = f_mul(f_add(tmp12, tmp13), f_set(0.707106781f));
    d2 = f_add(tmp13, z1);
    d6 = f_sub(tmp13, z1);

    tmp10 = f_add(tmp4, tmp5);
    tmp11 = f_add(tmp5, tmp6);
    tmp12 = f_add(tmp6, tmp7);
    Vf z5 = f_mul(f_sub(tmp10, tmp12), f_set(0.382683433f));
    Vf z2 = f_add(f_mul(tmp10, f_set(0.541196100f)), z5);
    Vf z4 = f_add(f_mul(tmp12, f_set(1.306562965f)), z5);
    Vf z3 = f_mul(tmp11, f_set(0.707106781f));
    Vf z11 = f_add(tmp7, z3), z13 = f_sub(tmp7, z3);

    p[5 * s] = f_add(z13, z2);
    p[3 * s] = f_sub(z13, z2);
    p[1 * s] = f_add(z11, z4);
    p[7 * s] = f_sub(z11, z4);
    p[0] = d0;
    p[2 * s] = d2;
    p[4 * s] = d4;
    p[6 * s] = d6;
}

// Rows, then columns, then stb's quantiser and rounding, into zigzag order.
static inline void dct_quantise(Vf* blk, const float* fdtbl, int32_t* const* outs)
{
    for (int r = 0; r < 8; r++)
        dct8(blk + r * 8, 1);
    for (int c = 0; c < 8; c++)
        dct8(blk + c, 8);
    Vi T[64];
    for (int k = 0; k < 64; k++)
        T[JPEG_ZIGZAG[k]] = f_trunc(f_round_away(f_mul(blk[k], f_set(fdtbl[k]))));
    store_transposed(T, outs);
}

static bool group_444(const uint8_t* const* rows, const float* fdtbl_y, const float* fdtbl_uv,
                      int32_t* coefficients)
{
    Vf Y[64], U[64], V[64];
    int32_t* outs[LANES];
    if (rows_are_grey(rows, 8, LANES * 8 * 4)) {
        convert_luma(rows, 0, Y);
        for (int l = 0; l < LANES; l++)
            outs[l] = coefficients + l * 3 * 64;
        dct_quantise(Y, fdtbl_y, outs);
        return true;
    }
    convert_batch(rows, 0, Y, U, V);
    for (int c = 0; c < 3; c++) {
        for (int l = 0; l < LANES; l++)
            outs[l] = coefficients + (l * 3 + c) * 64;
        dct_quantise(c == 0 ? Y : c == 1 ? U : V, c == 0 ? fdtbl_y : fdtbl_uv, outs);
    }
    return false;
}

// The 2 x 2 average of stb's subsampler for one 8-row band (Y block row R
// of the macroblocks): a and b hold the chroma of the band's left and
// right LANES blocks; writes rows 4R..4R+3 of every macroblock's block.
static inline void subsample_band(const Vf* a, const Vf* b, int R, Vf* sub)
{
    const Vf quarter = f_set(0.25f);
    for (int yy = 0; yy < 4; yy++) {
        for (int xc = 0; xc < 4; xc++) {
            int j = yy * 16 + xc * 2;
            Vf sa = f_mul(f_add(f_add(f_add(a[j], a[j + 1]), a[j + 8]), a[j + 9]), quarter);
            Vf sb = f_mul(f_add(f_add(f_add(b[j], b[j + 1]), b[j + 8]), b[j + 9]), quarter);
            sub[(4 * R + yy) * 8 + xc] = pick_even(sa, sb);
            sub[(4 * R + yy) * 8 + 4 + xc] = pick_odd(sa, sb);
        }
    }
}

static bool group_420(const uint8_t* const* rows, const float* fdtbl_y, const float* fdtbl_uv,
                      int32_t* coefficients)
{
    Vf Y[64], U[2][64], V[2][64], subU[64], subV[64];
    int32_t* outs[LANES];
    if (rows_are_grey(rows, 16, LANES * 16 * 4)) {
        for (int R = 0; R < 2; R++) {
            for (int X = 0; X < 2; X++) {
                convert_luma(rows + 8 * R, X * LANES * 8, Y);
                for (int l = 0; l < LANES; l++) {
                    int j = X * LANES + l;
                    outs[l] = coefficients + ((j >> 1) * 6 + 2 * R + (j & 1)) * 64;
                }
                dct_quantise(Y, fdtbl_y, outs);
            }
        }
        return true;
    }
    for (int R = 0; R < 2; R++) {
        for (int X = 0; X < 2; X++) {
            convert_batch(rows + 8 * R, X * LANES * 8, Y, U[X], V[X]);
            for (int l = 0; l < LANES; l++) {
                int j = X * LANES + l;   // Y block column within the group
                outs[l] = coefficients + ((j >> 1) * 6 + 2 * R + (j & 1)) * 64;
            }
            dct_quantise(Y, fdtbl_y, outs);
        }
        subsample_band(U[0], U[1], R, subU);
        subsample_band(V[0], V[1], R, subV);
    }
    for (int l = 0; l < LANES; l++)
        outs[l] = coefficients + (l * 6 + 4) * 64;
    dct_quantise(subU, fdtbl_uv, outs);
    for (int l = 0; l < LANES; l++)
        outs[l] = coefficients + (l * 6 + 5) * 64;
    dct_quantise(subV, fdtbl_uv, outs);
    return false;
}
