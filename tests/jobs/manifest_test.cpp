#include "jobs/manifest.h"

#include <gtest/gtest.h>

#include "app/options.h"

// Every setting that shapes an output's bytes must change the digest, or a
// rerun keeps outputs made another way; the others must not, or a rerun
// redoes everything for nothing.
TEST(Manifest, TheDigestFollowsEverySettingThatShapesTheBytes)
{
    Settings base;
    settings_defaults(&base);
    const uint64_t plain = manifest_settings_digest(base);

    struct Case {
        const char* what;
        void (*change)(Settings*);
        bool shapes_bytes;
    };
    const Case cases[] = {
        {"rounding", [](Settings* s) { s->round_mode = RoundMode::Nearest; }, true},
        {"quality", [](Settings* s) { s->jpeg_quality = 90; }, true},
        {"source tables", [](Settings* s) { s->jpeg_source = true; }, true},
        {"source layout", [](Settings* s) { s->tga_source = true; }, true},
        {"edges", [](Settings* s) { s->filter.edges = EdgeMode::Clamp; }, true},
        {"edges from pixels", [](Settings* s) { s->edges_auto = true; }, true},
        {"data from pixels", [](Settings* s) { s->data_rule = DataRule::Auto; }, true},
        {"side cap", [](Settings* s) { s->cap_side = 1024; }, true},
        {"pixel cap", [](Settings* s) { s->cap_pixels = 1 << 20; }, true},
        {"stb re-encode", [](Settings* s) { s->reencode_stb = true; }, true},
        {"jobs", [](Settings* s) { s->jobs = 3; }, false},
        {"quiet", [](Settings* s) { s->quiet = true; }, false},
        {"strict", [](Settings* s) { s->strict = true; }, false},
        {"verbose", [](Settings* s) { s->verbose = true; }, false},
    };
    for (const Case& c : cases) {
        Settings s = base;
        c.change(&s);
        EXPECT_EQ(manifest_settings_digest(s) != plain, c.shapes_bytes) << c.what;
    }
    // The default caps, given explicitly, are the defaults.
    Settings explicit_caps = base;
    explicit_caps.cap_side = 2048;
    explicit_caps.cap_pixels = 2048 * 1024;
    EXPECT_EQ(manifest_settings_digest(explicit_caps), plain);
}
