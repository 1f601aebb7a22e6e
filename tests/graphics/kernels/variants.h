// The variants of the kernels that have SIMD code, for tests that run each of them: SSE2,
// AVX2 when the processor has it, and the public function that picks one.
#pragma once

#include <string>
#include <vector>

#include "graphics/px_kernels_ref.h"

struct Variant {
    std::string name;
    void (*fill_rect32)(uint32_t*, int, int, int, int, int, uint32_t);
    void (*blit_masked32)(const PxBlitParams&);
    void (*blit_alpha32)(const PxPlaneBlitParams&);
    void (*blit_alpha_over32)(const PxPlaneBlitParams&);
    void (*tint)(const PxTintParams&);
    void (*mix)(const PxMixParams&);
};

inline std::vector<Variant> variants()
{
    std::vector<Variant> out;
#if defined(__x86_64__)
    out.push_back({"sse2", px_sse2::fill_rect32, px_sse2::blit_masked32, px_sse2::blit_alpha32,
                   px_sse2::blit_alpha_over32, px_sse2::tint, px_sse2::mix});
    if (px_cpu_has_avx2()) {
        out.push_back({"avx2", px_avx2::fill_rect32, px_avx2::blit_masked32, px_avx2::blit_alpha32,
                       px_avx2::blit_alpha_over32, px_avx2::tint, px_avx2::mix});
    }
#endif
    out.push_back({"public", px_fill_rect32, px_blit_masked32, px_blit_alpha32, px_blit_alpha_over32, px_tint, px_mix});
    return out;
}
