/*
 * Reads and writes JSON text over nlohmann values without letting exceptions out. ParseJson
 * rejects oversized or too deeply nested text with a byte scan and rewrites lone surrogate escapes
 * so the parser accepts them. It then parses in non-throwing mode. The Member and *Of readers turn
 * missing or mistyped values into zero or empty results. DumpJson writes a value depth-first with
 * an explicit stack of Frame records, while AppendScalar and AppendJsonString write leaves and
 * keys.
 */
#include "bridge/json_text.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace DQ {
namespace {

// Deepest nesting of arrays and objects, counted outside strings; stops early
// once the limit is passed.
int NestingDepth(const std::string& text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    // Brackets inside strings are skipped; escaped remembers a backslash so an escaped quote does
    // not end the string.
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // Returning at the first level past the limit is enough for the caller's > kMaxJsonDepth
      // test.
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

// Value of the four hexadecimal digits at text[at], or -1.
int Hex4(const std::string& text, size_t at) {
  // Fewer than four characters left gives -1, which neither IsHigh nor IsLow accepts.
  if (at + 4 > text.size()) return -1;
  int v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

bool IsHigh(int v) { return v >= 0xD800 && v <= 0xDBFF; }
bool IsLow(int v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The JSON grammar lets a \u escape name any UTF-16 code unit, and
// JSON.stringify writes a lone surrogate (a string cut inside an emoji) that
// way; the parser accepts only pairs. Rewrites every escape of a lone surrogate
// into \ufffd, so it reads as U+FFFD and the value stays valid UTF-8. Returns
// false when nothing needed rewriting (*out untouched).
bool MendLoneSurrogates(const std::string& text, std::string* out) {
  bool inString = false, changed = false;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    if (i + 1 < text.size() && text[i + 1] == 'u') {
      const int unit = Hex4(text, i + 2);
      // The i + 7 < size test guards the reads of text[i + 6] and text[i + 7]; Hex4 bounds-checks
      // the low unit itself.
      if (IsHigh(unit) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
          IsLow(Hex4(text, i + 8))) {
        // With the loop's ++i this moves past all twelve characters of the pair.
        i += 11;  // a pair: both escapes as they are
        continue;
      }
      if (IsHigh(unit) || IsLow(unit)) {
        if (!changed) out->clear();
        out->append(text, copied, i - copied);
        *out += "\\ufffd";
        copied = i + 6;
        changed = true;
        // With the loop's ++i, i lands just past the six-character escape.
        i += 5;
        continue;
      }
    }
    ++i;  // the escaped character (a backslash or quote among them) is no delimiter
  }
  if (changed) out->append(text, copied, std::string::npos);
  return changed;
}

}  // namespace

bool ParseJson(const std::string& text, Json* out) {
  if (text.size() > kMaxJsonText || NestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) return false;
  std::string mended;
  // mended lives as long as input, which refers to either it or text.
  const std::string& input = MendLoneSurrogates(text, &mended) ? mended : text;
  try {
    // With exceptions off, parse errors come back as a discarded value; the catch covers anything
    // else thrown.
    Json v = Json::parse(input, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return false;
    *out = std::move(v);
    return true;
  } catch (...) {
    return false;
  }
}

const Json* Member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

int64_t Int64Of(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      const uint64_t u = v->get<uint64_t>();
      // Unsigned values above the int64 maximum saturate to it.
      return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
    }
    return v->get<int64_t>();
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!(d == d)) return 0;
    // 9.2e18 is just under 2^63, so every value cast below fits in int64; beyond it the result
    // saturates. 3.9 gives 3 and -3.9 gives -3.
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  // Booleans, strings, null and containers read as 0.
  return 0;
}

int32_t IntOf(const Json* v) {
  const int64_t x = Int64Of(v);
  // Example: 5e9 gives 2147483647.
  if (x > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (x < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

double NumberOf(const Json* v) {
  if (v == nullptr || !v->is_number()) return 0.0;
  if (v->is_number_float()) return v->get<double>();
  if (v->is_number_unsigned()) return static_cast<double>(v->get<uint64_t>());
  return static_cast<double>(v->get<int64_t>());
}

std::string StringOf(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::string();
  // Returns a copy of the stored string.
  return v->get_ref<const std::string&>();
}

void AppendJsonString(std::string& out, const std::string& s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      // Bytes 0x80 and up pass through unchanged, including ones that are not valid UTF-8.
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

namespace {

void AppendScalar(std::string& out, const Json& v) {
  char buf[40];
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(v.get<int64_t>()));
      out += buf;
      break;
    case Json::value_t::number_unsigned:
      std::snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(v.get<uint64_t>()));
      out += buf;
      break;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (std::isfinite(d)) {
        // %.17g gives enough digits to read the same double back, and 40 bytes hold its longest
        // output.
        std::snprintf(buf, sizeof(buf), "%.17g", d);
        out += buf;
      } else {
        out += "null";
      }
      break;
    }
    case Json::value_t::string:
      AppendJsonString(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::binary:
      out += "null";
      break;
    // Objects and arrays write nothing here; DumpJson opens them itself.
    default:
      break;
  }
}

// One open container on the writer's stack.
struct Frame {
  const Json* value;
  Json::const_iterator it;
  // first stays true until the first member or element is written, so no separator precedes it.
  bool first;
};

}  // namespace

std::string DumpJson(const Json& root) {
  std::string out;
  std::vector<Frame> stack;
  // A container is written as its opening bracket and pushed; a scalar is written at once.
  auto open = [&](const Json& v) {
    if (v.is_object() || v.is_array()) {
      out += v.is_object() ? '{' : '[';
      stack.push_back(Frame{&v, v.cbegin(), true});
    } else {
      AppendScalar(out, v);
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    // An exhausted container is closed and popped, and the loop resumes its parent.
    if (f.it == f.value->cend()) {
      out += f.value->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ", ";
    f.first = false;
    // The iterator is advanced before open may push, because a push can move the vector's elements
    // and leave f dangling. Example: {"a":[1,2]} is written as {"a": [1, 2]}.
    const Json::const_iterator cur = f.it++;
    if (f.value->is_object()) {
      AppendJsonString(out, cur.key());
      out += ": ";
    }
    open(*cur);  // may grow the stack: f is not used after this
  }
  return out;
}

}  // namespace DQ
