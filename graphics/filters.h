// Image filters: the pixel kernels behind the image effects of brushes, layers and text.
// Convolutions (blur, sharpen, edge, emboss), solarize, per-channel tables (gamma),
// contrast, hue/saturation/brightness modulation, sepia tone, histogram normalisation,
// oil paint and the fill that turns a byte map into white on black.
//
// Contract:
// - Every kernel works in place on a locked rectangle of 32-bit pixels given as pointer,
//   width, height and row length in pixels; the convolutions also on an 8-bit plane
//   given as pointer and bytes per row. Kernels never lock, clip or report errors; a
//   working buffer that cannot be allocated leaves the picture unchanged.
// - Channels sit by pixel format (bits from the least significant): 11 R 8-15 G 16-23
//   B 24-31; 12 R 24-31 G 16-23 B 8-15; 13 R 0-7 G 8-15 B 16-23; 10 and any other code
//   R 16-23 G 8-15 B 0-7. Every kernel but oil paint writes the fourth byte as 0.
// - Computed channels are clamped to 0..255 and truncated toward zero, never rounded.
// - Intensity is G x 0.587 + R x 0.299 + B x 0.114 in doubles, summed in that order.
// - The convolutions are exact to the double arithmetic of their definition: every sum
//   runs in kernel order (rows, then columns), so the vector forms give the same bytes
//   as a plain loop. The blur is separable (two one-dimensional passes); sharpen, edge
//   and emboss are square kernels of w x w taps per pixel. Edges are padded by
//   repeating the outermost row and column.
//
// Threads: no state; any thread may run a kernel on buffers it owns.
#pragma once

#include <cstdint>

// Convolution modes.
constexpr int32_t CONVOLVE_BLUR = 'b';
constexpr int32_t CONVOLVE_EMBOSS = 'e';
constexpr int32_t CONVOLVE_EDGE = 'g';
constexpr int32_t CONVOLVE_SHARPEN = 's';

// The widest kernels run: a line kernel of at most 1023 taps (radius 511) and a square
// kernel (and the oil-paint neighbourhood) of at most 31 x 31 (radius 15). Wider
// settings run at these widths, so that no radius makes a filter run for hours; the
// test of a square kernel against the picture's size uses the width asked for.
constexpr int32_t FILTER_MAX_LINE = 1023;
constexpr int32_t FILTER_MAX_SQUARE = 31;

// One convolution request. The width and height apply to the pixels and the plane.
struct FilterJob {
    uint32_t* pixels;  // may be null
    int32_t width;
    int32_t height;
    int32_t row_length;  // pixels
    int32_t pixel_format;
    int32_t bytes_per_pixel;  // the pixels are filtered only when 4
    uint8_t* alpha;           // 8-bit plane, null when none
    int32_t alpha_bytes_per_row;
    double radius;
    double sigma;
    int32_t mode;  // FILTER_*
};

struct GammaJob {
    uint32_t* pixels;
    int32_t width, height, row_length, pixel_format;
    const uint8_t* red_table;  // 256 entries each
    const uint8_t* green_table;
    const uint8_t* blue_table;
    uint32_t channels;  // bit 0 red, bit 1 green, bit 2 blue
};

struct ModulateJob {
    uint32_t* pixels;
    int32_t width, height, row_length, pixel_format;
    int32_t brightness, saturation, hue;  // percentages; 100 keeps the value
};

struct NormalizeJob {
    uint32_t* pixels;
    int32_t width, height, row_length;
    uint32_t black_count, white_count;  // pixel counts cut off at each end
    int32_t pixel_format;
    int32_t bytes_per_pixel;  // the histograms and pixels are used only when 4
};

struct OilPaintJob {
    uint32_t* pixels;
    int32_t width, height, row_length, pixel_format;
    double radius;
};

// ---- Convolutions ----------------------------------------------------------------------

// Runs the job's convolution on the pixels (4 bytes per pixel only) and the plane.
// Blur: nothing when |sigma| <= 1e-10. Square kernels: nothing when the side is even or
// larger than the width or height.
void filter_kernel_dispatch(const FilterJob& job);

// Kernel side of the square kernels (sharpen, emboss, oil paint) and of the line kernels
// (blur, edge): 2 ceil(radius) + 1 for a positive radius, else the first width whose
// edge weight falls below 1/255 of the total, by the two rules of the filters.
// filter_kernel_size must not get sigma 0 with a radius of 0 or less. A width that
// would pass `limit` is returned as limit + 1 without searching further (the square
// kernels then do nothing anyway).
int32_t filter_kernel_size(double radius, double sigma, int32_t limit = 1 << 20);
int32_t filter_kernel_size2(double radius, double sigma);

// The w Gaussian weights of the line kernel (three sub-samples per tap), divided by
// their sum. `weights` holds w doubles.
void filter_gauss_weights(int32_t w, double sigma, double* weights);

// ---- Colour kernels --------------------------------------------------------------------

// Each of R, G and B above the threshold becomes 255 minus itself.
void px_solarize(uint32_t* pixels, int32_t width, int32_t height, int32_t row_length, int32_t format,
                 int32_t threshold);
// Each flagged channel goes through its table.
void px_gamma(const GammaJob& job);
// Brightness in the hue/saturation/brightness model moves along a sine curve: amount 1
// raises the contrast, -1 lowers it.
void px_contrast(uint32_t* pixels, int32_t width, int32_t height, int32_t row_length, int32_t format, int32_t amount);
// Hue turn, saturation and lightness scaling in the hue/saturation/lightness model.
void px_modulate(const ModulateJob& job);
// Sepia tone from the intensity with the threshold 0..255.
void px_sepia(uint32_t* pixels, int32_t width, int32_t height, int32_t row_length, int32_t format, int32_t threshold);
// Adds 1 per pixel to the entry of its truncated intensity in each of the three tables.
void px_histograms(const NormalizeJob& job, int32_t* red, int32_t* green, int32_t* blue);
// Stretches each channel between the black and white points the counts give.
void px_normalize(const NormalizeJob& job);
// White of the format where the byte map (width bytes per row, rows back to back) is
// non-zero, 0 elsewhere.
void px_fill_by_format(uint32_t* pixels, int32_t width, int32_t height, int32_t format, int32_t row_length,
                       const uint8_t* byte_map);
// Every pixel becomes the neighbourhood pixel whose intensity is the most frequent (the
// first to reach the highest count), all four bytes kept.
void px_oil_paint(const OilPaintJob& job);

// ---- Colour models (exposed for the tests) ---------------------------------------------

struct FxHsv {
    double hue, saturation, brightness;
};
FxHsv px_rgb_to_hsv(int r, int g, int b);
void px_hsv_to_rgb(const FxHsv& hsv, int* r, int* g, int* b);
struct FxHsl {
    double hue, saturation, lightness;
};
FxHsl px_rgb_to_hsl(int r, int g, int b);
void px_hsl_to_rgb(const FxHsl& hsl, int* r, int* g, int* b);
double px_hsl_hue(double p, double q, double t);
