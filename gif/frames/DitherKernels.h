// The error diffusion kernels: where each one carries a pixel's error, and with what weight.
// The dither engines and the refined quantizer's ditherer read the same tables.
#pragma once

// One weight of a kernel: Offset counts pixels in scan order (+1 is the next pixel to visit).
struct TKernelTap {
    int Row;
    int Offset;
    int Weight;
};

// Floyd-Steinberg's, which its engine steps through by hand, and the larger ones. Each
// kernel's weights add up to its divisor. Margin is the slot of column 0, wide enough for
// the kernel's reach past either edge of a row; the three 5-by-3 kernels share their base's
// margin of 2.
struct TFloydSteinbergKernel {
    static constexpr int Rows = 2, Divisor = 16;
    static constexpr TKernelTap Taps[] = {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}};
};

struct TStuckiKernel {
    static constexpr int Rows = 3, Divisor = 42;
    static constexpr TKernelTap Taps[] = {{0, 1, 8},  {0, 2, 4}, {1, -2, 2}, {1, -1, 4},
                                          {1, 0, 8},  {1, 1, 4}, {1, 2, 2},  {2, -2, 1},
                                          {2, -1, 2}, {2, 0, 4}, {2, 1, 2},  {2, 2, 1}};
};

struct TSierraKernel {
    static constexpr int Rows = 3, Divisor = 32;
    static constexpr TKernelTap Taps[] = {{0, 1, 5}, {0, 2, 3}, {1, -2, 2}, {1, -1, 4}, {1, 0, 5},
                                          {1, 1, 4}, {1, 2, 2}, {2, -1, 2}, {2, 0, 3},  {2, 1, 2}};
};

struct TJaJuNiKernel {
    static constexpr int Rows = 3, Divisor = 48;
    static constexpr TKernelTap Taps[] = {{0, 1, 7},  {0, 2, 5}, {1, -2, 3}, {1, -1, 5},
                                          {1, 0, 7},  {1, 1, 5}, {1, 2, 3},  {2, -2, 1},
                                          {2, -1, 3}, {2, 0, 5}, {2, 1, 3},  {2, 2, 1}};
};

struct TSteveArcheKernel {
    static constexpr int Rows = 4, Margin = 3, Divisor = 200;
    static constexpr TKernelTap Taps[] = {{0, 2, 32}, {1, -3, 12}, {1, -1, 26}, {1, 1, 30},
                                          {1, 3, 16}, {2, -2, 12}, {2, 0, 26},  {2, 2, 12},
                                          {3, -3, 5}, {3, -1, 12}, {3, 1, 12},  {3, 3, 5}};
};

struct TBurkesKernel {
    static constexpr int Rows = 2, Margin = 2, Divisor = 32;
    static constexpr TKernelTap Taps[] = {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4},
                                          {1, 0, 8}, {1, 1, 4}, {1, 2, 2}};
};
