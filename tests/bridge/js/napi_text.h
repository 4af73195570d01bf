// The UTF-8 text of a JS string for the native test modules ("" for any other value).
#pragma once

#include <node_api.h>

#include <string>

inline std::string Text(napi_env env, napi_value v) {
  size_t n = 0;
  if (napi_get_value_string_utf8(env, v, nullptr, 0, &n) != napi_ok) return std::string();
  std::string s(n + 1, '\0');
  napi_get_value_string_utf8(env, v, &s[0], s.size(), &n);
  s.resize(n);
  return s;
}
