// The demo's simulated camera. `render(face)` returns the 640 x 480 NV21 frame a
// phone's front camera delivers for a synthetic face (tools/synthetic/camera_frame.h):
// drawn upright, tinted with the colour the screen shows, laid out for the
// module's orientation 7.
#include <node_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "liveness/flash/integrity.h"
#include "tools/synthetic/camera_frame.h"

namespace {

// Throws a JavaScript TypeError and returns nullptr, so callers can write `return Throw(...)` and
// leave the exception pending.
napi_value Throw(napi_env env, const char* message) {
  napi_throw_type_error(env, nullptr, message);
  return nullptr;
}

// Reads a finite number property; false when it is present but not one.
bool ReadNumber(napi_env env, napi_value obj, const char* key, double* out) {
  // An absent key returns true without touching *out, so the value the caller preset stands as the
  // default.
  bool has = false;
  if (napi_has_named_property(env, obj, key, &has) != napi_ok || !has) return true;
  napi_value v;
  napi_valuetype t;
  if (napi_get_named_property(env, obj, key, &v) != napi_ok || napi_typeof(env, v, &t) != napi_ok) return false;
  // A property that exists but holds undefined is treated like an absent one.
  if (t == napi_undefined) return true;
  if (t != napi_number || napi_get_value_double(env, v, out) != napi_ok) return false;
  // NaN and the infinities are refused here, so every value that reaches the face parameters is
  // finite.
  return std::isfinite(*out);
}

// *out is both the default and the result, so an absent key keeps the field's current value; a
// present one is clamped, e.g. width 2000 with range 8..1000 becomes 1000.
bool ReadFloat(napi_env env, napi_value obj, const char* key, float lo, float hi, float* out) {
  double v = *out;
  if (!ReadNumber(env, obj, key, &v)) return false;
  *out = static_cast<float>(std::clamp(v, double(lo), double(hi)));
  return true;
}

// tint: [r, g, b] 0..255, the screen colour the face reflects; strength 0..1.
bool ReadTint(napi_env env, napi_value obj, float rgb[3]) {
  // An absent tint leaves rgb unchanged and succeeds, as does null or undefined.
  bool has = false;
  if (napi_has_named_property(env, obj, "tint", &has) != napi_ok || !has) return true;
  napi_value arr;
  bool isArray = false;
  if (napi_get_named_property(env, obj, "tint", &arr) != napi_ok || napi_is_array(env, arr, &isArray) != napi_ok)
    return false;
  if (!isArray) {
    napi_valuetype t;
    return napi_typeof(env, arr, &t) == napi_ok && (t == napi_null || t == napi_undefined);
  }
  uint32_t n = 0;
  // Exactly three elements are required; a two- or four-element array fails the whole render call.
  if (napi_get_array_length(env, arr, &n) != napi_ok || n != 3) return false;
  for (uint32_t i = 0; i < 3; ++i) {
    napi_value e;
    double d = 0;
    // napi_get_value_double fails for non-number elements, so e.g. a string element makes the tint
    // invalid.
    if (napi_get_element(env, arr, i, &e) != napi_ok || napi_get_value_double(env, e, &d) != napi_ok ||
        !std::isfinite(d))
      return false;
    // Each component is clamped, e.g. 300 becomes 255 and -5 becomes 0.
    rgb[i] = static_cast<float>(std::clamp(d, 0.0, 255.0));
  }
  return true;
}

// Builds a CameraFace from the defaults of synth::CameraFace, overwrites only the fields present
// on the argument, and returns a new ArrayBuffer holding the rendered frame.
napi_value Render(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return nullptr;
  napi_valuetype t = napi_undefined;
  if (argc < 1 || napi_typeof(env, argv[0], &t) != napi_ok || t != napi_object)
    return Throw(env, "render: expects a face object");
  const napi_value o = argv[0];
  synth::CameraFace face;
  synth::FaceParams& p = face.params;
  // The grey level is read through a float so it can be range-checked like the other fields and
  // then rounded into the byte field.
  float gray = p.faceGray;
  {
    bool has = false;
    napi_value v;
    if (napi_has_named_property(env, o, "present", &has) == napi_ok && has &&
        napi_get_named_property(env, o, "present", &v) == napi_ok) {
      // Coercion makes any truthy value count as present, e.g. 1 or "x", and any falsy one as
      // absent.
      napi_coerce_to_bool(env, v, &v);
      napi_get_value_bool(env, v, &face.present);
    }
  }
  // The && chain stops at the first invalid field; the fields read before it are already
  // overwritten, but the call throws anyway so the face is never rendered.
  const bool ok = ReadFloat(env, o, "cx", -2000.f, 2000.f, &p.cx) && ReadFloat(env, o, "cy", -2000.f, 2000.f, &p.cy) &&
                  ReadFloat(env, o, "width", 8.f, 1000.f, &p.width) &&
                  ReadFloat(env, o, "height", 8.f, 1200.f, &p.height) &&
                  ReadFloat(env, o, "leftEyeOpen", 0.f, 1.f, &p.leftEyeOpen) &&
                  ReadFloat(env, o, "rightEyeOpen", 0.f, 1.f, &p.rightEyeOpen) &&
                  ReadFloat(env, o, "mouthOpen", 0.f, 1.f, &p.mouthOpen) &&
                  ReadFloat(env, o, "yaw", -90.f, 90.f, &p.yaw) && ReadFloat(env, o, "pitch", -90.f, 90.f, &p.pitch) &&
                  ReadFloat(env, o, "roll", -90.f, 90.f, &p.roll) && ReadFloat(env, o, "faceGray", 0.f, 255.f, &gray) &&
                  ReadFloat(env, o, "tintStrength", 0.f, 1.f, &face.tintStrength) && ReadTint(env, o, face.tint);
  if (!ok) return Throw(env, "render: face fields must be finite numbers, tint an array of three");
  // Rounds half up, e.g. 127.6 becomes 128 and 127.4 becomes 127; the clamp to 0..255 keeps the
  // cast in range.
  p.faceGray = static_cast<uint8_t>(gray + 0.5f);

  void* out = nullptr;
  napi_value buffer;
  // The buffer is sized to synth::kCameraFrameBytes, the size renderCameraFrame writes into it.
  if (napi_create_arraybuffer(env, synth::kCameraFrameBytes, &out, &buffer) != napi_ok) return nullptr;
  synth::renderCameraFrame(face, static_cast<uint8_t*>(out));
  return buffer;
}

// Accepts a JS string, copied as UTF-8, or a Node Buffer, copied byte for byte; any other type
// returns false.
bool ReadText(napi_env env, napi_value v, std::string* out) {
  napi_valuetype t;
  if (napi_typeof(env, v, &t) != napi_ok) return false;
  if (t == napi_string) {
    size_t n = 0;
    // The first call passes no buffer and only measures the UTF-8 length in bytes.
    if (napi_get_value_string_utf8(env, v, nullptr, 0, &n) != napi_ok) return false;
    // One extra byte is reserved because napi_get_value_string_utf8 always writes a terminating
    // NUL; the resize then drops it.
    out->assign(n + 1, '\0');
    if (napi_get_value_string_utf8(env, v, &(*out)[0], n + 1, &n) != napi_ok) return false;
    out->resize(n);
    return true;
  }
  bool isBuffer = false;
  if (napi_is_buffer(env, v, &isBuffer) == napi_ok && isBuffer) {
    void* data = nullptr;
    size_t n = 0;
    if (napi_get_buffer_info(env, v, &data, &n) != napi_ok) return false;
    out->assign(static_cast<const char*>(data), n);
    return true;
  }
  return false;
}

// verifyIntegrity(text, bytes, version = "", first = ""): whether text is the
// keyed integrity string of bytes (a Buffer or a string) under the version text
// and first input the module signs its images with, as a receiving server checks it.
napi_value VerifyIntegrity(napi_env env, napi_callback_info info) {
  size_t argc = 4;
  napi_value argv[4];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return nullptr;
  std::string text, bytes, version, first;
  if (argc < 2 || !ReadText(env, argv[0], &text) || !ReadText(env, argv[1], &bytes) ||
      (argc > 2 && !ReadText(env, argv[2], &version)) || (argc > 3 && !ReadText(env, argv[3], &first)))
    return Throw(env, "verifyIntegrity: expects (text, bytes[, version[, first]])");
  bool ok = false;
  pelko_utils::IntegrityParts parts;
  // The version length is passed so the string can be split around the version text; the decoded
  // version must also match exactly.
  if (pelko_utils::SplitIntegrityString(text, version.size(), &parts) && parts.version == version &&
      !parts.timestamp.empty() && parts.timestamp.size() <= 18 &&
      parts.timestamp.find_first_not_of("0123456789") == std::string::npos) {
    const int64_t t = std::stoll(parts.timestamp);
    // The integrity string is rebuilt from the parsed key index and timestamp and compared with
    // the whole text, so any change to bytes, version or first input changes the result.
    ok = pelko_utils::KeyedIntegrityString(parts.key_index, version, t, first, bytes) == text;
  }
  napi_value r;
  napi_get_boolean(env, ok, &r);
  return r;
}

// Exposes render and verifyIntegrity on the module's exports; the count 2 must match the
// descriptor array.
napi_value Init(napi_env env, napi_value exports) {
  napi_property_descriptor d[] = {
      {"render", nullptr, Render, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"verifyIntegrity", nullptr, VerifyIntegrity, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  if (napi_define_properties(env, exports, 2, d) != napi_ok) return nullptr;
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
