#include <gtest/gtest.h>

#include "memory/arena.h"

TEST(Arena, Placeholder) { SUCCEED(); }
