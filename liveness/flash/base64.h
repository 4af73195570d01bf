// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <string>

namespace pelko_pelkosdk {

// Decodes from the start of text while the characters are letters, digits,
// "+" or "/"; the first other character (padding included) ends the input.
// A final group of 2 or 3 characters gives 1 or 2 bytes; a single one nothing.
std::string base64_decode(const std::string& text);

// Standard encoding, padded with "=" to a multiple of four characters.
std::string base64_encode(const unsigned char* bytes, unsigned int length);

}  // namespace pelko_pelkosdk
