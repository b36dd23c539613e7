// Forward and backward of one residual layer of the small WaveNet, written out
// for a handful of channels. PyTorch's own conv1d is slow for 3 channels on a
// CPU; these loops are plain axpy and dot products over time that the compiler
// vectorises. Built at run time by torch.utils.cpp_extension.load (a2net.py) and
// registered as the operators torch.ops.a2layer.forward and .backward.
//
// Shapes (all float32, contiguous):
//   x   [B, C, Tin]   layer input (residual stream)
//   u   [B, Tout]     raw input at the output times
//   w   [C, C, K]     dilated convolution (out, in, tap); tap K-1 is "now"
//   b   [C]           convolution bias
//   mix [C]           input mix-in
//   w1  [C, C]        1x1 residual weights (out, in)
//   b1  [C]           1x1 bias
// Tout = Tin - d * (K - 1).
// Outputs: xo [B, C, Tout] = x[..., lookback:] + w1 * a + b1, and a [B, C, Tout],
// a = leaky_relu(z, 0.01), z = conv(x) + b + mix * u.

#include <ATen/ATen.h>
#include <torch/library.h>
#include <ATen/Parallel.h>
#include <vector>

namespace
{
constexpr float kSlope = 0.01f;
}

std::vector<at::Tensor> layer_forward (at::Tensor x, at::Tensor u, at::Tensor w, at::Tensor b,
                                          at::Tensor mix, at::Tensor w1, at::Tensor b1, int64_t d)
{
    const int64_t B = x.size (0), C = x.size (1), Tin = x.size (2), K = w.size (2);
    const int64_t look = d * (K - 1);
    const int64_t Tout = Tin - look;
    auto xo = at::empty ({ B, C, Tout }, x.options());
    auto a = at::empty ({ B, C, Tout }, x.options());
    const float* px = x.data_ptr<float>();
    const float* pu = u.data_ptr<float>();
    const float* pw = w.data_ptr<float>();
    const float* pb = b.data_ptr<float>();
    const float* pm = mix.data_ptr<float>();
    const float* pw1 = w1.data_ptr<float>();
    const float* pb1 = b1.data_ptr<float>();
    float* pxo = xo.data_ptr<float>();
    float* pa = a.data_ptr<float>();

    at::parallel_for (0, B, 1, [&] (int64_t b0, int64_t b1e) {
        for (int64_t bi = b0; bi < b1e; ++bi)
        {
            const float* xb = px + bi * C * Tin;
            const float* ub = pu + bi * Tout;
            float* ab = pa + bi * C * Tout;
            float* xob = pxo + bi * C * Tout;
            for (int64_t o = 0; o < C; ++o)
            {
                float* z = ab + o * Tout;
                const float bo = pb[o], mo = pm[o];
                for (int64_t t = 0; t < Tout; ++t)
                    z[t] = bo + mo * ub[t];
                for (int64_t i = 0; i < C; ++i)
                {
                    const float* xi = xb + i * Tin;
                    for (int64_t k = 0; k < K; ++k)
                    {
                        const float wk = pw[(o * C + i) * K + k];
                        const float* src = xi + k * d;
                        for (int64_t t = 0; t < Tout; ++t)
                            z[t] += wk * src[t];
                    }
                }
                for (int64_t t = 0; t < Tout; ++t)
                    z[t] = z[t] >= 0.0f ? z[t] : kSlope * z[t];
            }
            for (int64_t o = 0; o < C; ++o)
            {
                float* y = xob + o * Tout;
                const float* res = xb + o * Tin + look;
                const float bo = pb1[o];
                for (int64_t t = 0; t < Tout; ++t)
                    y[t] = res[t] + bo;
                for (int64_t i = 0; i < C; ++i)
                {
                    const float wi = pw1[o * C + i];
                    const float* ai = ab + i * Tout;
                    for (int64_t t = 0; t < Tout; ++t)
                        y[t] += wi * ai[t];
                }
            }
        }
    });
    return { xo, a };
}

// Returns grad_x, grad_u, grad_w, grad_b, grad_mix, grad_w1, grad_b1.
std::vector<at::Tensor> layer_backward (at::Tensor gxo, at::Tensor ga, at::Tensor x, at::Tensor u,
                                           at::Tensor a, at::Tensor w, at::Tensor mix, at::Tensor w1,
                                           int64_t d)
{
    gxo = gxo.contiguous();
    ga = ga.contiguous();
    const int64_t B = x.size (0), C = x.size (1), Tin = x.size (2), K = w.size (2);
    const int64_t look = d * (K - 1);
    const int64_t Tout = Tin - look;
    auto gx = at::zeros ({ B, C, Tin }, x.options());
    auto gu = at::empty ({ B, Tout }, x.options());
    // Per-batch partial sums of the parameter gradients, reduced at the end.
    auto pgw = at::zeros ({ B, C, C, K }, at::TensorOptions().dtype (at::kDouble));
    auto pgb = at::zeros ({ B, C }, at::TensorOptions().dtype (at::kDouble));
    auto pgm = at::zeros ({ B, C }, at::TensorOptions().dtype (at::kDouble));
    auto pgw1 = at::zeros ({ B, C, C }, at::TensorOptions().dtype (at::kDouble));
    auto pgb1 = at::zeros ({ B, C }, at::TensorOptions().dtype (at::kDouble));

    const float* pgxo = gxo.data_ptr<float>();
    const float* pga = ga.data_ptr<float>();
    const float* px = x.data_ptr<float>();
    const float* pu = u.data_ptr<float>();
    const float* pa = a.data_ptr<float>();
    const float* pw = w.data_ptr<float>();
    const float* pm = mix.data_ptr<float>();
    const float* pw1 = w1.data_ptr<float>();
    float* pgx = gx.data_ptr<float>();
    float* pgu = gu.data_ptr<float>();
    double* qgw = pgw.data_ptr<double>();
    double* qgb = pgb.data_ptr<double>();
    double* qgm = pgm.data_ptr<double>();
    double* qgw1 = pgw1.data_ptr<double>();
    double* qgb1 = pgb1.data_ptr<double>();

    at::parallel_for (0, B, 1, [&] (int64_t b0, int64_t b1e) {
        std::vector<float> gz (static_cast<size_t> (C * Tout));
        for (int64_t bi = b0; bi < b1e; ++bi)
        {
            const float* gxob = pgxo + bi * C * Tout;
            const float* gab = pga + bi * C * Tout;
            const float* xb = px + bi * C * Tin;
            const float* ub = pu + bi * Tout;
            const float* ab = pa + bi * C * Tout;
            float* gxb = pgx + bi * C * Tin;
            float* gub = pgu + bi * Tout;

            // 1x1 gradients and the residual path.
            for (int64_t o = 0; o < C; ++o)
            {
                const float* g = gxob + o * Tout;
                float s = 0.0f;
                for (int64_t t = 0; t < Tout; ++t)
                    s += g[t];
                qgb1[bi * C + o] = s;
                for (int64_t i = 0; i < C; ++i)
                {
                    const float* ai = ab + i * Tout;
                    float acc = 0.0f;
                    for (int64_t t = 0; t < Tout; ++t)
                        acc += g[t] * ai[t];
                    qgw1[(bi * C + o) * C + i] = acc;
                }
                float* dst = gxb + o * Tin + look;
                for (int64_t t = 0; t < Tout; ++t)
                    dst[t] += g[t];
            }
            // Gradient at the activation, then through the leaky ReLU.
            for (int64_t i = 0; i < C; ++i)
            {
                float* gzi = gz.data() + i * Tout;
                const float* gai = gab + i * Tout;
                for (int64_t t = 0; t < Tout; ++t)
                    gzi[t] = gai[t];
                for (int64_t o = 0; o < C; ++o)
                {
                    const float wo = pw1[o * C + i];
                    const float* g = gxob + o * Tout;
                    for (int64_t t = 0; t < Tout; ++t)
                        gzi[t] += wo * g[t];
                }
                const float* ai = ab + i * Tout;
                for (int64_t t = 0; t < Tout; ++t)
                    gzi[t] *= ai[t] >= 0.0f ? 1.0f : kSlope;
            }
            for (int64_t t = 0; t < Tout; ++t)
                gub[t] = 0.0f;
            for (int64_t o = 0; o < C; ++o)
            {
                const float* gzo = gz.data() + o * Tout;
                float sb = 0.0f, sm = 0.0f;
                for (int64_t t = 0; t < Tout; ++t)
                {
                    sb += gzo[t];
                    sm += gzo[t] * ub[t];
                }
                qgb[bi * C + o] = sb;
                qgm[bi * C + o] = sm;
                const float mo = pm[o];
                for (int64_t t = 0; t < Tout; ++t)
                    gub[t] += mo * gzo[t];
                for (int64_t i = 0; i < C; ++i)
                {
                    const float* xi = xb + i * Tin;
                    float* gxi = gxb + i * Tin;
                    for (int64_t k = 0; k < K; ++k)
                    {
                        const float* src = xi + k * d;
                        float acc = 0.0f;
                        for (int64_t t = 0; t < Tout; ++t)
                            acc += gzo[t] * src[t];
                        qgw[((bi * C + o) * C + i) * K + k] = acc;
                        const float wk = pw[(o * C + i) * K + k];
                        float* dst = gxi + k * d;
                        for (int64_t t = 0; t < Tout; ++t)
                            dst[t] += wk * gzo[t];
                    }
                }
            }
        }
    });
    return { gx,
             gu,
             pgw.sum (0).to (at::kFloat),
             pgb.sum (0).to (at::kFloat),
             pgm.sum (0).to (at::kFloat),
             pgw1.sum (0).to (at::kFloat),
             pgb1.sum (0).to (at::kFloat) };
}

TORCH_LIBRARY (a2layer, m)
{
    m.def ("forward", &layer_forward);
    m.def ("backward", &layer_backward);
}
