// Integrity strings of the action images: the keyed SM3 scheme shared with the
// colour-flash crops, with this check's own version text, number and first input.
#pragma once

#include <cstdint>
#include <string>

class PoseUtils {
 public:
  PoseUtils() = default;

  void setColorData(unsigned long number, std::string text0, std::string text1);
  // Integrity string of one byte string (a JPEG image taken as bytes).
  std::string checksum(std::string bytes);
  // Integrity string over five texts; p2 enters the message last.
  std::string getSelectDataChecksum(std::string p1, std::string p2, std::string p3, std::string p4, std::string p5);

  const std::string& version() const { return text0_; }
  unsigned long number() const { return number_; }

 private:
  std::string sign(const std::string& payload);

  std::string text0_;
  std::string text1_;
  unsigned long number_ = 0;
};
