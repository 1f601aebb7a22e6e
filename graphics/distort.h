// The distortion engine: maps a source picture (pixels with an optional 1-bit mask or
// 8-bit alpha plane) into a new picture through a geometric mapping chosen by a method
// number and a list of numeric arguments.
//
// distort_setup turns the arguments into coefficients that map destination points back to
// source points and works out the output rectangle; the caller allocates the output in
// that size and distort_resample visits every output pixel, maps its centre into the
// source and takes the colour there, by nearest pixel or by elliptical weighted averaging
// (EWA) with a bilinear fallback. Like every kernel it works on locked buffers and never
// locks or clips; errors come back in the job (ERR_WRONGUSAGE for bad arguments).
//
// A control point (CP) is four numbers u, v, x, y: source point (u, v) goes to
// destination point (x, y).
#pragma once

#include <stdint.h>

#include <vector>

#include "graphics/pixel_format.h"

// Method numbers.
enum DistortMethod : int32_t {
    DISTORT_AFFINE = 1,
    DISTORT_AFFINE_PROJECTION = 2,
    DISTORT_SCALE_ROTATE_TRANSLATE = 3,
    DISTORT_PERSPECTIVE = 4,
    DISTORT_PERSPECTIVE_PROJECTION = 5,
    DISTORT_BILINEAR_FORWARD = 6,
    DISTORT_BILINEAR_REVERSE = 7,
    DISTORT_POLYNOMIAL = 8,
    DISTORT_ARC = 9,
    DISTORT_POLAR = 10,
    DISTORT_DEPOLAR = 11,
    DISTORT_BARREL = 12,
    DISTORT_BARREL_INVERSE = 13,
    DISTORT_SHEPARDS = 14,
};

// A picture's geometry: size, origin, pixels and row length in pixels.
struct DistortImage {
    int32_t width, height;
    int32_t x_origin, y_origin;
    void* pixels;
    int32_t row_length;
};

// The record shared by setup and resampling.
struct DistortJob {
    int32_t method;  // setup may replace it by the method it reduces to
    int32_t argument_count;
    const double* arguments;
    const DistortImage* source;
    DistortImage* destination;
    std::vector<double> coefficients;  // out: cleared by the resampling
    int32_t output_width, output_height;  // out
    int32_t output_x, output_y;           // out: top-left pixel in destination coordinates
    int32_t resample;                     // non-zero: EWA; 0: nearest pixel
    int32_t error;                        // out: 0 or an error code
    const uint8_t* source_mask;
    uint8_t* destination_mask;
    const uint8_t* source_alpha;
    uint8_t* destination_alpha;
    int32_t source_mask_stride, destination_mask_stride;  // bytes
    int32_t source_alpha_stride, destination_alpha_stride;
    int32_t bytes_per_pixel;  // 2, 3 or 4
    PixelFormat pixel_format;
};

// Fills the coefficients, output size and position, or sets the job's error.
void distort_setup(DistortJob& job);

// Writes every output pixel, its mask bit and alpha; clears the coefficients.
void distort_resample(DistortJob& job);

// The coefficient array of a method (job.method may be changed to the method it reduces
// to), or an empty array with *error set.
std::vector<double> distort_coefficients(const DistortImage& source, DistortJob& job, int32_t argument_count,
                                         const double* arguments, int32_t values, int32_t* error);

// ---- Helpers, public for their tests ------------------------------------------------

using DistortMatrix = std::vector<std::vector<double>>;

// Solves the n x n system for m right-hand-side vectors in place with full pivoting;
// false when the matrix is singular.
bool distort_gauss_jordan(DistortMatrix& matrix, DistortMatrix& vectors, int32_t n, int32_t m);

// matrix[i][j] += terms[i] terms[j]; vectors[k][i] += results[k] terms[i].
void distort_least_squares_add(DistortMatrix& matrix, DistortMatrix& vectors, const double* terms,
                               const double* results, int32_t n, int32_t m);

// The inverse of an 8-coefficient perspective mapping.
void distort_invert_perspective(const double* c, double* inverse);

// x + 0.5 truncated for x >= 0, x - 0.5 truncated otherwise.
double distort_round(double x);

// Number of terms of a polynomial order (0 for an unusable order).
int32_t distort_poly_terms(double order);
double distort_poly_term(int32_t k, double x, double y);
double distort_poly_dterm(int32_t k, double x, double y);   // d/dx
double distort_poly_dterm_y(int32_t k, double x, double y);  // d/dy

// The EWA filter.
struct DistortFilter {
    const DistortImage* source;
    double pixel_count;
    bool interpolate, too_big;
    double A, B, C;
    double row_reach, column_reach, row_width, slope;
    double weights[1024];
};

// Result of one sample: channels and alpha as doubles.
struct DistortSample {
    double r, g, b, a;
};

// The planes a sample reads.
struct DistortPlanes {
    const DistortImage* source;
    const uint8_t* mask;
    int32_t mask_stride;
    const uint8_t* alpha;
    int32_t alpha_stride;
    int32_t bytes_per_pixel;
    PixelFormat format;
};

void distort_filter_init(DistortFilter& filter, const DistortImage* source);
void distort_filter_scale(DistortFilter& filter, double dux, double duy, double dvx, double dvy);
void distort_sample_ewa(const DistortPlanes& planes, const DistortFilter& filter, double u, double v,
                        DistortSample* result);
void distort_sample_bilinear(const DistortPlanes& planes, const DistortFilter& filter, double u, double v,
                             DistortSample* result);
