// Reads binary PPM (P6) and PGM (P5) files, the form Debian's djpeg writes,
// so tests can compare a decoder's pixels with an independent decoder's.
// Test-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PnmImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;       // 3 for P6, 1 for P5; 0 when unreadable
    std::vector<uint8_t> rgba;  // spread to RGBA, alpha 255
};

PnmImage read_pnm(const std::string& path);
