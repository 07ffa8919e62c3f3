#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/read/decode.h"
#include "codec/read/jpeg_walk.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A marker segment: FF, code, big-endian length (counting itself), body.
Bytes seg(uint8_t code, const Bytes& body)
{
    size_t n = body.size() + 2;
    return cat({{0xFF, code, (uint8_t)(n >> 8), (uint8_t)n}, body});
}

const Bytes SOI = {0xFF, 0xD8};
const Bytes APP0 = seg(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
const Bytes COM = seg(0xFE, {'h', 'i'});
const Bytes DRI = seg(0xDD, {0, 4});
const Bytes DQT = seg(0xDB, cat({{0x00}, Bytes(64, 1)}));
// One DC table, class 0 index 0, with a single one-bit code.
const Bytes DHT = seg(0xC4, cat({{0x00, 1}, Bytes(15, 0), {0}}));

// The copy is exactly as long as the bytes, so a read past the end is a
// heap overflow under AddressSanitizer.
int32_t frame_marker(const Bytes& b)
{
    Bytes exact(b);
    return jpeg_frame_marker(exact.data(), (int64_t)exact.size());
}

struct FrameCase {
    const char* what;
    Bytes bytes;
    int32_t marker;  // 0: the load fails
};

TEST(JpegFrameMarker, HandBuiltSequences)
{
    const FrameCase cases[] = {
        {"frame marker straight after SOI", cat({SOI, {0xFF, 0xC0}}), 0xC0},
        {"SOI fill bytes", cat({{0xFF, 0xFF, 0xFF, 0xD8}, {0xFF, 0xC2}}), 0xC2},
        {"fill bytes before a marker code", cat({SOI, APP0, {0xFF, 0xFF, 0xFF, 0xC1}}), 0xC1},
        {"every table segment", cat({SOI, APP0, COM, DRI, DQT, DHT, seg(0xEF, {}), {0xFF, 0xC2}}), 0xC2},
        {"padding after a segment", cat({SOI, COM, {0x00, 0x12, 0xD9}, DQT, {0x55, 0xFF, 0xFF, 0xC2}}), 0xC2},
        {"the first frame marker decides", cat({SOI, {0xFF, 0xC0, 0xFF, 0xC2}}), 0xC0},
        {"a frame marker inside a segment body is data",
         cat({SOI, seg(0xE1, {0xFF, 0xC2, 0xFF, 0xC2}), {0xFF, 0xC0}}), 0xC0},
        {"no SOI", cat({{0xFF, 0xC0}}), 0},
        {"SOI not at the start", cat({{0x00}, SOI, {0xFF, 0xC0}}), 0},
        {"padding straight after SOI", cat({SOI, {0x00}, {0xFF, 0xC0}}), 0},
        {"unknown marker before the frame", cat({SOI, {0xFF, 0xC3}, {0xFF, 0xC0}}), 0},
        {"SOS before the frame", cat({SOI, seg(0xDA, {1, 1, 0, 0, 63, 0}), {0xFF, 0xC0}}), 0},
        {"EOI before the frame", cat({SOI, {0xFF, 0xD9}, {0xFF, 0xC0}}), 0},
        {"a second SOI", cat({SOI, SOI, {0xFF, 0xC0}}), 0},
        {"restart marker before the frame", cat({SOI, {0xFF, 0xD0}, {0xFF, 0xC0}}), 0},
        {"DRI of the wrong length", cat({SOI, seg(0xDD, {0, 4, 0}), {0xFF, 0xC0}}), 0},
        {"segment length below 2", cat({SOI, {0xFF, 0xFE, 0x00, 0x01}, {0xFF, 0xC0}}), 0},
        {"length runs past the end, frame marker inside",
         cat({SOI, {0xFF, 0xE0, 0xFF, 0xFF, 0xFF, 0xC2}}), 0},
        {"file ends inside a segment", cat({SOI, {0xFF, 0xDB, 0x00, 0x43}, Bytes(10, 1)}), 0},
        {"file ends inside a length field", cat({SOI, {0xFF, 0xDB, 0x00}}), 0},
        {"file ends after SOI", SOI, 0},
        {"file ends in fill bytes", cat({SOI, {0xFF, 0xFF}}), 0},
        {"file ends in padding", cat({SOI, COM, {0x00, 0x00, 0x00}}), 0},
        {"only fill bytes", {0xFF, 0xFF, 0xFF}, 0},
        {"empty", {}, 0},
    };
    for (const FrameCase& c : cases)
        EXPECT_EQ(frame_marker(c.bytes), c.marker) << c.what;
}

Bytes fixture(const char* name) { return read_file(std::string(KORVANTILE_FIXTURES "/codec/") + name); }

JpegWalk walk(const Bytes& b)
{
    Bytes exact(b);
    return walk_jpeg(exact.data(), (int64_t)exact.size());
}

// Offset of the n-th (0-based) occurrence of marker FF `code` found by
// walking segments; only used on the well-formed fixtures.
size_t find_marker(const Bytes& b, uint8_t code, int n = 0)
{
    for (size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code && n-- == 0)
            return i;
    return b.size();
}

Bytes insert_at(Bytes b, size_t at, const Bytes& what)
{
    b.insert(b.begin() + (ptrdiff_t)at, what.begin(), what.end());
    return b;
}

struct WalkFixture {
    const char* name;
    int32_t marker;
    int32_t components;
    int64_t least_blocks;  // 20 x 12: 3 x 2 blocks at full resolution, 2 x 1 at half
};

const WalkFixture kFixtures[] = {
    {"baseline.jpg", 0xC0, 3, 18},         {"baseline-420.jpg", 0xC0, 3, 10},
    {"baseline-restart.jpg", 0xC0, 3, 18}, {"extended.jpg", 0xC1, 3, 18},
    {"progressive.jpg", 0xC2, 3, 18},      {"progressive-420.jpg", 0xC2, 3, 10},
    {"progressive-restart.jpg", 0xC2, 3, 10}, {"grey.jpg", 0xC0, 1, 6},
    {"grey-progressive.jpg", 0xC2, 1, 6},  {"cmyk.jpg", 0xC0, 4, 24},
};

TEST(JpegWalk, RealFilesAreSound)
{
    for (const WalkFixture& f : kFixtures) {
        Bytes b = fixture(f.name);
        ASSERT_FALSE(b.empty()) << f.name;
        JpegWalk w = walk(b);
        EXPECT_TRUE(w.sound) << f.name;
        EXPECT_EQ(w.frame_marker, f.marker) << f.name;
        EXPECT_EQ(frame_marker(b), f.marker) << f.name;
        EXPECT_EQ(w.width, 20) << f.name;
        EXPECT_EQ(w.height, 12) << f.name;
        EXPECT_EQ(w.components, f.components) << f.name;
        EXPECT_EQ(w.least_blocks, f.least_blocks) << f.name;
        EXPECT_GE(w.entropy_bytes * 8, w.least_blocks) << f.name;
        EXPECT_LT(w.entropy_bytes, int64_t(b.size())) << f.name;
    }
    // Arithmetic coding has its own frame marker (SOF9), which the decoder refuses.
    EXPECT_EQ(frame_marker(fixture("arithmetic.jpg")), 0);
    EXPECT_FALSE(walk(fixture("arithmetic.jpg")).sound);
}

// Every cut of every file stays inside the bytes and is not sound (the
// decoder needs EOI); run under AddressSanitizer this is the bounds test.
TEST(JpegWalk, EveryTruncationIsRefusedWithinTheBuffer)
{
    for (const WalkFixture& f : kFixtures) {
        Bytes b = fixture(f.name);
        for (size_t n = 0; n < b.size(); ++n) {
            Bytes cut(b.begin(), b.begin() + (ptrdiff_t)n);
            EXPECT_FALSE(walk(cut).sound) << f.name << " cut to " << n;
            frame_marker(cut);
        }
    }
}

// The header walk over every cut of every file, each given as the whole
// file and as the start of the uncut one. As the start, a cut asks for
// more or, once it holds the headers of a sequential file, agrees with the
// whole walk; as the whole file, it is refused inside a header and passes
// (cut in its data) inside the scan data, never reading past the buffer.
TEST(JpegWalk, TheHeaderWalkAgreesWithTheWholeWalkOnEveryCut)
{
    for (const WalkFixture& f : kFixtures) {
        Bytes b = fixture(f.name);
        JpegWalk whole = walk(b);
        int64_t size = int64_t(b.size());
        JpegHeaders full = walk_jpeg_headers(b.data(), size, size);
        ASSERT_EQ(full.end, JpegHeaderEnd::Whole) << f.name;
        EXPECT_FALSE(full.data_cut) << f.name;
        EXPECT_EQ(full.walk.frame_marker, whole.frame_marker) << f.name;
        EXPECT_EQ(full.walk.least_blocks, whole.least_blocks) << f.name;
        EXPECT_GE(full.walk.entropy_bytes, whole.entropy_bytes) << f.name;
        // Where the first scan's data start, found by hand.
        size_t first_data = 0;
        for (size_t i = 2; i + 3 < b.size() && !first_data; ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xDA)
                first_data = i + 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
        bool passed_in_data = false;
        for (size_t n = 0; n < b.size(); ++n) {
            Bytes cut(b.begin(), b.begin() + (ptrdiff_t)n);
            JpegHeaders start = walk_jpeg_headers(cut.data(), int64_t(n), size);
            if (start.end != JpegHeaderEnd::NeedMore) {
                EXPECT_EQ(start.end, JpegHeaderEnd::Whole) << f.name << " cut to " << n;
                EXPECT_NE(whole.frame_marker, 0xC2) << f.name << ": a progressive file is read to its end";
                EXPECT_EQ(start.walk.width, whole.width) << f.name;
            }
            JpegHeaders alone = walk_jpeg_headers(cut.data(), int64_t(n), int64_t(n));
            EXPECT_NE(alone.end, JpegHeaderEnd::NeedMore) << f.name << " cut to " << n;
            if (n < first_data) {
                EXPECT_EQ(alone.end, JpegHeaderEnd::Refused) << f.name << " cut to " << n;
            }
            if (alone.end == JpegHeaderEnd::Whole)
                passed_in_data = true;
        }
        // Every file has scan data a cut can land in.
        EXPECT_TRUE(passed_in_data) << f.name;
    }
}

// A DHT with `counts` in its 16 code-length slots and as many symbol bytes
// as they add up to (capped to what a length field can carry).
Bytes huffman_segment(uint8_t class_index, const std::vector<int>& counts)
{
    Bytes body = {class_index};
    int total = 0;
    for (int c : counts) {
        body.push_back((uint8_t)c);
        total += c;
    }
    body.resize(body.size() + (size_t)total, 0x01);
    return seg(0xC4, body);
}

std::vector<int> counts_adding_to(int total)
{
    // Lengths 8 and 9 hold up to 255 + 2 codes without oversubscribing.
    std::vector<int> c(16, 0);
    c[7] = total < 255 ? total : 255;
    c[8] = total - c[7];
    return c;
}

TEST(JpegWalk, RefusesHuffmanTablesThatReachTheDecoderFaults)
{
    Bytes base = fixture("baseline.jpg");
    Bytes prog = fixture("progressive.jpg");
    size_t before_frame = find_marker(base, 0xC0);
    size_t before_scan = find_marker(base, 0xDA);
    // The last DHT of a progressive file stands between two later scans.
    size_t between_scans = find_marker(prog, 0xDA, 3);
    ASSERT_LT(between_scans, prog.size());

    struct Case {
        const char* what;
        Bytes segment;
        bool sound;
    };
    const Case cases[] = {
        {"256 codes", huffman_segment(0x13, counts_adding_to(256)), true},
        {"257 codes", huffman_segment(0x13, counts_adding_to(257)), false},
        {"4080 codes", huffman_segment(0x13, std::vector<int>(16, 255)), false},
        {"table class 2", huffman_segment(0x20, {1}), false},
        {"table index 4", huffman_segment(0x04, {1}), false},
        {"table longer than its segment", seg(0xC4, cat({{0x13, 5}, Bytes(15, 0)})), false},
        {"table header cut by its segment", seg(0xC4, {0x13, 0, 0, 0}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(insert_at(base, before_frame, c.segment)).sound, c.sound) << c.what << " before the frame";
        EXPECT_EQ(walk(insert_at(base, before_scan, c.segment)).sound, c.sound) << c.what << " after the frame";
        EXPECT_EQ(walk(insert_at(prog, between_scans, c.segment)).sound, c.sound) << c.what << " between scans";
    }
    // Restart markers and stuffed bytes in the entropy data are stepped over,
    // so a table after them is still seen.
    Bytes restart = fixture("progressive-restart.jpg");
    size_t late = find_marker(restart, 0xDA, 3);
    EXPECT_TRUE(walk(insert_at(restart, late, huffman_segment(0x13, counts_adding_to(256)))).sound);
    EXPECT_FALSE(walk(insert_at(restart, late, huffman_segment(0x13, counts_adding_to(300)))).sound);
}

TEST(JpegWalk, RefusesScansThatUseUndefinedTables)
{
    Bytes base = fixture("baseline.jpg");
    size_t sos = find_marker(base, 0xDA);
    // First scan component's selector byte: FF DA, length(2), count, id, selector.
    Bytes undefined_dc = base;
    undefined_dc[sos + 6] = 0x30;
    EXPECT_FALSE(walk(undefined_dc).sound);
    Bytes undefined_ac = base;
    undefined_ac[sos + 6] = 0x03;
    EXPECT_FALSE(walk(undefined_ac).sound);
    Bytes out_of_range = base;
    out_of_range[sos + 6] = 0x40;
    EXPECT_FALSE(walk(out_of_range).sound);

    // Frame component 0's quantisation table: FF C0, length(2), P, Y(2), X(2), N, id, HV, Tq.
    size_t sof = find_marker(base, 0xC0);
    Bytes undefined_quant = base;
    undefined_quant[sof + 12] = 2;
    EXPECT_FALSE(walk(undefined_quant).sound);

    Bytes prog = fixture("progressive.jpg");
    sof = find_marker(prog, 0xC2);
    Bytes prog_quant = prog;
    prog_quant[sof + 12] = 3;
    EXPECT_FALSE(walk(prog_quant).sound);
}

TEST(JpegWalk, RefusesMarkersTheDecoderDoesNotAccept)
{
    Bytes base = fixture("baseline.jpg");
    size_t sos = find_marker(base, 0xDA);
    size_t eoi = base.size() - 2;
    EXPECT_FALSE(walk(insert_at(base, sos, {0xFF, 0xC0, 0x00, 0x0B, 8, 0, 1, 0, 1, 1, 1, 0x11, 0})).sound)
        << "second frame header";
    EXPECT_FALSE(walk(insert_at(base, sos, {0xFF, 0xC8, 0x00, 0x02})).sound) << "JPG marker";
    EXPECT_FALSE(walk(insert_at(base, eoi, {0xFF, 0x01})).sound) << "TEM after the scan";
    EXPECT_TRUE(walk(insert_at(base, eoi, COM)).sound) << "comment after the scan";
    EXPECT_TRUE(walk(insert_at(base, sos, DRI)).sound) << "DRI between frame and scan";
    EXPECT_FALSE(walk(insert_at(base, sos, {0xFF, 0xFE, 0x7F, 0xFF})).sound) << "segment past the end";
    Bytes no_eoi(base.begin(), base.end() - 2);
    EXPECT_FALSE(walk(no_eoi).sound);
    EXPECT_TRUE(walk(cat({base, {0x00, 0x01, 0x02}})).sound) << "bytes after EOI are not read";
}

// `b` with one of its scans (the first or the last, from its SOS up to the
// next other marker) repeated in place until the file holds `scans` scans.
Bytes with_scans(const Bytes& b, int scans, bool repeat_last)
{
    int have = 0;
    while (find_marker(b, 0xDA, have) < b.size())
        ++have;
    size_t start = find_marker(b, 0xDA, repeat_last ? have - 1 : 0);
    size_t end = start + 2;
    while (end + 1 < b.size() &&
           !(b[end] == 0xFF && b[end + 1] != 0x00 && (b[end + 1] < 0xD0 || b[end + 1] > 0xD7)))
        ++end;
    Bytes scan(b.begin() + (ptrdiff_t)start, b.begin() + (ptrdiff_t)end);
    Bytes out(b.begin(), b.begin() + (ptrdiff_t)end);
    for (int i = have; i < scans; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), b.begin() + (ptrdiff_t)end, b.end());
    return out;
}

struct Decoded {
    bool ok;
    Bytes rgba;
};

Decoded decode(const Bytes& b)
{
    Image image;
    bool progressive = false;
    Decoded d = {load_image_from_memory(b.data(), (int64_t)b.size(), &image, &progressive), {}};
    if (d.ok) {
        d.rgba.assign(image.pixels, image.pixels + (size_t)image.width * image.height * 4);
        release_image(image.pixels);
    }
    return d;
}

// A file of thousands of scans costs the decoder a pass over the whole
// image for each; the walk refuses it before the decoder sees it.
TEST(JpegWalk, ThousandsOfScansAreRefusedBeforeDecoding)
{
    for (const char* name : {"progressive.jpg", "grey-progressive.jpg", "baseline-separate-scans.jpg"}) {
        SCOPED_TRACE(name);
        Bytes b = fixture(name);
        ASSERT_TRUE(decode(b).ok);
        EXPECT_FALSE(walk(with_scans(b, JPEG_MAX_SCANS + 1, false)).sound);
        Bytes attack = with_scans(b, 10000, true);
        EXPECT_FALSE(walk(attack).sound);
        EXPECT_FALSE(decode(attack).ok);
    }
}

// `b` with the sides its frame header declares set to `side` x `side`; the
// walk reads no pixel, so the scans stay as they were.
Bytes with_sides(const Bytes& b, int32_t side)
{
    size_t sof = 2;
    while (sof + 8 < b.size() && !(b[sof] == 0xFF && b[sof + 1] >= 0xC0 && b[sof + 1] <= 0xC2))
        ++sof;
    Bytes out(b);
    if (sof + 8 < b.size()) {
        out[sof + 5] = out[sof + 7] = uint8_t(side >> 8);
        out[sof + 6] = out[sof + 8] = uint8_t(side & 0xFF);
    }
    return out;
}

// Few scans can still cost many passes: the scans together may visit more
// than 16 times the frame's blocks only while they stay within an absolute
// allowance (2^26 visits). A small file is far inside the allowance, so
// any multiple of its frame decodes, as before (repeating a first scan, DC
// or a whole component, changes no pixel). Declared big, the same scans
// meet the bounds: at 16384 x 16384 (2^22 blocks a component) the
// multiple of 16 decides, at 8192 x 8192 grey (2^20 blocks) the allowance,
// 64 frames. The counts, by hand from the scripts that made the fixtures
// (all 1 x 1 sampled, so a one-component scan visits a third of a colour
// frame's blocks, an interleaved one all): jpegtran's colour progression
// visits 2 + 8/3 frames in 10 scans, and each repeated interleaved DC scan
// 1 more, so 11 repeats make 16 frames (21 scans); its grey progression 6
// frames in 6 scans, so 10 repeats make 16 (16 scans) and 58 make 64 (64
// scans); the three one-component baseline scans 1 frame, each repeat of
// the first 1/3 more, so 45 repeats make 16 (48 scans).
TEST(JpegWalk, ScanWorkIsRefusedOnlyBeyondBothBounds)
{
    struct Case {
        const char* name;
        int32_t side;         // declared sides; 0: the file's own
        int32_t most_scans;   // the most scans within the bounds
    };
    const Case cases[] = {
        {"progressive.jpg", 16384, 21},
        {"grey-progressive.jpg", 16384, 16},
        {"grey-progressive.jpg", 8192, 64},
        {"baseline-separate-scans.jpg", 16384, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.side));
        Bytes b = fixture(c.name);
        Decoded original = decode(b);
        ASSERT_TRUE(original.ok);
        Bytes at_bound = with_scans(b, c.most_scans, false);
        Bytes over = with_scans(b, c.most_scans + 1, false);
        ASSERT_EQ(find_marker(at_bound, 0xDA, c.most_scans), at_bound.size());
        EXPECT_TRUE(walk(with_sides(at_bound, c.side)).sound);
        EXPECT_FALSE(walk(with_sides(over, c.side)).sound);
        // At its own small size the same work is accepted and decodes to
        // the original's pixels, whatever its multiple of the frame.
        for (const Bytes* own : {&at_bound, &over}) {
            EXPECT_TRUE(walk(*own).sound);
            Decoded repeated = decode(*own);
            EXPECT_TRUE(repeated.ok);
            EXPECT_EQ(repeated.rgba, original.rgba);
        }
    }
}

}  // namespace
