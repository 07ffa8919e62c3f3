/*
 * Builds test images by arithmetic alone: normal maps, colour pictures and art with particular
 * edges. Each generator starts from a solid fill, then visits the texels one by one and picks a
 * formula by kind. A texel depends on nothing but its position, the image size and the seed, so no
 * state is carried between texels or calls and the visiting order is free. Randomness comes from
 * hashing coordinates; smooth variation comes from blending those hashes over a coarse grid.
 * Directions are turned into bytes by one encoder, and computed colours pass through the same
 * clamp and rounding.
 */
#include "support/generated_textures.h"

#include <algorithm>
#include <cmath>

namespace {

const double PI = 3.14159265358979323846;

// Clamping comes before the cast, so formulas may overshoot: 262.5 becomes 255 instead of
// wrapping. Halves round away from zero, so 127.5 becomes 128.
uint8_t byte_of(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

// Unsigned arithmetic throughout, so negative coordinates and overflowing products wrap in a
// defined way and the result repeats for the same inputs.
uint32_t hash3(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// The top 24 bits over 2^24 give a value from 0 up to but never reaching 1, exactly representable
// in a double.
double unit_hash(int32_t x, int32_t y, uint32_t seed) { return (hash3(x, y, seed) >> 8) / double(1 << 24); }

// Keeps 0, 0.5 and 1 where they are but has zero slope at both ends, so noise shows no crease
// where two grid cells meet.
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// A height field's normal from its slopes.
void put_slopes(uint8_t* q, double dx, double dy, double length_scale)
{
    // The 1.0 under the root keeps the length at 1 or more, so flat ground cannot divide by zero.
    // A length_scale below 1 shortens the finished vector without turning it.
    double length = std::sqrt(dx * dx + dy * dy + 1.0);
    put_normal(q, -dx / length * length_scale, -dy / length * length_scale, 1.0 / length * length_scale);
}

}  // namespace

// Maps -1..1 to 0..255 per axis and leaves alpha alone. The straight-up normal (0, 0, 1) becomes
// 128, 128, 255.
void put_normal(uint8_t* texel, double nx, double ny, double nz)
{
    texel[0] = byte_of((nx + 1.0) * 127.5);
    texel[1] = byte_of((ny + 1.0) * 127.5);
    texel[2] = byte_of((nz + 1.0) * 127.5);
}

// Blends the hashes of the four grid corners around a point, giving 0 to 1. With width 64 and 8
// cells, x = 12 lies at u = 1.5, halfway between corners 1 and 2. width, height and cells must not
// be zero.
double value_noise(double x, double y, int32_t width, int32_t height, int32_t cells, uint32_t seed, bool tiles)
{
    double u = x * cells / width, v = y * cells / height;
    int32_t i = int32_t(std::floor(u)), j = int32_t(std::floor(v));
    double fu = smooth(u - i), fv = smooth(v - j);
    auto corner = [&](int32_t a, int32_t b) {
        if (tiles) {
            // The second modulo handles negatives: with 8 cells, -1 becomes 7. Corner 8 becomes 0,
            // so the last cell blends back into the first and opposite edges join.
            a = ((a % cells) + cells) % cells;
            b = ((b % cells) + cells) % cells;
        }
        return unit_hash(a, b, seed);
    };
    double top = corner(i, j) * (1 - fu) + corner(i + 1, j) * fu;
    double bottom = corner(i, j + 1) * (1 - fu) + corner(i + 1, j + 1) * fu;
    return top * (1 - fv) + bottom * fv;
}

Pixels generated_normal_map(NormalKind kind, int32_t w, int32_t h, uint32_t seed)
{
    Pixels p = solid_pixels(w, h, 128, 128, 255, 255);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t* q = p.at(x, y);
            double u = 2.0 * PI * x / w, v = 2.0 * PI * y / h;
            // The partial derivatives, by u and v, of the height 0.6 sin(u) cos(2v). Whole waves
            // fit the image both ways, so the slopes tile.
            double dx = 0.6 * std::cos(u) * std::cos(2.0 * v), dy = -1.2 * std::sin(u) * std::sin(2.0 * v);
            switch (kind) {
            case NormalKind::Flat:
                put_normal(q, 0.0, 0.0, 1.0);
                break;
            case NormalKind::Bumpy:
                put_slopes(q, dx, dy, 1.0);
                break;
            case NormalKind::HeightInAlpha: {
                put_slopes(q, dx, dy, 1.0);
                // For h = 64 the band is rows 25 to 37. Outside it the height stays within 8 to
                // 248, so alpha 0 occurs nowhere else.
                bool zero_band = y >= h * 2 / 5 && y < h * 3 / 5;
                q[3] = zero_band ? 0 : byte_of(127.5 + 120.0 * std::sin(u) * std::cos(v));
                break;
            }
            case NormalKind::Noisy: {
                // The square root spreads directions about evenly over a 40 degree cap; without it
                // they would bunch around straight up. The turn uses another seed so that it does
                // not follow the tilt.
                double tilt = 40.0 * PI / 180.0 * std::sqrt(unit_hash(x, y, seed));
                double turn = 2.0 * PI * unit_hash(x, y, seed + 7);
                put_normal(q, std::sin(tilt) * std::cos(turn), std::sin(tilt) * std::sin(turn), std::cos(tilt));
                break;
            }
            case NormalKind::Creases: {
                // The minimum of 2 avoids a modulo by zero on narrow images and leaves one texel
                // for each slope. For w = 64 the period is 10: five texels up, five down.
                int32_t period = std::max(w / 6, 2);
                double slope = (x % period) < period / 2 ? 1.0 : -1.0;
                put_slopes(q, slope, 0.3 * std::sin(v), 1.0);
                break;
            }
            case NormalKind::Bricks: {
                int32_t bh = std::max(h / 8, 4), bw = std::max(w / 4, 8);
                // Odd rows shift by half a brick. At 64 by 64 bricks are 16 by 8, so row 1 starts
                // 8 texels along. The slopes are nonzero in the two texels at each brick edge,
                // apart from a jitter of at most 0.05 across.
                int32_t row = y / bh, by = y % bh, bx = (x + (row % 2) * bw / 2) % bw;
                double sx = bx < 2 ? -1.0 : bx >= bw - 2 ? 1.0 : 0.0;
                double sy = by < 2 ? -1.0 : by >= bh - 2 ? 1.0 : 0.0;
                put_slopes(q, sx + 0.1 * (unit_hash(x, y, seed) - 0.5), sy, 1.0);
                break;
            }
            case NormalKind::Short:
                // Bumpy's slopes, with vectors 0.76 long instead of unit length.
                put_slopes(q, dx, dy, 0.76);
                break;
            case NormalKind::Rough: {
                // Central differences in texels of a height about a
                // sixteenth of the shorter side tall.
                double a = std::max(std::min(w, h) / 16.0, 0.125);
                // Adding w or h before the modulo turns -1 into the last column or row, so
                // differences at the border read across the seam of the tiling noise.
                auto height = [&](int32_t hx, int32_t hy) {
                    return a * value_noise((hx + w) % w, (hy + h) % h, w, h, 8, seed, true);
                };
                put_slopes(q, (height(x + 1, y) - height(x - 1, y)) / 2.0, (height(x, y + 1) - height(x, y - 1)) / 2.0, 1.0);
                break;
            }
            }
        }
    return p;
}

Pixels generated_colour(ColourKind kind, int32_t w, int32_t h, uint32_t seed)
{
    Pixels p = solid_pixels(w, h, 0, 0, 0, 255);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t* q = p.at(x, y);
            // Runs from exactly 0 at the first texel to 1 at the last; a side of one texel gives 0
            // instead of dividing by zero.
            double fx = w > 1 ? double(x) / (w - 1) : 0.0, fy = h > 1 ? double(y) / (h - 1) : 0.0;
            switch (kind) {
            case ColourKind::GreyGradient:
                q[0] = q[1] = q[2] = byte_of(54.0 + 147.0 * fx);
                break;
            case ColourKind::LightGradient:
                q[0] = q[1] = q[2] = byte_of(160.0 + 95.0 * fy);
                break;
            case ColourKind::GreyWidget:
            case ColourKind::BlueWidget: {
                bool blue = kind == ColourKind::BlueWidget;
                double face[3] = {blue ? 70.0 : 200.0, blue ? 110.0 : 200.0, blue ? 210.0 : 200.0};
                double shade = 1.0 - 0.15 * fy;   // a soft gradient down the face
                // Distance to the nearest border, so the bevel is two texels wide on all four
                // sides.
                int32_t edge = std::min({x, y, w - 1 - x, h - 1 - y});
                if (edge < 2)
                    shade = (y < h / 2 && x < w - 2) ? 1.25 : 0.55;   // bevel
                // Dashes 3 texels wide and 4 high, alternating like a checkerboard in the middle
                // of the face, stand in for lettering.
                bool label = blue && y > h / 3 && y < 2 * h / 3 && x > w / 4 && x < 3 * w / 4 && (x / 3 + y / 4) % 2 == 0;
                for (int c = 0; c < 3; c++)
                    q[c] = label ? 250 : byte_of(face[c] * shade);
                break;
            }
            case ColourKind::Photo: {
                double n = value_noise(x, y, w, h, 6, seed, false);
                // One draw shared by the three channels, so grain shifts brightness by up to 15
                // and not hue.
                double grain = unit_hash(x, y, seed + 3) - 0.5;
                q[0] = byte_of(60.0 + 140.0 * n + 30.0 * grain);
                q[1] = byte_of(50.0 + 110.0 * n + 30.0 * grain);
                q[2] = byte_of(30.0 + 80.0 * n + 30.0 * grain);
                break;
            }
            case ColourKind::Sky:
            case ColourKind::PaleSky: {
                bool pale = kind == ColourKind::PaleSky;
                double t = pale ? 0.1 * fy : fy;   // zenith at the top
                // Noise below 0.55 is clear sky; 0.8 gives 0.5, halfway from the base colour to
                // 250. The pale sky has no cloud and covers just a tenth of the gradient.
                double cloud = pale ? 0.0 : std::max(0.0, value_noise(x, y, w, h, 5, seed, false) - 0.55) * 2.0;
                double base[3] = {40.0 + 160.0 * t, 90.0 + 130.0 * t, 200.0 + 55.0 * t};
                for (int c = 0; c < 3; c++)
                    q[c] = byte_of(base[c] + (250.0 - base[c]) * cloud);
                break;
            }
            case ColourKind::BluishSky: {
                // Blue stays at least 85 above green from top to bottom.
                const double zenith[3] = {110.0, 140.0, 230.0}, horizon[3] = {140.0, 160.0, 245.0};
                for (int c = 0; c < 3; c++)
                    q[c] = byte_of(zenith[c] + (horizon[c] - zenith[c]) * fy);
                break;
            }
            case ColourKind::ShadedPanel: {
                // Starts at 128, 128, 255, the bytes of a straight-up normal, and darkens to 118,
                // 118, 235 at the bottom.
                double shade = 1.0 - 0.08 * fy;
                q[0] = byte_of(128.0 * shade), q[1] = byte_of(128.0 * shade), q[2] = byte_of(255.0 * shade);
                break;
            }
            case ColourKind::Sprite: {
                // Centring on (w - 1) / 2 keeps the disc symmetric for even and odd sizes. Alpha
                // is either 0 or 255, with no soft rim.
                double dx = x - (w - 1) / 2.0, dy = y - (h - 1) / 2.0, r = std::min(w, h) * 0.4;
                bool inside = dx * dx + dy * dy <= r * r;
                q[0] = inside ? 230 : 0, q[1] = inside ? 180 : 0, q[2] = inside ? 40 : 0, q[3] = inside ? 255 : 0;
                break;
            }
            }
        }
    return p;
}

Pixels generated_edge_art(EdgeArt art, int32_t w, int32_t h, uint32_t seed)
{
    Pixels p = solid_pixels(w, h, 90, 120, 60, 255);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t* q = p.at(x, y);
            double fy = h > 1 ? double(y) / (h - 1) : 0.0, fx = w > 1 ? double(x) / (w - 1) : 0.0;
            switch (art) {
            case EdgeArt::Tiling: {
                double n = value_noise(x, y, w, h, 8, seed, true);
                // Three whole waves across and two down, so the sines meet at the edges just as
                // the wrapped noise does.
                double s = std::sin(2.0 * PI * 3.0 * x / w) * std::cos(2.0 * PI * 2.0 * y / h);
                q[0] = byte_of(80.0 + 120.0 * n + 20.0 * s);
                q[1] = byte_of(70.0 + 90.0 * n - 15.0 * s);
                q[2] = byte_of(50.0 + 60.0 * n);
                break;
            }
            case EdgeArt::TilingX: {
                // At four times the height, the rows cover 2 of the 8 cells, so the noise never
                // wraps from bottom to top, and the fy ramps part those edges further.
                double n = value_noise(x, y, w, h * 4, 8, seed, true);   // tiles across only
                q[0] = byte_of(40.0 + 150.0 * fy + 40.0 * n);
                q[1] = byte_of(60.0 + 100.0 * fy + 40.0 * n);
                q[2] = byte_of(90.0 + 40.0 * fy + 40.0 * n);
                break;
            }
            case EdgeArt::SkyFace: {
                double cloud = std::max(0.0, value_noise(x, y, w, h, 4, seed, false) - 0.45) * 1.8;
                double base[3] = {40.0 + 170.0 * fy, 90.0 + 140.0 * fy, 200.0 + 55.0 * fy};
                for (int c = 0; c < 3; c++)
                    q[c] = byte_of(base[c] + (250.0 - base[c]) * cloud);
                break;
            }
            case EdgeArt::Sprite: {
                // A figure reaching the second texel from each edge: a body
                // shaded left to right and a head, on transparent black.
                bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                double dx = x - w / 2.0, dy = y - h * 0.3;
                bool head = dx * dx + dy * dy < (w * 0.2) * (w * 0.2);
                bool body = y > h / 2 || (std::fabs(dx) < w * 0.45 && y > h / 3);
                // The border test wins over the figure, leaving a transparent frame one texel wide
                // even where the body spans the full width.
                bool solid = !border && (head || body);
                q[0] = solid ? byte_of(200.0 - 120.0 * fx) : 0;
                q[1] = solid ? byte_of(60.0 + 150.0 * fy) : 0;
                q[2] = solid ? byte_of(40.0 + 100.0 * value_noise(x, y, w, h, 4, seed, false)) : 0;
                q[3] = solid ? 255 : 0;
                break;
            }
            case EdgeArt::Hud: {
                int32_t edge = std::min({x, y, w - 1 - x, h - 1 - y});
                double dx = x - w * 0.75, dy = y - h * 0.5;
                bool icon = dx * dx + dy * dy < (h * 0.2) * (h * 0.2);
                if (edge < 2) {
                    // A bevel: light above and to the left, dark below and to the right.
                    bool light = y < 2 || (x < 2 && y < h - 2);
                    q[0] = light ? 230 : 70, q[1] = light ? 210 : 60, q[2] = light ? 140 : 40, q[3] = 255;
                } else {
                    q[0] = icon ? 240 : byte_of(20.0 + 90.0 * fx);
                    q[1] = icon ? 60 : byte_of(40.0 + 60.0 * fx);
                    q[2] = icon ? 40 : byte_of(60.0 + 120.0 * fy);
                    // Inside the opaque bevel, alpha climbs from about 160 to 240 left to right;
                    // the icon changes colour but keeps this alpha.
                    q[3] = byte_of(160.0 + 80.0 * fx);
                }
                break;
            }
            // Leaves the solid fill untouched.
            case EdgeArt::Flat:
                break;
            }
        }
    return p;
}
