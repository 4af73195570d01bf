// Checks an integrity string of the action check by recomputing it: the key index
// is parsed from the string, the digest recomputed over the given payload.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "liveness/action/pose_utils.h"
#include "liveness/flash/integrity.h"
#include "liveness/flash/sm3.h"

namespace {

inline std::string hexSm3(const std::string& t) {
  uint8_t d[32];
  OneShotSm3(t.data(), t.size(), d);
  std::string out;
  char buf[3];
  for (uint8_t b : d) {
    std::snprintf(buf, sizeof(buf), "%02x", b);
    out += buf;
  }
  return out;
}

// Recomputes an integrity string from its key index with version v, number text
// n and first input a over the payload.
inline void expectValid(const std::string& s, const std::string& v, const std::string& n, const std::string& a,
                 const std::string& payload) {
  ASSERT_EQ(s.size(), 4 + v.size() + n.size() + 64 + 10) << s;
  const int k = std::stoi(s.substr(0, 4));
  ASSERT_GE(k, 0);
  ASSERT_LE(k, 9);
  EXPECT_EQ(s.substr(0, 3), "000");
  EXPECT_EQ(s.substr(4, v.size() + n.size()), v + n);
  const std::string key = pelko_utils::memdecode(pelko_utils::IntegrityKeyEntry(k));
  ASSERT_EQ(key.size(), 10u);
  const std::string h = hexSm3(v + n + key + a + payload);
  EXPECT_EQ(s.substr(4 + v.size() + n.size(), 64), h);
  EXPECT_EQ(s.substr(s.size() - 10), hexSm3(h).substr(0, 10));
}

}  // namespace
