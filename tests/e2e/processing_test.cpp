// Processing as a user meets it, on real files against the built binary:
// each finding with its line and counter, read-only runs that touch
// nothing, results in place and in a mirrored tree, the bytes of the TGA
// and JPEG files written, and what a resize does to colour and to edges.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

// Every test below runs the built tool through this fixture. `in` and `out` are the roots of the
// input and the mirrored output tree. The put helpers take a path relative to `in` and return the
// full host path, which tests reuse both to read the file back and to build the expected report
// lines.
class Processing : public TempTree {
protected:
    std::string put_tga(const std::string& rel, const Pixels& p, int bits, bool top_down = false)
    {
        return put(rel, tga_bytes(p, bits, top_down));
    }
    // Makes the JPEG at its final place. The check has to be an EXPECT because gtest's ASSERT
    // macros need a function returning void, so a failed encode is reported but the test carries
    // on with the path.
    std::string put_jpeg(const std::string& rel, const Pixels& p, bool progressive, int quality = 95)
    {
        std::string path = place(rel);
        EXPECT_TRUE(make_jpeg(path, p, quality, progressive)) << path;
        return path;
    }

    // Runs over `in`, into `out` when `mirrored`, else in place.
    ToolRun run(bool mirrored, std::vector<std::string> extra = {})
    {
        // Paths go through tool_path so that the tool gets them in its own spelling. Flags in
        // `extra` follow the directory flags, and any flag that the tool echoes must also be given
        // to echo(), or the expected text won't match.
        std::vector<std::string> args = {"--indir=" + tool_path(in)};
        if (mirrored)
            args.push_back("--outdir=" + tool_path(out));
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args);
    }
    // Builds the opening text expected from a run. The defaults stand for a run without extra
    // flags: quality 100 and Lanczos4. A run with --jpeg=90 must therefore be compared with
    // echo(mirrored, false, 90).
    std::string echo(bool mirrored, bool read_only = false, int quality = 100,
                     const std::string& filter = "Lanczos4")
    {
        // An in-place run reports the input root as its output directory too, so `in` is passed
        // twice when not mirrored.
        return echo_text(tool_path(in), tool_path(mirrored ? out : in), read_only, filter, "Up",
                         quality);
    }
};

// What a file name is in the tool's own spelling.
std::string tp(const std::string& host) { return tool_path(host); }


TgaFile read_tga(const std::string& path) { return parse_tga(read_file(path)); }

// The JPEG with its last scan (from the last SOS up to EOI) repeated until
// it holds `scans` scans: a small file that would cost the decoder a pass
// over the whole image for every one.
std::vector<uint8_t> with_last_scan_repeated(const std::vector<uint8_t>& b, int scans)
{
    // Counts the scans already there and remembers where the last one starts. The search begins at
    // 2 to step over the start-of-image marker. Within entropy-coded data a 0xFF byte is followed
    // by a stuffed zero or a restart marker, so FF DA doesn't turn up there by chance.
    int have = 0;
    size_t last = 0;
    for (size_t i = 2; i + 1 < b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) {
            have++;
            last = i;
        }
    // The input must end in the two-byte EOI marker and hold at least one SOS. With none, `last`
    // would stay 0 and the whole file would be repeated.
    std::vector<uint8_t> scan(b.begin() + ptrdiff_t(last), b.end() - 2);
    std::vector<uint8_t> out(b.begin(), b.end() - 2);
    // Adds just the missing scans: a file with 10 scans and a target of 10,000 gets 9,990 copies.
    // One that already has enough comes back with the same bytes.
    for (int i = have; i < scans; i++)
        out.insert(out.end(), scan.begin(), scan.end());
    // EOI was cut off above so that the copies sit inside the image; it is put back here as the
    // closing marker.
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// Each case is a tree of a single file, run in mirrored mode. With one file the order of the
// report is fixed, so standard output can be compared whole, including the absence of any
// unexpected line.
TEST_F(Processing, EachFindingHasItsLineAndCounter)
{
    struct Case {
        const char* name;
        // A callable rather than a path, because the loop wipes the input tree before each case
        // and the file must be made after that.
        std::function<std::string()> make;   // returns the input file
        int w, h, tw, th;      // tw == 0: no resize line
        bool bad_jpeg;
        const char* err;       // %s is the input path
        // The order matches the arguments of summary_text, which gets these four by position.
        int counters[4];       // bad JPEG, bad resolution, bad formats, errors
        // Also decides whether a saved line and an output file are expected at all. 0xC0 is the
        // baseline frame marker, so a progressive source that is written must come out as
        // baseline.
        int written_marker;    // 0: nothing written; 'T' TGA; else the JPEG frame marker
    };
    const Pixels square = noise_pixels(256, 256, 1);
    const Pixels wide = noise_pixels(300, 200, 2);
    const Case cases[] = {
        {"good TGA", [&]() { return put_tga("good.tga", square, 24); },
         256, 256, 0, 0, false, "", {0, 0, 0, 0}, 0},
        {"good baseline JPEG", [&]() { return put_jpeg("good.jpg", square, false); },
         256, 256, 0, 0, false, "", {0, 0, 0, 0}, 0},
        {"progressive JPEG of good size",
         [&]() { return put_jpeg("prog.jpg", square, true); },
         256, 256, 0, 0, true, "", {1, 0, 0, 0}, 0xC0},
        {"progressive JPEG data in a .tga file",
         [&]() { return put_jpeg("prog-inside.tga", square, true); },
         256, 256, 0, 0, false, "", {0, 0, 0, 0}, 0},
        {"TGA data in a .jpg file", [&]() { return put_tga("tga-inside.jpg", square, 32); },
         256, 256, 0, 0, false, "", {0, 0, 0, 0}, 0},
        {"TGA of bad size", [&]() { return put_tga("wide.tga", wide, 24); },
         300, 200, 512, 256, false, "", {0, 1, 0, 0}, 'T'},
        {"progressive JPEG of bad size counts as bad size only",
         [&]() { return put_jpeg("prog-wide.jpg", wide, true); },
         300, 200, 512, 256, false, "", {0, 1, 0, 0}, 0xC0},
        {"TGA data of bad size in a .jpg file is written as a JPEG",
         [&]() { return put_tga("tga-wide.jpg", wide, 24); },
         300, 200, 512, 256, false, "", {0, 1, 0, 0}, 0xC0},
        {"file the decoder refuses",
         [&]() { return put("broken.jpg", {0xFF, 0xD8, 0xFF, 0xC4, 0x00}); },
         0, 0, 0, 0, false, "Failed to open %s\n", {0, 0, 0, 1}, 0},
        {"progressive JPEG of 10,000 scans is refused by the marker walk",
         [&]() {
             std::string p = put_jpeg("many-scans.jpg", solid_pixels(512, 512, 90, 120, 150), true);
             EXPECT_TRUE(write_file(p, with_last_scan_repeated(read_file(p), 10000)));
             return p;
         },
         0, 0, 0, 0, false, "Failed to open %s\n", {0, 0, 0, 1}, 0},
        {"unsupported format", [&]() { return put("pic.png", {0x89, 'P', 'N', 'G'}); },
         0, 0, 0, 0, false, "", {0, 0, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees go, so the counters cover this case's file alone and an output left by an
        // earlier case can't satisfy the existence check.
        remove_tree(in);
        remove_tree(out);
        make_dirs(in);
        std::string input = c.make();
        // Cuts off the root and the slash after it, leaving the name that the mirrored result must
        // have below `out`.
        std::string name = input.substr(in.size() + 1);
        std::string output = out + "/" + name;

        std::string lines;
        // The three kinds of finding exclude each other in the table: no case has both a target
        // size and bad_jpeg, and pic.png has neither. That is why each branch can assign `lines`
        // while the saved line is appended afterwards.
        if (c.tw)
            lines = resize_line(input, c.w, c.h, c.tw, c.th);
        if (c.bad_jpeg)
            lines = "Processing " + tp(input) + "... bad JPEG encoding\n";
        if (name == "pic.png")
            lines = "Processing " + tp(input) + "... unsupported image file format\n";
        if (c.written_marker)
            lines += saved_line(output);
        std::string err = c.err;
        size_t at = err.find("%s");
        if (at != std::string::npos)
            err.replace(at, 2, tp(input));

        ToolRun r = run(true);
        // Zero is expected even for the files that can't be opened: a failure on one file shows in
        // standard error and the error counter, not in the exit code.
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(strip_duration(r.out),
                  echo(true) + lines +
                      summary_text(c.counters[0], c.counters[1], c.counters[2], c.counters[3]));
        EXPECT_EQ(file_exists(output), c.written_marker != 0);
        if (c.written_marker == 'T') {
            TgaFile t = read_tga(output);
            EXPECT_TRUE(t.ok);
            EXPECT_EQ(t.pixels.width, c.tw);
            EXPECT_EQ(t.pixels.height, c.th);
        } else if (c.written_marker) {
            JpegFrame f = read_jpeg_frame(read_file(output));
            EXPECT_EQ(f.marker, c.written_marker);
            // A progressive JPEG of good size is re-encoded without a resize, so with tw at 0 the
            // source size is what the frame must carry.
            EXPECT_EQ(f.width, c.tw ? c.tw : c.w);
            EXPECT_EQ(f.height, c.tw ? c.th : c.h);
            EXPECT_EQ(f.scans, 1);
        }
    }
}

// What a read-only run must leave alone. The time is compared as well as the bytes, since
// rewriting a file with identical contents would otherwise go unnoticed.
struct FileState {
    std::vector<uint8_t> bytes;
    struct timespec mtime;
};

FileState state_of(const std::string& path)
{
    // The empty braces zero the time, so it holds a defined value even when stat fails.
    FileState s{read_file(path), {}};
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        s.mtime = st.st_mtim;
    return s;
}

std::string listing(const std::string& dir)
{
    // -mindepth 1 leaves out the root itself, so an empty directory gives an empty string. The
    // paths start with `dir`, which means listings of two different roots can't be compared
    // directly.
    return run_command({"find", dir, "-mindepth", "1"}).out;
}

TEST_F(Processing, ReadOnlyReportsLikeWriteModeAndTouchesNothing)
{
    // Three files have a size to correct (a, b and d), c is progressive, e is in order and f is
    // too short for the 18-byte TGA header. This gives the summary 1, 3, 0, 1 expected below.
    std::vector<std::string> files = {
        put_tga("a.tga", noise_pixels(300, 200, 3), 24),
        put_tga("sub/b.tga", noise_pixels(5, 64, 4, true), 32),
        put_jpeg("sub/c.jpg", noise_pixels(256, 128, 5), true),
        put_jpeg("sub/deeper/d.jpg", noise_pixels(100, 100, 6), false),
        put_jpeg("e.jpg", noise_pixels(64, 64, 7), false),
        put("f.tga", {1, 2, 3}),
    };
    // Findings are compared as sorted lines, here and in the other test with several findings, so
    // the check doesn't depend on the order in which the tool gets to the files.
    std::vector<std::string> expected = sorted_lines(
        resize_line(files[0], 300, 200, 512, 256) + resize_line(files[1], 5, 64, 8, 64) +
        "Processing " + tp(files[2]) + "... bad JPEG encoding\n" +
        resize_line(files[3], 100, 100, 128, 128));

    // States and listing are taken once, before both runs, so a change made by either run shows
    // up.
    std::vector<FileState> before;
    for (const std::string& f : files)
        before.push_back(state_of(f));
    std::string tree = listing(in);

    for (bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "in place");
        ToolRun r = run(mirrored, {"--readonly"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "Failed to open " + tp(files[5]) + "\n");
        EXPECT_EQ(sorted_lines(findings_of(r.out, echo(mirrored, true))), expected);
        // Cuts the output down to its summary by looking for the last line that starts with "Bad
        // JPEG". The finding lines say "bad JPEG encoding" in lower case and don't match. If the
        // heading is absent, substr throws and the test fails.
        EXPECT_EQ(strip_duration(r.out).substr(strip_duration(r.out).rfind("\nBad JPEG")),
                  summary_text(1, 3, 0, 1));
        for (size_t i = 0; i < files.size(); i++) {
            FileState now = state_of(files[i]);
            EXPECT_EQ(now.bytes, before[i].bytes) << files[i];
            EXPECT_EQ(now.mtime.tv_sec, before[i].mtime.tv_sec) << files[i];
            EXPECT_EQ(now.mtime.tv_nsec, before[i].mtime.tv_nsec) << files[i];
        }
        EXPECT_EQ(listing(in), tree);
    }
    // The output root exists (the run makes it), but nothing below it.
    EXPECT_TRUE(file_exists(out));
    EXPECT_EQ(listing(out), "");
}

// Three runs build on each other: the mirrored one leaves the sources as they were, the in-place
// one then repairs those same sources, and the last one looks at the repaired tree. Changing the
// order would invalidate the byte comparisons between `in` and `out`.
TEST_F(Processing, ResultsGoInPlaceOrIntoAMirroredTree)
{
    Pixels bad = noise_pixels(30, 20, 8);
    std::string a = put_tga("sub/deep/a.tga", bad, 24);
    std::string b = put_jpeg("sub/b.jpg", noise_pixels(64, 32, 9), true);
    std::string good = put_tga("good.tga", noise_pixels(16, 16, 10), 24);
    std::vector<uint8_t> a_before = read_file(a), b_before = read_file(b), good_before = read_file(good);

    // Mirrored: the input tree is left as it was, results appear below out.
    ToolRun r = run(true);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::string oa = out + "/sub/deep/a.tga", ob = out + "/sub/b.jpg";
    EXPECT_EQ(sorted_lines(findings_of(r.out, echo(true))),
              sorted_lines(resize_line(a, 30, 20, 32, 32) + saved_line(oa) + "Processing " + tp(b) +
                           "... bad JPEG encoding\n" + saved_line(ob)));
    EXPECT_EQ(read_file(a), a_before);
    EXPECT_EQ(read_file(b), b_before);
    EXPECT_EQ(read_tga(oa).pixels.width, 32);
    EXPECT_EQ(read_jpeg_frame(read_file(ob)).marker, 0xC0);
    // The full listing also shows that good.tga is not copied: the mirrored tree holds the
    // repaired files and the directories leading to them, nothing more.
    EXPECT_EQ(sorted_lines(listing(out)),
              sorted_lines(out + "/sub\n" + out + "/sub/deep\n" + oa + "\n" + ob + "\n"));

    // In place: the bad files are replaced, nothing else appears.
    std::string tree = listing(in);
    r = run(false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(sorted_lines(findings_of(r.out, echo(false))),
              sorted_lines(resize_line(a, 30, 20, 32, 32) + saved_line(a) + "Processing " + tp(b) +
                           "... bad JPEG encoding\n" + saved_line(b)));
    // The same source must give the same bytes whichever place it is written to. The mirrored
    // results from the first run serve as the reference.
    EXPECT_EQ(read_file(a), read_file(oa));
    EXPECT_EQ(read_file(b), read_file(ob));
    EXPECT_EQ(read_file(good), good_before);
    EXPECT_EQ(listing(in), tree);

    // A second run finds nothing left to repair.
    r = run(false);
    // a.tga is now 32 x 32 and b.jpg is baseline, so no finding is left and all counters are zero.
    EXPECT_EQ(strip_duration(r.out), echo(false) + summary_text(0, 0, 0, 0));
}

// Rows (or columns) of one colour each survive a resize along the other
// axis, so every output pixel shows whether rows, channels or alpha moved.
Pixels striped(int32_t w, int32_t h, bool rows, bool alpha)
{
    Pixels p = solid_pixels(w, h, 0, 0, 0);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            // The index picks the stripe. The tests use at most four stripes, so i reaches 3 and
            // the channels end at 89, 173, 129 and 135. Nothing wraps in uint8_t, the channels
            // differ from one another, and alpha stays well above zero so colour isn't lost
            // through it.
            int i = rows ? y : x;
            uint8_t* q = p.at(x, y);
            q[0] = uint8_t(200 - 37 * i);
            q[1] = uint8_t(20 + 51 * i);
            q[2] = uint8_t(90 + 13 * i);
            q[3] = alpha ? uint8_t(255 - 40 * i) : 255;
        }
    }
    return p;
}

TEST_F(Processing, TgaOutputHeaderAndPixelOrder)
{
    struct Case {
        const char* name;
        Pixels source;
        int source_bits;
        bool top_down;
        int bits;       // of the output
        int tw, th;
        bool grey;
    };
    // In each source the stripes run along the axis being enlarged, while the other side is
    // already 4. A 3 x 4 source with row stripes grows to 4 x 4 in width only, so its four rows
    // should keep their colours.
    const Case cases[] = {
        {"24-bit, rows", striped(3, 4, true, false), 24, false, 24, 4, 4, false},
        {"24-bit stored top-down", striped(3, 4, true, false), 24, true, 24, 4, 4, false},
        {"32-bit, rows with alpha", striped(5, 4, true, true), 32, false, 32, 8, 4, false},
        {"32-bit, columns with alpha (vertical pass only)", striped(4, 3, false, true), 32, false, 32, 4,
         4, false},
        {"8-bit grey becomes 32-bit", striped(3, 4, true, false), 8, false, 32, 4, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(in);
        make_dirs(in);
        std::string path = put_tga("t.tga", c.source, c.source_bits, c.top_down);
        // The run is in place, so `path` holds the source before this line and the result after
        // it.
        ToolRun r = run(false);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(findings_of(r.out, echo(false)),
                  resize_line(path, c.source.width, c.source.height, c.tw, c.th) + saved_line(path));

        std::vector<uint8_t> bytes = read_file(path);
        TgaFile t = parse_tga(bytes);
        // Fatal, because the pixel loops below index into the parsed image and need it to be
        // valid.
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.id_length, 0);
        EXPECT_EQ(t.colour_map_type, 0);
        EXPECT_EQ(t.image_type, 2);
        EXPECT_EQ(t.colour_map_spec, std::vector<uint8_t>(5, 0));
        EXPECT_EQ(t.x_origin, 0);
        EXPECT_EQ(t.y_origin, 0);
        EXPECT_EQ(t.pixels.width, c.tw);
        EXPECT_EQ(t.pixels.height, c.th);
        EXPECT_EQ(t.bits, c.bits);
        EXPECT_EQ(t.descriptor, c.bits == 32 ? 8 : 0);   // lower-left origin, alpha bits
        EXPECT_EQ(t.trailing_bytes, 0u);

        // Each output row (or column) keeps its source row's colour.
        bool rows = c.tw != c.source.width;
        for (int32_t y = 0; y < c.th; y++) {
            for (int32_t x = 0; x < c.tw; x++) {
                // Reads the stripe's colour at its first pixel, so no coordinate on the enlarged
                // axis is looked up in the smaller source.
                const uint8_t* s = c.source.at(rows ? 0 : x, rows ? y : 0);
                const uint8_t* o = t.pixels.at(x, y);
                // Sources without stored alpha must come out opaque. For the 8-bit source the
                // expected grey is the red value, repeated in all three channels.
                uint8_t want[4] = {s[0], s[1], s[2], c.source_bits == 32 ? s[3] : uint8_t(255)};
                if (c.grey)
                    want[1] = want[2] = want[0];
                for (int k = 0; k < 4; k++)
                    ASSERT_NEAR(o[k], want[k], 1) << "pixel " << x << "," << y << " channel " << k;
            }
        }
    }
}

TEST_F(Processing, JpegOutputIsBaselineWithSubsamplingByQuality)
{
    const uint8_t colour[3] = {200, 60, 30};
    std::string src = put_jpeg("c.jpg", solid_pixels(300, 200, colour[0], colour[1], colour[2]), false);
    struct Case { int quality; int luma_sampling; };
    // The sampling byte holds the horizontal factor in its high half and the vertical one in its
    // low half. 0x22 for luma against 0x11 for chroma halves the chroma resolution both ways; 0x11
    // throughout keeps it full. 90 and 91 pin the two sides of the switch.
    for (Case c : {Case{90, 0x22}, Case{100, 0x11}, Case{91, 0x11}, Case{40, 0x22}}) {
        SCOPED_TRACE(c.quality);
        // Each quality writes the same output name, so the earlier result is removed to keep it
        // from being read as this one's.
        remove_tree(out);
        ToolRun r = run(true, {"--jpeg=" + std::to_string(c.quality)});
        std::string o = out + "/c.jpg";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(findings_of(r.out, echo(true, false, c.quality)),
                  resize_line(src, 300, 200, 512, 256) + saved_line(o));

        std::vector<uint8_t> bytes = read_file(o);
        // JFIF 1.01 application segment straight after the start of image.
        const uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1};
        // Must come before std::equal, which reads sizeof jfif bytes without checking the length
        // of the other range.
        ASSERT_GT(bytes.size(), sizeof jfif);
        EXPECT_TRUE(std::equal(jfif, jfif + sizeof jfif, bytes.begin()));
        JpegFrame f = read_jpeg_frame(bytes);
        EXPECT_EQ(f.marker, 0xC0);
        EXPECT_EQ(f.precision, 8);
        EXPECT_EQ(f.width, 512);
        EXPECT_EQ(f.height, 256);
        EXPECT_EQ(f.component_ids, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(f.sampling, (std::vector<int>{c.luma_sampling, 0x11, 0x11}));
        EXPECT_EQ(f.scans, 1);

        Pixels decoded;
        ASSERT_TRUE(djpeg_decode(o, &decoded));
        EXPECT_EQ(decoded.width, 512);
        EXPECT_EQ(decoded.height, 256);
        // Lower quality quantises more coarsely and may shift even a flat colour further. A flat
        // image has no edges, so chroma subsampling itself adds no difference here.
        int tolerance = c.quality >= 90 ? 4 : 12;
        EXPECT_LE(max_channel_difference(decoded, solid_pixels(512, 256, colour[0], colour[1], colour[2])),
                  tolerance);
    }
}

// Guards the filter weights: if those for an output pixel didn't add up to one, a flat image would
// become lighter, darker or banded. The alpha of 200 puts the translucent path under the same
// check.
TEST_F(Processing, ConstantColourStaysConstantWithEveryFilter)
{
    const uint8_t c[4] = {37, 140, 222, 200};
    for (const char* filter : {"Lanczos4", "Lanczos3", "BlackmanHarris4", "BlackmanHarris3"}) {
        SCOPED_TRACE(filter);
        // Written anew for each filter, because the in-place run has replaced it with a 512 x 256
        // result that would need no further resize.
        std::string path = put_tga("flat.tga", solid_pixels(300, 200, c[0], c[1], c[2], c[3]), 32);
        ToolRun r = run(false, {std::string("--filter=") + filter});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        TgaFile t = read_tga(path);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.bits, 32);
        EXPECT_LE(max_channel_difference(t.pixels, solid_pixels(512, 256, c[0], c[1], c[2], c[3])), 1);
    }
}

TEST_F(Processing, TilingPatternStaysSeamless)
{
    // 48 -> 64 columns and 40 -> 64 rows: shifting the source by 3 columns
    // and 5 rows shifts the result by exactly 4 and 8, edges included, only
    // when the resampler wraps round like the tiling texture does.
    Pixels a = noise_pixels(48, 40, 11);
    Pixels b = a;
    // Moves each pixel with wrap-around: (47, 39) lands on (2, 4). The mapping is one to one, so
    // `b` is the same texture tiled from another starting point.
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 0; x < 48; x++)
            std::copy(a.at(x, y), a.at(x, y) + 4, b.at((x + 3) % 48, (y + 5) % 40));
    put_tga("a.tga", a, 24);
    put_tga("b.tga", b, 24);
    ToolRun r = run(false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    TgaFile ta = read_tga(in + "/a.tga"), tb = read_tga(in + "/b.tga");
    ASSERT_TRUE(ta.ok && tb.ok);
    // The sizes are settled before the loops, which index 64 x 64 pixels. They also give the
    // factors 4/3 and 8/5 that turn shifts of 3 and 5 into whole output pixels.
    ASSERT_EQ(ta.pixels.width, 64);
    ASSERT_EQ(ta.pixels.height, 64);
    Pixels shifted = ta.pixels;
    for (int32_t y = 0; y < 64; y++)
        for (int32_t x = 0; x < 64; x++)
            std::copy(ta.pixels.at(x, y), ta.pixels.at(x, y) + 4, shifted.at((x + 4) % 64, (y + 8) % 64));
    // One step of tolerance per channel is for rounding. Clamping or mirroring at the borders
    // would give differences near the edges that are far larger on noise.
    EXPECT_LE(max_channel_difference(tb.pixels, shifted), 1);
}

// An opaque disc on transparent black, enlarged 40 -> 64: wherever the
// result is visibly covered its colour is the disc's (premultiplied alpha
// lets no black in), and the disc stays in the middle, mirror-symmetric,
// rather than moving half a source pixel towards one corner.
TEST_F(Processing, EnlargedSpriteHasNoDarkFringe)
{
    const uint8_t colour[3] = {230, 180, 40};
    Pixels sprite = solid_pixels(40, 40, 0, 0, 0, 0);
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 0; x < 40; x++) {
            // 19.5 is the middle of the pixel indices 0 to 39, so the disc is exactly symmetric
            // before the resize and any asymmetry in the result comes from the tool.
            double dx = x - 19.5, dy = y - 19.5;
            if (dx * dx + dy * dy <= 12.0 * 12.0) {
                uint8_t* p = sprite.at(x, y);
                p[0] = colour[0], p[1] = colour[1], p[2] = colour[2], p[3] = 255;
            }
        }
    const char* filters[] = {"Lanczos4", "Lanczos3", "BlackmanHarris4", "BlackmanHarris3"};
    for (const char* filter : filters) {
        SCOPED_TRACE(filter);
        remove_tree(in);
        make_dirs(in);
        std::string path = put_tga("sprite.tga", sprite, 32);
        ToolRun r = run(false, {std::string("--filter=") + filter});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        TgaFile t = read_tga(path);
        ASSERT_TRUE(t.ok);
        ASSERT_EQ(t.pixels.width, 64);
        ASSERT_EQ(t.pixels.height, 64);
        int worst = 0, asymmetry = 0, covered = 0;
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++) {
                const uint8_t* p = t.pixels.at(x, y);
                // Compares alpha with its mirror image across both axes. A drift of half a source
                // pixel would be 0.8 output pixels at this scale and would show at the rim. This
                // runs ahead of the skip below so that faint pixels count too.
                asymmetry = std::max(asymmetry, std::abs(int(p[3]) - int(t.pixels.at(63 - x, y)[3])));
                asymmetry = std::max(asymmetry, std::abs(int(p[3]) - int(t.pixels.at(x, 63 - y)[3])));
                // Barely covered pixels are left out of the colour check, as their colour is
                // hardly visible.
                if (p[3] < 8)
                    continue;
                covered++;
                for (int c = 0; c < 3; c++)
                    worst = std::max(worst, std::abs(int(p[c]) - int(colour[c])));
            }
        // Keeps the colour check from passing on an empty result: 12 * 1.6 gives a radius of 19.2,
        // hence an area of about 1158 pixels.
        EXPECT_GT(covered, 1000);   // the disc covers about 1160 pixels
        EXPECT_LE(worst, 1);
        EXPECT_LE(asymmetry, 1);
    }
}

TEST_F(Processing, LargestSourcesAndStrips)
{
    struct Case { const char* name; int32_t w, h, tw, th; };
    // 2048 x 1024 is 2,097,152 pixels. The square source has power-of-two sides and is still
    // reduced, by halving its height; the strips lose length on the long side while the side of 1
    // must not drop to 0.
    const Case cases[] = {
        {"square 2048 is halved to the pixel cap", 2048, 2048, 2048, 1024},
        {"4096 x 1 strip keeps its one row", 4096, 1, 2048, 1},
        {"1 x 4096 strip keeps its one column", 1, 4096, 1, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(in);
        make_dirs(in);
        // Run-length coded grey keeps these large inputs small on disk, and the flat value 77
        // makes the expected result independent of the filter.
        std::string path = put("big.tga", tga_rle_grey(c.w, c.h, 77));
        ToolRun r = run(false);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(strip_duration(r.out),
                  echo(false) + resize_line(path, c.w, c.h, c.tw, c.th) + saved_line(path) +
                      summary_text(0, 1, 0, 0));
        TgaFile t = read_tga(path);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.pixels.width, c.tw);
        EXPECT_EQ(t.pixels.height, c.th);
        EXPECT_EQ(t.bits, 32);
        EXPECT_LE(max_channel_difference(t.pixels, solid_pixels(c.tw, c.th, 77, 77, 77)), 1);
    }
}

// A FIFO named like a texture would block the run forever if it were read.
TEST_F(Processing, SpecialFilesFailToOpenInsteadOfHanging)
{
    // The skip comes before mkfifo, so no pipe is made when the tool under test is the Windows
    // one.
    if (tool_is_windows())
        GTEST_SKIP() << "FIFOs are a POSIX thing";
    std::string pipe = place("pipe.tga");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // An ordinary file beside the pipe. Its finding shows that the failure to open the pipe
    // doesn't end the run for the rest of the tree.
    std::string good = put_tga("later.tga", noise_pixels(30, 20, 3), 24);
    ToolRun r = run(false, {"--readonly"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Failed to open " + tp(pipe) + "\n");
    EXPECT_EQ(findings_of(r.out, echo(false, true)), resize_line(good, 30, 20, 32, 32));
    EXPECT_NE(strip_duration(r.out).find(summary_text(0, 1, 0, 1)), std::string::npos) << r.out;
}

// The same texture must come out as the same bytes from every build, so
// the files' fingerprints are pinned; the Windows build runs this case too.
// KORVANTILE_GEOMETRY=classic still writes the bytes the classic
// arithmetic always wrote; any other value is the centred geometry.
TEST_F(Processing, OutputBytesAreTheSameOnEveryBuild)
{
    struct Case {
        const char* geometry;
        uint64_t tga, jpg;
    };
    const Case cases[] = {
        {"", 0xb2e5488098e1653bull, 0x8f3bdb7c54a3b1d0ull},
        {"CLASSIC", 0xcf2a44a849024069ull, 0xd817766495cf5df9ull},
    };
    put_tga("alpha.tga", noise_pixels(37, 23, 7, true), 32);
    // TGA data under a .jpg name: the pixels reach the tool without JPEG loss, yet the result is
    // written as a JPEG, so the pinned bytes cover the encoder.
    put_tga("colour.jpg", noise_pixels(45, 30, 8), 24);
    auto fingerprint = [](const std::vector<uint8_t>& bytes) {
        uint64_t h = 1469598103934665603ull;
        // Xor followed by a multiplication makes the value depend on the order of the bytes, and
        // unsigned overflow wraps the same way on every platform.
        for (uint8_t b : bytes)
            h = (h ^ b) * 1099511628211ull;
        return h;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        // The tool inherits the variable from this process. It is unset right after the run,
        // before any ASSERT can leave the function, so later tests don't run with it.
        ASSERT_EQ(setenv("KORVANTILE_GEOMETRY", c.geometry, 1), 0);
        // Mirrored, so both cases start from the same untouched sources; the second run writes
        // over the first one's results.
        ToolRun r = run(true, {"--jpeg=90", "--filter=BlackmanHarris3"});
        unsetenv("KORVANTILE_GEOMETRY");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::vector<uint8_t> tga = read_file(out + "/alpha.tga");
        std::vector<uint8_t> jpg = read_file(out + "/colour.jpg");
        // An 18-byte header plus 64 x 32 pixels of 4 bytes makes 8,210. Checking the size first
        // separates a wrong shape from wrong pixel values.
        ASSERT_EQ(tga.size(), 18u + 64 * 32 * 4);
        // On a mismatch the fingerprint found is printed in hex, the form used in the table above.
        EXPECT_EQ(fingerprint(tga), c.tga) << std::hex << fingerprint(tga);
        EXPECT_EQ(fingerprint(jpg), c.jpg) << std::hex << fingerprint(jpg);
    }
}

}  // namespace
