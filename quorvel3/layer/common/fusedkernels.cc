// TensorFlow kernels of the engine's layer normalisation and swish activation, forward and backward,
// and of the optimizer's clipped Adam update of all the variables of a step.
//
// Written op by op, a layer normalisation is some ten element-wise passes over its rows forward and
// twenty backward, and swish's gradient five: on a batch of 1,024 rows of 256 units each pass is a
// matrix of a megabyte that wakes the thread pool, and these passes were most of a train step's
// time. Each kernel here is one pass, sharded over rows (or values) on the op's worker threads.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "tensorflow/core/framework/common_shape_fns.h"
#include "tensorflow/core/framework/op.h"
#include "tensorflow/core/framework/op_kernel.h"
#include "tensorflow/core/framework/resource_mgr.h"
#include "tensorflow/core/framework/resource_var.h"
#include "tensorflow/core/framework/shape_inference.h"
#include "tensorflow/core/util/work_sharder.h"
#include "third_party/eigen3/Eigen/Core"

namespace {

using tensorflow::DEVICE_CPU;
using tensorflow::DT_FLOAT;
using tensorflow::mutex;
using tensorflow::Var;
using tensorflow::OpKernel;
using tensorflow::OpKernelConstruction;
using tensorflow::OpKernelContext;
using tensorflow::Status;
using tensorflow::Tensor;
using tensorflow::TensorShape;
using tensorflow::errors::InvalidArgument;
using tensorflow::shape_inference::DimensionHandle;
using tensorflow::shape_inference::InferenceContext;
using tensorflow::shape_inference::ShapeHandle;

using Values = Eigen::Map<const Eigen::ArrayXf>;
using Outputs = Eigen::Map<Eigen::ArrayXf>;

// Rows per block of the parameters' gradients. The blocks depend on the row count alone and their
// sums are added in block order, so the gradients do not depend on how many threads ran.
constexpr int64_t kBlockRows = 64;

// Up to this many values a kernel runs on its caller's thread: handing a pass that fits in a core's
// cache to other threads cost more than it saved. A training batch's row shards run so: 8 shards of
// 128 rows trained bench/bench_models.py's table at 40,675 and 41,856 rows/s, against 33,403 and
// 38,567 with every kernel on the pool.
constexpr int64_t kInlineValues = 1 << 16;

// `work` over `units` (rows, blocks of rows or values) that hold `values` values in all.
void Parallel(OpKernelContext* context, int64_t units, int64_t values, int64_t cost_per_unit,
              const std::function<void(int64_t, int64_t)>& work) {
  if (values <= kInlineValues) {
    work(0, units);
    return;
  }
  auto* threads = context->device()->tensorflow_cpu_worker_threads();
  tensorflow::Shard(threads->num_threads, threads->workers, units, cost_per_unit, work);
}

// The rows of `x` (all but its last axis, flattened) and the width of each.
Status RowsOf(const Tensor& x, int64_t* rows, int64_t* width) {
  if (x.dims() < 1) return InvalidArgument("The input must have at least one axis.");
  *width = x.dim_size(x.dims() - 1);
  *rows = 1;
  for (int i = 0; i + 1 < x.dims(); ++i) *rows *= x.dim_size(i);
  return Status();
}

Status SameWidth(const Tensor& parameter, int64_t width, const char* name) {
  if (parameter.dims() == 1 && parameter.dim_size(0) == width) return Status();
  return InvalidArgument(name, " must be a vector of the input's width ", width, ", got shape ",
                         parameter.shape().DebugString());
}

// Outputs: y = (x - mean) * inv_std * gamma + beta over each row, and each row's mean and
// inv_std = 1 / sqrt(variance + epsilon), which the gradient reads.
class LayerNormOp : public OpKernel {
 public:
  explicit LayerNormOp(OpKernelConstruction* context) : OpKernel(context) {
    OP_REQUIRES_OK(context, context->GetAttr("epsilon", &epsilon_));
  }

  void Compute(OpKernelContext* context) override {
    const Tensor& x = context->input(0);
    const Tensor& gamma = context->input(1);
    const Tensor& beta = context->input(2);
    int64_t rows, width;
    OP_REQUIRES_OK(context, RowsOf(x, &rows, &width));
    OP_REQUIRES_OK(context, SameWidth(gamma, width, "gamma"));
    OP_REQUIRES_OK(context, SameWidth(beta, width, "beta"));
    Tensor *y, *mean, *inv_std;
    OP_REQUIRES_OK(context, context->allocate_output(0, x.shape(), &y));
    OP_REQUIRES_OK(context, context->allocate_output(1, TensorShape({rows}), &mean));
    OP_REQUIRES_OK(context, context->allocate_output(2, TensorShape({rows}), &inv_std));
    const float* xs = x.flat<float>().data();
    const float* g = gamma.flat<float>().data();
    const float* b = beta.flat<float>().data();
    float* ys = y->flat<float>().data();
    float* means = mean->flat<float>().data();
    float* invs = inv_std->flat<float>().data();
    const float epsilon = epsilon_;
    Parallel(context, rows, rows * width, 8 * width, [&](int64_t begin, int64_t end) {
      for (int64_t r = begin; r < end; ++r) {
        const float* row = xs + r * width;
        float sum = 0.f;
#pragma omp simd reduction(+ : sum)
        for (int64_t j = 0; j < width; ++j) sum += row[j];
        const float m = sum / width;
        // The deviations from the mean, not the mean of squares: no cancellation far from zero.
        float squares = 0.f;
#pragma omp simd reduction(+ : squares)
        for (int64_t j = 0; j < width; ++j) squares += (row[j] - m) * (row[j] - m);
        const float inv = 1.f / std::sqrt(squares / width + epsilon);
        means[r] = m;
        invs[r] = inv;
        float* out = ys + r * width;
#pragma omp simd
        for (int64_t j = 0; j < width; ++j) out[j] = (row[j] - m) * inv * g[j] + b[j];
      }
    });
  }

 private:
  float epsilon_;
};

// With xhat the normalised row and g = dy * gamma:
// dx = inv_std * (g - mean(g) - xhat * mean(g * xhat)), dgamma = sum over rows of dy * xhat,
// dbeta = sum over rows of dy.
class LayerNormGradOp : public OpKernel {
 public:
  explicit LayerNormGradOp(OpKernelConstruction* context) : OpKernel(context) {}

  void Compute(OpKernelContext* context) override {
    const Tensor& dy = context->input(0);
    const Tensor& x = context->input(1);
    const Tensor& gamma = context->input(2);
    const Tensor& mean = context->input(3);
    const Tensor& inv_std = context->input(4);
    int64_t rows, width;
    OP_REQUIRES_OK(context, RowsOf(x, &rows, &width));
    OP_REQUIRES_OK(context, SameWidth(gamma, width, "gamma"));
    OP_REQUIRES(context, dy.shape() == x.shape() && mean.NumElements() == rows && inv_std.NumElements() == rows,
                InvalidArgument("The gradient's inputs do not match the normalised input's shape."));
    Tensor *dx, *dgamma, *dbeta;
    OP_REQUIRES_OK(context, context->allocate_output(0, x.shape(), &dx));
    OP_REQUIRES_OK(context, context->allocate_output(1, gamma.shape(), &dgamma));
    OP_REQUIRES_OK(context, context->allocate_output(2, gamma.shape(), &dbeta));
    const float* dys = dy.flat<float>().data();
    const float* xs = x.flat<float>().data();
    const float* g = gamma.flat<float>().data();
    const float* means = mean.flat<float>().data();
    const float* invs = inv_std.flat<float>().data();
    float* dxs = dx->flat<float>().data();
    const int64_t blocks = (rows + kBlockRows - 1) / kBlockRows;
    // Each block's partial dgamma and dbeta, side by side.
    std::vector<float> partial(2 * blocks * width, 0.f);
    Parallel(context, blocks, rows * width, 12 * kBlockRows * width, [&](int64_t first, int64_t last) {
      for (int64_t block = first; block < last; ++block) {
        float* pg = partial.data() + 2 * block * width;
        float* pb = pg + width;
        const int64_t end = std::min(rows, (block + 1) * kBlockRows);
        for (int64_t r = block * kBlockRows; r < end; ++r) {
          const float* row = xs + r * width;
          const float* drow = dys + r * width;
          const float m = means[r];
          const float inv = invs[r];
          float sum_g = 0.f, sum_gx = 0.f;
#pragma omp simd reduction(+ : sum_g, sum_gx)
          for (int64_t j = 0; j < width; ++j) {
            const float xhat = (row[j] - m) * inv;
            const float gj = drow[j] * g[j];
            sum_g += gj;
            sum_gx += gj * xhat;
            pg[j] += drow[j] * xhat;
            pb[j] += drow[j];
          }
          const float mean_g = sum_g / width;
          const float mean_gx = sum_gx / width;
          float* out = dxs + r * width;
#pragma omp simd
          for (int64_t j = 0; j < width; ++j) out[j] = inv * (drow[j] * g[j] - mean_g - (row[j] - m) * inv * mean_gx);
        }
      }
    });
    float* dg = dgamma->flat<float>().data();
    float* db = dbeta->flat<float>().data();
    std::fill(dg, dg + width, 0.f);
    std::fill(db, db + width, 0.f);
    for (int64_t block = 0; block < blocks; ++block) {
      const float* pg = partial.data() + 2 * block * width;
#pragma omp simd
      for (int64_t j = 0; j < width; ++j) {
        dg[j] += pg[j];
        db[j] += pg[width + j];
      }
    }
  }
};

// y = x * sigmoid(x).
class SwishOp : public OpKernel {
 public:
  explicit SwishOp(OpKernelConstruction* context) : OpKernel(context) {}

  void Compute(OpKernelContext* context) override {
    const Tensor& x = context->input(0);
    Tensor* y;
    OP_REQUIRES_OK(context, context->allocate_output(0, x.shape(), &y));
    const float* xs = x.flat<float>().data();
    float* ys = y->flat<float>().data();
    Parallel(context, x.NumElements(), x.NumElements(), 10, [&](int64_t begin, int64_t end) {
      const Values v(xs + begin, end - begin);
      Outputs(ys + begin, end - begin) = v * (1.f + (-v).exp()).inverse();
    });
  }
};

// With s = sigmoid(x): dx = dy * s * (1 + x * (1 - s)).
class SwishGradOp : public OpKernel {
 public:
  explicit SwishGradOp(OpKernelConstruction* context) : OpKernel(context) {}

  void Compute(OpKernelContext* context) override {
    const Tensor& dy = context->input(0);
    const Tensor& x = context->input(1);
    OP_REQUIRES(context, dy.shape() == x.shape(), InvalidArgument("dy and x must have one shape."));
    Tensor* dx;
    OP_REQUIRES_OK(context, context->allocate_output(0, x.shape(), &dx));
    const float* dys = dy.flat<float>().data();
    const float* xs = x.flat<float>().data();
    float* dxs = dx->flat<float>().data();
    Parallel(context, x.NumElements(), x.NumElements(), 12, [&](int64_t begin, int64_t end) {
      const Values v(xs + begin, end - begin);
      const Eigen::ArrayXf s = (1.f + (-v).exp()).inverse();
      Outputs(dxs + begin, end - begin) = Values(dys + begin, end - begin) * s * (1.f + v * (1.f - s));
    });
  }
};

// Adam over a list of variables with their first and second moments, each variable's gradient
// first scaled to at most `clipnorm` in norm (none when `clipnorm` is not positive): per variable
// g = grad * clipnorm / max(|grad|, clipnorm), m += (g - m) * (1 - beta1),
// v += (g * g - v) * (1 - beta2), var -= m * alpha / (sqrt(v) + epsilon) with
// alpha = lr * sqrt(1 - beta2_power) / (1 - beta1_power), TensorFlow's Adam kernel's formula.
//
// Written per variable, the norm, the scale and the update are some nine ops a variable in the
// train step's graph: on a wide table's hundreds of output heads most of the graph, whose tracing
// and optimisation are paid before the first step. Each variable is updated by one thread with
// its norm summed in order, so the result does not depend on the thread count.
class ApplyClippedAdamOp : public OpKernel {
 public:
  explicit ApplyClippedAdamOp(OpKernelConstruction* context) : OpKernel(context) {
    OP_REQUIRES_OK(context, context->GetAttr("N", &count_));
  }

  void Compute(OpKernelContext* context) override {
    const int scalars = 4 * count_;
    float value[7];
    for (int i = 0; i < 7; ++i) {
      const Tensor& scalar = context->input(scalars + i);
      OP_REQUIRES(context, tensorflow::TensorShapeUtils::IsScalar(scalar.shape()),
                  InvalidArgument("The step's settings must be scalars, got shape ", scalar.shape().DebugString()));
      value[i] = scalar.scalar<float>()();
    }
    const float beta1_power = value[0], beta2_power = value[1], lr = value[2], beta1 = value[3],
                beta2 = value[4], epsilon = value[5], clipnorm = value[6];
    const float alpha = lr * std::sqrt(1.f - beta2_power) / (1.f - beta1_power);

    std::vector<tensorflow::core::RefCountPtr<Var>> slots(3 * count_);
    int64_t values = 0;
    for (int i = 0; i < 3 * count_; ++i) {
      OP_REQUIRES_OK(context, tensorflow::LookupResource(context, tensorflow::HandleFromInput(context, i), &slots[i]));
    }
    for (int i = 0; i < count_; ++i) values += context->input(3 * count_ + i).NumElements();

    Status status;
    mutex status_mu;
    auto work = [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) {
        Status one = Update(context, slots[i].get(), slots[count_ + i].get(), slots[2 * count_ + i].get(),
                            context->input(3 * count_ + i), alpha, beta1, beta2, epsilon, clipnorm);
        if (!one.ok()) {
          tensorflow::mutex_lock lock(status_mu);
          status.Update(one);
        }
      }
    };
    Parallel(context, count_, values, values / std::max(count_, 1) * 10, work);
    OP_REQUIRES_OK(context, status);
  }

 private:
  static Status Update(OpKernelContext* context, Var* var, Var* m, Var* v, const Tensor& grad, float alpha,
                       float beta1, float beta2, float epsilon, float clipnorm) {
    // The three locks in address order, as TensorFlow's own updates take them.
    Var* order[3] = {var, m, v};
    std::sort(order, order + 3, [](Var* a, Var* b) { return a->mu() < b->mu(); });
    tensorflow::mutex_lock first(*order[0]->mu()), second(*order[1]->mu()), third(*order[2]->mu());
    for (Var* slot : {var, m, v}) {
      if (!slot->is_initialized) return tensorflow::errors::FailedPrecondition("A variable of the update is not initialised.");
      if (slot->tensor()->dtype() != DT_FLOAT || !slot->tensor()->shape().IsSameSize(grad.shape())) {
        return InvalidArgument("A variable, its moments and its gradient must be float32 of one shape, got ",
                               slot->tensor()->shape().DebugString(), " and ", grad.shape().DebugString());
      }
      // Copy on write: a tensor that a read still holds keeps its values.
      if (slot->copy_on_read_mode.load() || !slot->tensor()->RefCountIsOne()) {
        Tensor copy;
        TF_RETURN_IF_ERROR(context->allocate_temp(DT_FLOAT, slot->tensor()->shape(), &copy));
        std::copy_n(slot->tensor()->flat<float>().data(), copy.NumElements(), copy.flat<float>().data());
        *slot->tensor() = copy;
      }
    }
    const int64_t size = grad.NumElements();
    const float* g = grad.flat<float>().data();
    float* w = var->tensor()->flat<float>().data();
    float* first_moment = m->tensor()->flat<float>().data();
    float* second_moment = v->tensor()->flat<float>().data();
    float scale = 1.f;
    if (clipnorm > 0.f) {
      double squares = 0.0;
      for (int64_t j = 0; j < size; ++j) squares += static_cast<double>(g[j]) * g[j];
      scale = clipnorm / std::max(static_cast<float>(std::sqrt(squares)), clipnorm);
    }
    for (int64_t j = 0; j < size; ++j) {
      const float gradient = g[j] * scale;
      first_moment[j] += (gradient - first_moment[j]) * (1.f - beta1);
      second_moment[j] += (gradient * gradient - second_moment[j]) * (1.f - beta2);
      w[j] -= first_moment[j] * alpha / (std::sqrt(second_moment[j]) + epsilon);
    }
    return Status();
  }

  int count_;
};

Status SameAsInput(InferenceContext* c, int input) {
  for (int output = 0; output < c->num_outputs(); ++output) c->set_output(output, c->input(input));
  return Status();
}

Status LayerNormShape(InferenceContext* c) {
  ShapeHandle x;
  TF_RETURN_IF_ERROR(c->WithRankAtLeast(c->input(0), 1, &x));
  c->set_output(0, x);
  DimensionHandle rows = c->MakeDim(1);
  if (c->RankKnown(x)) {
    for (int i = 0; i + 1 < c->Rank(x); ++i) TF_RETURN_IF_ERROR(c->Multiply(rows, c->Dim(x, i), &rows));
  } else {
    rows = c->UnknownDim();
  }
  c->set_output(1, c->Vector(rows));
  c->set_output(2, c->Vector(rows));
  return Status();
}

Status LayerNormGradShape(InferenceContext* c) {
  c->set_output(0, c->input(1));
  c->set_output(1, c->input(2));
  c->set_output(2, c->input(2));
  return Status();
}

}  // namespace

REGISTER_OP("QuorvelLayerNorm")
    .Input("x: float")
    .Input("gamma: float")
    .Input("beta: float")
    .Attr("epsilon: float")
    .Output("y: float")
    .Output("mean: float")
    .Output("inv_std: float")
    .SetShapeFn(LayerNormShape);

REGISTER_OP("QuorvelLayerNormGrad")
    .Input("dy: float")
    .Input("x: float")
    .Input("gamma: float")
    .Input("mean: float")
    .Input("inv_std: float")
    .Output("dx: float")
    .Output("dgamma: float")
    .Output("dbeta: float")
    .SetShapeFn(LayerNormGradShape);

REGISTER_OP("QuorvelSwish").Input("x: float").Output("y: float").SetShapeFn([](InferenceContext* c) {
  return SameAsInput(c, 0);
});

REGISTER_OP("QuorvelSwishGrad").Input("dy: float").Input("x: float").Output("dx: float").SetShapeFn(
    [](InferenceContext* c) { return SameAsInput(c, 1); });

REGISTER_OP("QuorvelApplyClippedAdam")
    .Input("var: N * resource")
    .Input("m: N * resource")
    .Input("v: N * resource")
    .Input("grad: N * float")
    .Input("beta1_power: float")
    .Input("beta2_power: float")
    .Input("lr: float")
    .Input("beta1: float")
    .Input("beta2: float")
    .Input("epsilon: float")
    .Input("clipnorm: float")
    .Attr("N: int >= 1")
    .SetIsStateful()
    .SetShapeFn(tensorflow::shape_inference::NoOutputs);

REGISTER_KERNEL_BUILDER(Name("QuorvelLayerNorm").Device(DEVICE_CPU), LayerNormOp);
REGISTER_KERNEL_BUILDER(Name("QuorvelLayerNormGrad").Device(DEVICE_CPU), LayerNormGradOp);
REGISTER_KERNEL_BUILDER(Name("QuorvelSwish").Device(DEVICE_CPU), SwishOp);
REGISTER_KERNEL_BUILDER(Name("QuorvelSwishGrad").Device(DEVICE_CPU), SwishGradOp);
REGISTER_KERNEL_BUILDER(Name("QuorvelApplyClippedAdam").Device(DEVICE_CPU), ApplyClippedAdamOp);
