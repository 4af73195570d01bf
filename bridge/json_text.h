// JSON for the bridge over nlohmann values, without exceptions: reading the
// app's parameter and frame texts, and writing the result text in its fixed form
// (members in byte order of their keys, ": " after a key, ", " between members
// and elements, integers in decimal, doubles with "%.17g" and null when not
// finite, control characters, backslash, quote, U+2028 and U+2029 escaped, every
// other byte copied as it is).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace DQ {

using Json = nlohmann::json;

// Texts longer than this, or nested deeper than kMaxJsonDepth, are refused as
// malformed: parameters and frame descriptions are small.
constexpr size_t kMaxJsonText = 16u << 20;
constexpr int kMaxJsonDepth = 256;

// Parses text; false (and *out untouched) for malformed, invalid UTF-8, too deep
// or too long texts.
bool ParseJson(const std::string& text, Json* out);

// Member of an object read without throwing: a missing key, a non-object or a
// value of another type reads as 0, 0.0 or "". Integers saturate to int32; a
// fractional number is truncated toward zero.
const Json* Member(const Json& object, const char* key);
int32_t IntOf(const Json* value);
int64_t Int64Of(const Json* value);
double NumberOf(const Json* value);
std::string StringOf(const Json* value);

// The result text of a value (iterative: any depth).
std::string DumpJson(const Json& value);
// One string in the result form, quotes included.
void AppendJsonString(std::string& out, const std::string& text);

}  // namespace DQ
