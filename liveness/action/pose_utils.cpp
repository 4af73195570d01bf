/*
 * Builds keyed integrity strings: sign draws a key index from 0 to 9 and passes it with text0_,
 * number_ in decimal, text1_ and the payload. setColorData must run first, since those three
 * fields feed every string.
 */
#include "liveness/action/pose_utils.h"

#include <cstdlib>
#include <string>

#include "liveness/flash/integrity.h"

void PoseUtils::setColorData(unsigned long number, std::string text0, std::string text1) {
  number_ = number;
  text0_ = std::move(text0);
  text1_ = std::move(text1);
}

std::string PoseUtils::sign(const std::string& payload) {
  const int k = std::rand() % 10;
  // The number is written in full decimal, all 64 bits of it.
  return pelko_utils::KeyedIntegrityStringOfText(k, text0_, std::to_string(number_), text1_, payload);
}

std::string PoseUtils::checksum(std::string bytes) { return sign(bytes); }

std::string PoseUtils::getSelectDataChecksum(std::string p1, std::string p2, std::string p3, std::string p4,
                                             std::string p5) {
  return sign(p1 + p3 + p4 + p5 + p2);
}
