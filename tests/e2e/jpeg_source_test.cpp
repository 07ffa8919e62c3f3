// JPEGs written with their sources' own tables (--jpeg=source), against
// independent references: each source made by cjpeg in one of the forms
// packs hold, resized by the tool; the tool's resampled pixels taken from
// the same run over a TGA of the pixels stb decodes from the source; and
// the reference, cjpeg given those pixels with the source's tables, slots
// and sampling. The outputs must carry the source's tables, identifiers
// and factors in one baseline scan, decode in djpeg and stb, and come as
// close to the tool's pixels as the reference does, in about its bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "e2e/harness.h"
#include "e2e/run_output.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string REPORT_LINES = KORVANTILE_FIXTURES "/../e2e/report_lines.py";

// T.81's zigzag order: the natural (row-major) index of each stored
// coefficient.
const int NATURAL[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Smooth shading with edges and fine detail: what textures hold.
Pixels source_picture(int32_t w, int32_t h)
{
    Pixels p = solid_pixels(w, h, 0, 0, 0);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t* px = p.at(x, y);
            px[0] = uint8_t(128 + 100 * std::sin(x / 5.0) * std::cos(y / 7.0));
            px[1] = uint8_t((x * 5 + y * 2) & 255);
            px[2] = uint8_t(x > w / 2 ? 200 - y * 3 : 40 + ((x * y) % 23) * 4);
        }
    return p;
}

// cjpeg's table file: one table per block of 64 numbers, natural order.
std::string table_file(const std::vector<std::vector<int>>& tables)
{
    std::ostringstream s;
    for (const std::vector<int>& t : tables) {
        std::vector<int> natural(64);
        for (int z = 0; z < 64; z++)
            natural[size_t(NATURAL[z])] = t[size_t(z)];
        for (int k = 0; k < 64; k++)
            s << natural[size_t(k)] << (k % 8 == 7 ? "\n" : " ");
    }
    return s.str();
}

std::vector<int> made_table(int base, int step, int span)
{
    std::vector<int> t;
    for (int z = 0; z < 64; z++)
        t.push_back(base + (z * step) % span);
    return t;
}

// The JFIF APP0 cjpeg writes replaced by an Adobe APP14 with `transform`.
Bytes adobe_instead_of_jfif(const Bytes& b, uint8_t transform)
{
    size_t jfif_end = 4 + (size_t(b[4]) << 8 | b[5]);
    Bytes out = {0xFF, 0xD8, 0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0,
                 transform};
    for (size_t i = jfif_end; i < b.size(); i++)
        out.push_back(b[i]);
    return out;
}

std::string sampling_option(const JpegFrame& f)
{
    std::string s;
    for (size_t i = 0; i < f.sampling.size(); i++)
        s += (i ? "," : "") + std::to_string(f.sampling[i] >> 4) + "x" +
             std::to_string(f.sampling[i] & 15);
    return s;
}

// PSNR over the first `channels` channels, in double precision.
double psnr(const Pixels& a, const Pixels& b, int channels)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (int c = 0; c < channels; c++, n++) {
            double d = double(a.rgba[i + size_t(c)]) - double(b.rgba[i + size_t(c)]);
            sum += d * d;
        }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// The report's output records, by path.
std::map<std::string, std::string> report_outputs(const std::string& report)
{
    CommandResult r = run_command({"python3", REPORT_LINES, report, "/", "outputs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::map<std::string, std::string> records;
    std::istringstream s(r.out);
    std::string line;
    while (std::getline(s, line)) {
        std::istringstream words(line);
        std::string kind, path;
        words >> kind >> path;
        std::string rest;
        std::getline(words, rest);
        records[kind == "totals" ? "totals" : path] = kind == "totals" ? path + rest : rest;
    }
    return records;
}

struct JpegCase {
    const char* name;
    std::vector<std::string> options;   // cjpeg's
    bool grey;
    bool adobe;                         // the JFIF APP0 replaced by Adobe YCbCr
};

class JpegSource : public TempTree {
protected:
    std::string tables_two, tables_three;

    void SetUp() override
    {
        TempTree::SetUp();
        tables_two = dir + "/two.txt";
        tables_three = dir + "/three.txt";
        ASSERT_TRUE(
            write_text(tables_two, table_file({made_table(2, 3, 50), made_table(5, 7, 90)})));
        ASSERT_TRUE(write_text(
            tables_three,
            table_file({made_table(3, 5, 40), made_table(6, 11, 70), made_table(9, 13, 120)})));
    }
};

TEST_F(JpegSource, EveryFormKeepsItsTablesAndSamplingAndComesCloseAsCjpeg)
{
    const JpegCase cases[] = {
        {"s444_q90", {"-quality", "90", "-sample", "1x1"}, false, false},
        {"s422_q75", {"-quality", "75", "-sample", "2x1"}, false, false},
        {"s420_q85", {"-quality", "85", "-sample", "2x2"}, false, false},
        {"s440_q60", {"-quality", "60", "-sample", "1x2"}, false, false},
        {"s411_q80", {"-quality", "80", "-sample", "4x1"}, false, false},
        {"grey_q50", {"-quality", "50"}, true, false},
        {"rgb_ids_q95", {"-quality", "95", "-rgb"}, false, false},
        {"adobe_ycc_q88", {"-quality", "88", "-sample", "2x2"}, false, true},
        {"restarts_q70", {"-quality", "70", "-sample", "2x2", "-restart", "1"}, false, false},
        {"q30_420", {"-quality", "30", "-sample", "2x2"}, false, false},
        {"q100_444", {"-quality", "100", "-sample", "1x1"}, false, false},
        {"custom_two", {"-qtables", tables_two, "-qslots", "0,1"}, false, false},
        {"custom_three", {"-qtables", tables_three, "-qslots", "0,1,2", "-sample", "2x2,1x1,1x1"},
         false, false},
        {"progressive_420", {"-quality", "80", "-progressive", "-sample", "2x2"}, false, false},
    };
    const int32_t w = 45, h = 27;   // to 64 x 32
    Pixels picture = source_picture(w, h);
    std::string tin = dir + "/tin", tout = dir + "/tout";
    make_dirs(tin);
    for (const JpegCase& c : cases) {
        std::string path = in + "/" + c.name + ".jpg";
        ASSERT_TRUE(cjpeg_encode(path, picture, c.options, c.grey)) << c.name;
        if (c.adobe) {
            ASSERT_TRUE(write_file(path, adobe_instead_of_jfif(read_file(path), 1)));
        }
        // The pixels the tool decodes, as a TGA of their own: the same
        // resize gives the tool's pixels for this source.
        Bytes bytes = read_file(path);
        int sw = 0, sh = 0, comp = 0;
        uint8_t* decoded =
            stbi_load_from_memory(bytes.data(), int(bytes.size()), &sw, &sh, &comp, 4);
        ASSERT_TRUE(decoded) << c.name;
        Pixels p;
        p.width = sw;
        p.height = sh;
        p.rgba.assign(decoded, decoded + size_t(sw) * size_t(sh) * 4);
        stbi_image_free(decoded);
        ASSERT_EQ(comp, c.grey ? 1 : 3) << c.name;
        ASSERT_TRUE(write_file(tin + "/" + c.name + ".tga", tga_bytes(p, c.grey ? 8 : 24)));
    }
    ToolRun kept = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out),
                             "--jpeg=source", "--report=" + tool_path(dir + "/report.json")});
    ToolRun pixels = run_tool({"--indir=" + tool_path(tin), "--outdir=" + tool_path(tout), "-q"});
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    ASSERT_EQ(pixels.exit_code, 0) << pixels.err;
    EXPECT_NE(kept.out.find("JPEG quality    : source\n"), std::string::npos);
    std::map<std::string, std::string> records = report_outputs(dir + "/report.json");

    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = std::string(c.name) + ".jpg";
        Bytes src = read_file(in + "/" + name), got = read_file(out + "/" + name);
        JpegFrame sf = read_jpeg_frame(src), of = read_jpeg_frame(got);
        EXPECT_EQ(of.marker, 0xC0);
        EXPECT_EQ(of.scans, 1);
        EXPECT_EQ(of.width, 64);
        EXPECT_EQ(of.height, 32);
        EXPECT_EQ(of.component_ids, sf.component_ids);
        EXPECT_EQ(of.sampling, sf.sampling);
        EXPECT_EQ(of.table_slots, sf.table_slots);
        for (int slot : sf.table_slots)
            EXPECT_EQ(of.tables[slot], sf.tables[slot]) << "table " << slot;
        EXPECT_EQ(records[name], " " + std::to_string(src.size()) + " " +
                                     std::to_string(got.size()) + " source None");

        TgaFile tool = parse_tga(read_file(tout + "/" + c.name + ".tga"));
        ASSERT_TRUE(tool.ok);
        // The reference: cjpeg with the same tables, slots and sampling.
        std::vector<std::vector<int>> tables;
        std::string slots;
        for (size_t i = 0; i < sf.table_slots.size(); i++) {
            tables.push_back(sf.tables[sf.table_slots[i]]);
            slots += (i ? "," : "") + std::to_string(i);
        }
        std::string qfile = dir + "/" + c.name + ".q";
        ASSERT_TRUE(write_text(qfile, table_file(tables)));
        std::vector<std::string> options = {"-qtables", qfile, "-qslots", slots, "-sample",
                                            sampling_option(sf), "-baseline", "-optimize"};
        if (sf.component_ids == std::vector<int>{'R', 'G', 'B'})
            options.push_back("-rgb");
        std::string ref_path = dir + "/" + c.name + ".ref.jpg";
        ASSERT_TRUE(cjpeg_encode(ref_path, tool.pixels, options, c.grey));

        Pixels ours, ref;
        ASSERT_TRUE(djpeg_decode(out + "/" + name, &ours));
        ASSERT_TRUE(djpeg_decode(ref_path, &ref));
        int sw = 0, sh = 0, comp = 0;
        uint8_t* stb = stbi_load_from_memory(got.data(), int(got.size()), &sw, &sh, &comp, 4);
        ASSERT_TRUE(stb);
        stbi_image_free(stb);
        EXPECT_EQ(comp, c.grey ? 1 : 3);
        int channels = c.grey ? 1 : 3;
        double ours_db = psnr(ours, tool.pixels, channels),
               ref_db = psnr(ref, tool.pixels, channels);
        EXPECT_GE(ours_db, ref_db - 0.5) << "PSNR " << ours_db << " dB, cjpeg's " << ref_db;
        int64_t ref_bytes = int64_t(read_file(ref_path).size());
        EXPECT_LE(double(got.size()), 1.05 * double(ref_bytes))
            << got.size() << " bytes, cjpeg's " << ref_bytes;
        std::printf("%-16s %6zu bytes (cjpeg %6lld, x%.3f)  %.2f dB (cjpeg %.2f)\n", c.name,
                    got.size(), (long long)ref_bytes, double(got.size()) / double(ref_bytes),
                    ours_db, ref_db);
    }
}

}  // namespace

namespace {

// Sources the writer cannot follow are written as the default writes them,
// byte for byte, and the report says why; the console says nothing new.
TEST_F(JpegSource, WhatCannotBeFollowedIsWrittenAtQuality100AndReported)
{
    Pixels picture = source_picture(37, 23);
    // Progressive with every scan of one component: 16 + 4 + 1 blocks in
    // an MCU, which no interleaved baseline scan may hold.
    std::string scans = dir + "/scans.txt";
    ASSERT_TRUE(write_text(scans, "0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n"
                                  "0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n"));
    ASSERT_TRUE(cjpeg_encode(in + "/blocks.jpg", picture,
                             {"-progressive", "-scans", scans, "-sample", "4x4,2x2,1x1"}));
    // A table step of 300: 16-bit tables in an extended frame.
    std::vector<int> steep = made_table(16, 9, 60);
    steep[63] = 300;
    std::string q300 = dir + "/q300.txt";
    ASSERT_TRUE(write_text(q300, table_file({steep})));
    ASSERT_TRUE(cjpeg_encode(in + "/steep.jpg", picture, {"-qtables", q300, "-qslots", "0"}));
    ASSERT_EQ(read_jpeg_frame(read_file(in + "/steep.jpg")).marker, 0xC1);
    ASSERT_TRUE(write_file(in + "/cmyk.jpg", read_file(KORVANTILE_FIXTURES "/codec/cmyk.jpg")));

    std::string plain = dir + "/plain";
    ToolRun kept = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(out),
                             "--jpeg=source", "--report=" + tool_path(dir + "/report.json")});
    ToolRun def = run_tool({"--indir=" + tool_path(in), "--outdir=" + tool_path(plain)});
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    ASSERT_EQ(def.exit_code, 0) << def.err;
    EXPECT_EQ(kept.err, "");
    // The same lines but the echo's quality (and the output root's name).
    std::string expected = strip_duration(def.out);
    size_t at = expected.find("JPEG quality    : 100\n");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 22, "JPEG quality    : source\n");
    for (size_t p = 0; (p = expected.find(tool_path(plain), p)) != std::string::npos;)
        expected.replace(p, tool_path(plain).size(), tool_path(out));
    EXPECT_EQ(strip_duration(kept.out), expected);

    std::map<std::string, std::string> records = report_outputs(dir + "/report.json");
    const std::pair<const char*, const char*> cases[] = {
        {"blocks.jpg", "more than 10 blocks per MCU"},
        {"steep.jpg", "a quantisation value above 255"},
        {"cmyk.jpg", "four components"},
    };
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name);
        Bytes got = read_file(out + "/" + name);
        EXPECT_FALSE(got.empty());
        EXPECT_TRUE(got == read_file(plain + "/" + name));
        EXPECT_EQ(records[name], " " + std::to_string(read_file(in + "/" + name).size()) + " " +
                                     std::to_string(got.size()) + " quality 100 " + why);
    }
}

}  // namespace
