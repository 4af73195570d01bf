// The per-type readers of layer parameters (description tokens) and layer weights
// (weight-file records), registered at load.
#include <cstdlib>

#include "engine/model/deserializer.h"
#include "engine/model/model_interpreter.h"
#include "engine/core/log.h"

namespace vekliveness {

namespace {

// Reads one int per value from the tokens; once a token is missing, every later
// value takes its default.
class TokenCursor {
 public:
  TokenCursor(const std::vector<std::string>& tokens, size_t start)
      : tokens_(tokens), index_(start) {}
  // Through DescriptionInt, a non-numeric token reads as 0 and a value beyond int is clamped; a
  // missing token gives the fallback without advancing.
  int Next(int fallback) {
    if (index_ >= tokens_.size()) return fallback;
    return DescriptionInt(tokens_[index_++]);
  }

 private:
  const std::vector<std::string>& tokens_;
  size_t index_;
};

class ConvLayerInterpreter : public AbstractLayerInterpreter {
 public:
  // The tokens come in this order: group, input channels, output channels, kernel height and
  // width, stride height and width, pad height and width, bias flag, pad mode, dilation height and
  // width, activation. Heights come first in the tokens, but the vectors store width first, so
  // kernel tokens 3 5 give kernel {5, 3}.
  Status ParseParamTokens(const std::vector<std::string>& tokens, size_t start,
                          LayerParam** out) override {
    auto* p = new ConvLayerParam();
    TokenCursor c(tokens, start);
    p->group = c.Next(0);
    p->input_channels = c.Next(0);
    p->output_channels = c.Next(0);
    const int kh = c.Next(0), kw = c.Next(0);
    const int sh = c.Next(0), sw = c.Next(0);
    const int ph = c.Next(0), pw = c.Next(0);
    p->has_bias = c.Next(0);
    p->pad_mode = c.Next(0);
    // Missing dilations default to 1; every other missing value defaults to 0.
    const int dh = c.Next(1), dw = c.Next(1);
    p->activation = c.Next(0);
    p->kernel = {kw, kh};
    p->stride = {sw, sh};
    // Each pad value is used for both the begin and the end of its axis.
    p->pads = {pw, pw, ph, ph};
    p->dilation = {dw, dh};
    *out = p;
    return Status(0, "OK");
  }

  Status InterpretResource(Deserializer& d, LayerResource** out) override {
    // The resource is handed out before any read, so the caller owns it even when this returns an
    // error.
    auto* r = new ConvLayerResource();
    *out = r;
    // A leading string is read and dropped.
    d.NextString();
    const int32_t has_bias = d.NextInt32();
    d.NextRawBuffer(r->filter);
    if (has_bias != 0) d.NextRawBuffer(r->bias);
    // An int8 filter is followed by one more record whose type decides the layout. If it is int8,
    // it holds the zero points and a separate scale record follows. If it is float, it is the
    // scale, and one int8 zero point is made per scale element. Any other type is an error.
    if (r->filter.ElementKind() == DATA_TYPE_INT8) {
      RawBuffer q;
      d.NextRawBuffer(q);
      if (q.ElementKind() == DATA_TYPE_INT8) {
        r->zero_point = q;
        d.NextRawBuffer(r->scale);
      } else if (q.ElementKind() == DATA_TYPE_FLOAT) {
        r->scale = q;
        r->zero_point = RawBuffer(q.ElementTotal());
        r->zero_point.RelabelType(DATA_TYPE_INT8);
      } else {
        VEK_LOGE("invalid quantized layer Resource\n");
        return Status(-1, "");
      }
    }
    return Status(0, "OK");
  }
};

class BatchNormLayerInterpreter : public AbstractLayerInterpreter {
 public:
  Status ParseParamTokens(const std::vector<std::string>&, size_t, LayerParam**) override {
    return Status(0, "OK");
  }

  Status InterpretResource(Deserializer& d, LayerResource** out) override {
    auto* r = new BatchNormLayerResource();
    *out = r;
    d.NextRawBuffer(r->scale);
    d.NextRawBuffer(r->bias);
    // A missing bias record leaves an empty buffer, so a float buffer of the scale's byte size is
    // made in its place.
    if (r->bias.StoredBytes() == 0) {
      r->bias = RawBuffer(r->scale.StoredBytes());
      r->bias.RelabelType(DATA_TYPE_FLOAT);
    }
    return Status(0, "OK");
  }
};

class PoolingLayerInterpreter : public AbstractLayerInterpreter {
 public:
  Status ParseParamTokens(const std::vector<std::string>& tokens, size_t start,
                          LayerParam** out) override {
    auto* p = new PoolingLayerParam();
    TokenCursor c(tokens, start);
    p->pool_kind = c.Next(0);
    const int kh = c.Next(0), kw = c.Next(0);
    const int sh = c.Next(0), sw = c.Next(0);
    const int ph = c.Next(0), pw = c.Next(0);
    // The input dims default to -1, and a missing width takes the height's value.
    const int ih = c.Next(-1);
    int iw = c.Next(-1);
    if (iw == -1) iw = ih;
    p->pad_mode = c.Next(0);
    // A missing token sets 0 here, replacing the field's default of 1.
    p->round_up = c.Next(0);
    p->adaptive = c.Next(0);
    const int ah = c.Next(0), aw = c.Next(0);
    p->kernel = {kw, kh};
    // requested_kernel keeps the kernel as it was read, and SaveProto writes that one back.
    p->requested_kernel = p->kernel;
    p->stride = {sw, sh};
    p->pads = {pw, pw, ph, ph};
    p->kernel_dim_index = {iw, ih};
    p->adaptive_size = {aw, ah};
    // A kernel height and width of zero marks global pooling.
    p->global = (kh == 0 && kw == 0) ? 1 : 0;
    *out = p;
    return Status(0, "OK");
  }

  Status InterpretResource(Deserializer&, LayerResource**) override { return Status(0, "OK"); }

  Status SaveProto(std::ostream& out, LayerParam* param) override {
    auto* p = dynamic_cast<PoolingLayerParam*>(param);
    // Anything other than a PoolingLayerParam with full-size vectors is refused before any
    // indexing.
    if (!p || p->requested_kernel.size() < 2 || p->stride.size() < 2 || p->pads.size() < 4 ||
        p->kernel_dim_index.size() < 2 || p->adaptive_size.size() < 2) {
      VEK_LOGE("invalid layer param to save\n");
      return Status(0x1004, "invalid layer param to save");
    }
    // The fourteen values go out in the order ParseParamTokens reads them, height before width, so
    // the saved text parses back to the same parameter.
    const int values[] = {p->pool_kind,           p->requested_kernel[1], p->requested_kernel[0],
                          p->stride[1],           p->stride[0],           p->pads[2],
                          p->pads[0],             p->kernel_dim_index[1], p->kernel_dim_index[0],
                          p->pad_mode,            p->round_up,            p->adaptive,
                          p->adaptive_size[1],    p->adaptive_size[0]};
    for (int v : values) out << v << " ";
    return Status(0, "OK");
  }
};

class ConcatLayerInterpreter : public AbstractLayerInterpreter {
 public:
  Status ParseParamTokens(const std::vector<std::string>& tokens, size_t start,
                          LayerParam** out) override {
    auto* p = new ConcatLayerParam();
    // Only the axis is read, and it defaults to 1.
    p->axis = TokenCursor(tokens, start).Next(1);
    *out = p;
    return Status(0, "OK");
  }
  Status InterpretResource(Deserializer&, LayerResource**) override { return Status(0, "OK"); }
};

class AddLayerInterpreter : public AbstractLayerInterpreter {
 public:
  Status ParseParamTokens(const std::vector<std::string>& tokens, size_t start,
                          LayerParam** out) override {
    auto* p = new MultidirBroadcastLayerParam();
    // Defaults to 1 when the token is missing.
    p->weight_input_index = TokenCursor(tokens, start).Next(1);
    *out = p;
    return Status(0, "OK");
  }

  Status InterpretResource(Deserializer& d, LayerResource** out) override {
    auto* r = new EltwiseLayerResource();
    *out = r;
    // Only the constant record is read; constant_dims stays empty.
    d.NextRawBuffer(r->constant);
    return Status(0, "OK");
  }
};

struct LayerInterpreterRegistrar {
  // Runs during static initialization. From then on the registry owns each reader, and a later
  // enrollment for the same type replaces it.
  LayerInterpreterRegistrar() {
    EnrollInterpreter(LAYER_CONVOLUTION, new ConvLayerInterpreter());
    EnrollInterpreter(LAYER_BATCH_NORM, new BatchNormLayerInterpreter());
    EnrollInterpreter(LAYER_POOLING, new PoolingLayerInterpreter());
    EnrollInterpreter(LAYER_CONCAT, new ConcatLayerInterpreter());
    EnrollInterpreter(LAYER_ADD, new AddLayerInterpreter());
  }
};
LayerInterpreterRegistrar g_layer_interpreter_registrar;

}  // namespace

}  // namespace vekliveness
